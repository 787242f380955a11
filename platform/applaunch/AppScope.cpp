/*
 * Turns a systemd unit name, or a process's cgroup text, into the app it names. appScopeOfCgroup
 * cuts the path into components and hands each to parseAppUnit, which passes snap scopes on to
 * parseSnapUnit and takes the other app units apart itself. Splitting on dashes has to come before
 * unescaping, because an unescaped id may hold dashes of its own. The functions work on the given
 * text alone and keep no state; text that does not fit gives nullopt.
 */
#include "platform/applaunch/AppScope.hpp"

#include <vector>

namespace quorrin::applaunch {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An empty string fails, so a missing random part does not count as a random one.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexOrDash(char c) { return hexValue(c) >= 0 || c == '-'; }
// What the random part of an app unit is made of: digits, or hex digits with dashes (a
// UUID, or the hex that some launchers use).
bool isRandom(std::string_view s) { return allOf(s, isDigit) || allOf(s, isHexOrDash); }

// Empty parts are kept, so a doubled dash shows up as an empty part that the caller can refuse; an
// empty string gives one empty part. The views point into the text behind s, which must outlive
// them.
std::vector<std::string_view> splitOnDash(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '-') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::optional<AppScope> parseSnapUnit(std::string_view unit, std::string_view body) {
    // body: "<name>.<app>-<uuid>" (or "<name>.<app>.<uuid>" from older snapd)
    body.remove_prefix(5);
    auto dot = body.find('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view name = body.substr(0, dot);
    std::string_view rest = body.substr(dot + 1);
    // A UUID is 36 characters: drop it with the separator in front of it.
    if (rest.size() < 38) return std::nullopt;
    // 37 is the separator plus the UUID. For "code-<uuid>", rest has 41 characters, so app is the
    // first 4 and the separator sits at index 4.
    std::string_view app = rest.substr(0, rest.size() - 37);
    char sep = rest[rest.size() - 37];
    if (app.empty() || (sep != '-' && sep != '.') || !allOf(rest.substr(rest.size() - 36), isHexOrDash))
        return std::nullopt;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '-')) return std::nullopt;
    AppScope scope;
    scope.unit = std::string(unit);
    scope.launcher = "snap";
    scope.snapName = std::string(name);
    return scope;
}

}  // namespace

std::optional<std::string> unescapeUnitName(std::string_view escaped) {
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        // An escape takes four characters, so the two digits must exist before they are read: in a
        // string of 4, a backslash at index 0 passes and one at index 1 fails.
        if (i + 3 >= escaped.size() || escaped[i + 1] != 'x') return std::nullopt;
        int hi = hexValue(escaped[i + 2]), lo = hexValue(escaped[i + 3]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "\x2d" gives 2 * 16 + 13 = 45, the dash.
        char c = static_cast<char>(hi * 16 + lo);
        // A NUL would end the id early in C calls, and a slash would split it when used in a path.
        if (c == '\0' || c == '/') return std::nullopt;
        out += c;
        // The loop's own step adds the fourth character.
        i += 3;
    }
    return out;
}

std::optional<AppScope> parseAppUnit(std::string_view unit) {
    std::string_view body;
    bool service = false;
    if (unit.ends_with(".scope")) {
        body = unit.substr(0, unit.size() - 6);
    } else if (unit.ends_with(".service")) {
        body = unit.substr(0, unit.size() - 8);
        service = true;
    } else {
        return std::nullopt;
    }
    if (!service && body.starts_with("snap.")) return parseSnapUnit(unit, body);
    if (!body.starts_with("app-")) return std::nullopt;
    body.remove_prefix(4);

    // "<launcher>-<id>@<random>" for services, "<launcher>-<id>-<random>" for scopes; the
    // launcher may be absent.
    std::vector<std::string_view> parts;
    if (auto at = body.find('@'); at != std::string_view::npos) {
        // An empty random part is accepted after "@", as in "app-code@.service".
        if (!isRandom(body.substr(at + 1)) && !body.substr(at + 1).empty()) return std::nullopt;
        parts = splitOnDash(body.substr(0, at));
    } else {
        parts = splitOnDash(body);
        // "gnome-code-4242" loses "4242" and keeps launcher and id. At least two parts are
        // required, so a lone id made of digits is not removed.
        if (parts.size() >= 2 && isRandom(parts.back())) {
            parts.pop_back();
        } else if (!service) {
            return std::nullopt;  // a scope always has its random part
        }
    }
    // With more than two parts there is no telling where the launcher ends and the id begins.
    if (parts.empty() || parts.size() > 2) return std::nullopt;
    for (auto p : parts)
        if (p.empty()) return std::nullopt;
    AppScope scope;
    scope.unit = std::string(unit);
    if (parts.size() == 2) scope.launcher = std::string(parts[0]);
    auto id = unescapeUnitName(parts.back());
    if (!id || id->empty()) return std::nullopt;
    scope.desktopId = *id;
    if (scope.launcher == "flatpak") scope.flatpakId = *id;
    return scope;
}

std::optional<AppScope> appScopeOfCgroup(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Other hierarchies' lines are skipped. The first "0::" line settles the answer, even when
        // it holds no app unit.
        if (!line.starts_with("0::")) continue;
        std::string_view path = line.substr(3);
        // The innermost app unit: a scope may hold sub-groups of its own.
        std::optional<AppScope> found;
        std::size_t start = 0;
        // The last component sets start to size + 1, which ends the loop.
        while (start <= path.size()) {
            auto slash = path.find('/', start);
            if (slash == std::string_view::npos) slash = path.size();
            if (auto scope = parseAppUnit(path.substr(start, slash - start))) found = scope;
            start = slash + 1;
        }
        return found;
    }
    return std::nullopt;
}

}  // namespace quorrin::applaunch
