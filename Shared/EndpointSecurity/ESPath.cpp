/*
 * Splits paths as text. The results are views into the caller's path (or the literal "/"), so that
 * path must outlive them.
 */
#include "Shared/EndpointSecurity/ESPath.hpp"

namespace quorrin::espath {

namespace {
// Stops at one character, so "///" becomes "/" and not an empty text.
std::string_view trimTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}
}  // namespace

std::string_view lastComponent(std::string_view path) {
    path = trimTrailingSlashes(path);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view removingLastComponent(std::string_view path) {
    path = trimTrailingSlashes(path);
    if (path == "/") return path;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // Trimming again handles doubled slashes: "/a//b" is cut to "/a/", then to "/a". An empty
    // parent means the slash was the leading one, as in "/a", whose parent is "/".
    auto parent = trimTrailingSlashes(path.substr(0, slash));
    return parent.empty() ? std::string_view("/") : parent;
}

}  // namespace quorrin::espath
