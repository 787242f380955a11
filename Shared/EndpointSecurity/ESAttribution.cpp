/*
 * Decides which events may explain a file change and names the app behind an event. Change flags
 * become a set of event kinds, and a folder test relates an event's path to a changed path above
 * or below it. The origin is sought from the most specific evidence to the least: catalogue
 * entries for the tool, the responsible program and the signing id, then the layout of the
 * program's path, and last its file name.
 */
#include "Shared/EndpointSecurity/ESAttribution.hpp"

#include <vector>

namespace quorrin {

ESAttribution::Kinds ESAttribution::kinds(bool created, bool modified, bool removed, bool renamed) {
    using K = ESFileEvent::Kind;
    // Without flags no kind can be ruled out, so all four are allowed.
    if (!created && !modified && !removed && !renamed) return allFileKinds();
    Kinds out;
    // The flags add up, as one change may carry several: created with removed gives all four
    // kinds. Rename counts for both, since a move makes one path appear and another vanish.
    if (created) out.insert({K::create, K::write, K::rename});
    if (modified) out.insert({K::write, K::create});
    if (removed) out.insert({K::unlink, K::rename});
    if (renamed) out.insert(K::rename);
    return out;
}

bool ESAttribution::relatesThroughFolder(std::string_view touched, std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // Guards the indexing and prefix tests below, as empty text is a prefix of everything.
    if (path.empty() || touched.empty()) return false;
    if (touched.size() < path.size()) {
        // A folder above `path`.
        return path.starts_with(touched) && (touched.ends_with('/') || path[touched.size()] == '/');
    }
    // Something inside `path`, at any depth.
    return touched.size() > path.size() && touched.starts_with(path) &&
           (path.ends_with('/') || touched[path.size()] == '/');
}

namespace {

std::vector<std::string_view> components(std::string_view path) {
    // The pieces are views into `path`, so its text must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto end = slash == std::string_view::npos ? path.size() : slash;
        // Drops empty pieces, so a leading "/" adds none and "/snap/x" starts with "snap".
        if (end > start) out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string lastOrWhole(const std::vector<std::string_view>& parts, const std::string& whole) {
    return parts.empty() ? whole : std::string(parts.back());
}

std::string withoutApp(std::string_view component) {
    // The component must end in ".app"; with fewer than four characters the subtraction would wrap
    // around.
    return std::string(component.substr(0, component.size() - 4));
}

}  // namespace

ESOrigin ESAttribution::origin(const ESFileEvent& event, const CatalogName& catalogName) {
    // Gives nothing without a catalogue or for an unknown id, so the search moves on to the next
    // evidence.
    auto known = [&](const std::string& id) -> std::optional<ESOrigin> {
        if (!catalogName) return std::nullopt;
        if (auto entry = catalogName(id)) return ESOrigin{entry->first, id, entry->second};
        return std::nullopt;
    };
    if (event.tool) {
        if (auto o = known(*event.tool)) return *o;
    }
    if (event.responsible) {
        if (auto o = known(*event.responsible)) return *o;
    }
    if (!event.signingID.empty()) {
        if (auto o = known(event.signingID)) return *o;
    }

    // The app, from where its program lies: a Flatpak's or a Snap's folders, or an app bundle
    // ("<Name>.app/Contents/MacOS/", as a build of Quorrin runs); any other
    // program is named by its file.
    const std::string& p = event.processPath;
    auto parts = components(p);
    // Written as i + 2 < size because size - 2 would wrap around for short paths; it also ensures
    // that the id's component exists.
    for (std::size_t i = 0; i + 2 < parts.size(); ++i) {
        if (parts[i] == "flatpak" && parts[i + 1] == "app") {
            const std::string id(parts[i + 2]);
            if (auto o = known(id)) return *o;
            // An id the catalogue lacks is named by its last part: "org.example.Editor" gives
            // "Editor".
            const auto dot = id.rfind('.');
            return ESOrigin{dot == std::string::npos ? id : id.substr(dot + 1), id, "app"};
        }
    }
    // "snap" must be the first folder: "/snap/foo/12/bin/foo" gives "foo".
    if (parts.size() > 2 && parts[0] == "snap") return ESOrigin{std::string(parts[1]), event.signingID, "app"};
    if (p.find("/Contents/MacOS/") != std::string::npos) {
        for (auto c : parts) {
            // Scans from the left, so a helper app nested in another bundle takes the outer app's
            // name.
            if (c.ends_with(".app")) return ESOrigin{withoutApp(c), event.signingID, "app"};
        }
    }
    // "/usr/bin/git" gives "git"; a path without components is kept whole.
    return ESOrigin{lastOrWhole(parts, p), event.signingID, "terminal"};
}

}  // namespace quorrin
