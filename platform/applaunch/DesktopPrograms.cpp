/*
 * Pairs desktop-file ids with the executables that their entries start. desktopPrograms walks the
 * given folders in order, such as those from applicationFolders, and hands the text of each entry
 * it reads to programOfEntry. That picks out the needed keys, splits the Exec value into words,
 * steps over an env prefix and has resolve find the real file. Folder order matters, because the
 * first entry with an id shadows later ones. No state is kept between calls.
 */
#include "platform/applaunch/DesktopPrograms.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/core/Paths.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin::applaunch {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntryBytes = 64 * 1024;
// Counts the .desktop files of all folders together, shadowed ones included, so one scan stays
// bounded however many folders are given.
constexpr std::size_t kMaxEntries = 4096;

// Empty and relative elements are dropped, so the result does not depend on the current directory:
// "/usr/bin::bin" gives only "/usr/bin".
std::vector<std::string> splitColons(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ':'))
        if (!part.empty() && part[0] == '/') out.push_back(part);
    return out;
}

// The first word of an Exec value: quoted as desktop entries quote it, or up to a space.
std::vector<std::string> words(const std::string& value) {
    // Up to 16 words are returned, not just the first, because programOfEntry may have to step
    // over env and its assignments.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i >= value.size()) break;
        std::string word;
        if (value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                // Inside quotes a backslash is dropped and the character after it kept, so an
                // escaped quote does not end the word.
                if (value[i] == '\\' && i + 1 < value.size()) ++i;
                word += value[i++];
            }
            // Steps over the closing quote. When it is missing, i ends up past the size and the
            // outer loop stops.
            ++i;
        } else {
            while (i < value.size() && value[i] != ' ') word += value[i++];
        }
        out.push_back(word);
        if (out.size() >= 16) break;
    }
    return out;
}

// stat follows links, so a link to a program counts. One execute bit for owner, group or others is
// enough; whether the current user may run the file is not tested.
bool isExecutableFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

std::optional<std::string> resolve(const std::string& program, const std::string& path) {
    std::string found;
    if (program.find('/') != std::string::npos) {
        // A relative path with a slash is refused, since its meaning would depend on the current
        // directory.
        if (program[0] != '/' || !isExecutableFile(program)) return std::nullopt;
        found = program;
    } else {
        for (const auto& dir : splitColons(path)) {
            if (isExecutableFile(dir + "/" + program)) {
                found = dir + "/" + program;
                break;
            }
        }
        if (found.empty()) return std::nullopt;
    }
    std::error_code ec;
    // Resolving links gives one path for a program however it is reached, and lets the caller see
    // a launcher hidden behind a link.
    auto canonical = fs::canonical(found, ec);
    if (ec) return std::nullopt;
    return canonical.string();
}

bool isSandboxLauncher(const std::string& program) {
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the name.
    auto name = program.substr(program.rfind('/') + 1);
    return name == "flatpak" || name == "snap" || program.starts_with("/snap/") || name == "bwrap";
}

}  // namespace

std::vector<std::string> applicationFolders() {
    std::vector<std::string> out;
    const std::string home = Paths::home();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored in favour of the default.
    out.push_back((dataHome && *dataHome == '/' ? std::string(dataHome) : home + "/.local/share") + "/applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    auto dirs = splitColons(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
    for (const auto& d : dirs) out.push_back(d + "/applications");
    for (const auto& extra : {home + "/.local/share/flatpak/exports/share/applications",
                                    std::string("/var/lib/flatpak/exports/share/applications"),
                                    std::string("/var/lib/snapd/desktop/applications")}) {
        // The data folders may already name an export folder; it then keeps its earlier place in
        // the order.
        bool listed = false;
        for (const auto& o : out) listed = listed || o == extra;
        if (!listed) out.push_back(extra);
    }
    return out;
}

std::optional<std::string> programOfEntry(const std::string& text, const std::string& path) {
    std::stringstream in(text);
    std::string line, group, exec, type;
    bool hidden = false, flatpak = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            group = line;
            continue;
        }
        // Other groups, such as those of an entry's extra actions, can have an Exec of their own
        // that must not replace the main one.
        if (group != "[Desktop Entry]") continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "Exec") exec = value;
        else if (key == "Type") type = value;
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "X-Flatpak") flatpak = true;
    }
    // Judged only after the whole text is read, because keys may come in any order; for a repeated
    // key the last value counts.
    if (hidden || flatpak || type != "Application" || exec.empty()) return std::nullopt;
    auto argv = words(exec);
    std::size_t i = 0;
    // "env NAME=value … program": the program comes after the assignments.
    if (i < argv.size() && (argv[i] == "env" || argv[i] == "/usr/bin/env")) {
        // "env A=1 /usr/bin/code %U" gives four words, and i moves from 0 to 2.
        ++i;
        while (i < argv.size() && argv[i].find('=') != std::string::npos) ++i;
    }
    if (i >= argv.size()) return std::nullopt;
    auto program = resolve(argv[i], path);
    // Both forms are tested: the written name may be a launcher's, or an ordinary name may be a
    // link that resolves to one.
    if (!program || isSandboxLauncher(argv[i]) || isSandboxLauncher(*program)) return std::nullopt;
    return program;
}

std::vector<DesktopProgram> desktopPrograms(const std::vector<std::string>& folders, const std::string& path) {
    std::vector<DesktopProgram> out;
    std::set<std::string> seen;
    std::size_t read = 0;
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end && read < kMaxEntries; it.increment(ec)) {
            // Files directly in the folder have depth 0. A subfolder at depth 4 is seen but not
            // entered, which bounds the walk; this must be set before the iterator advances.
            if (it.depth() > 3) it.disable_recursion_pending();
            const auto& p = it->path();
            if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            ++read;
            std::string rel = p.lexically_relative(folder).string();
            // 8 is the length of ".desktop": "kde/viewer.desktop" becomes "kde/viewer", then
            // "kde-viewer".
            std::string id = rel.substr(0, rel.size() - 8);
            for (auto& c : id)
                if (c == '/') c = '-';
            // The id is claimed before the entry is read, so a hidden or unreadable entry still
            // shadows the same id in later folders.
            if (!seen.insert(id).second) continue;
            auto text = SafeFile::read(p.string(), {.maxBytes = kMaxEntryBytes, .followFinalLink = true});
            if (!text.ok()) continue;
            if (auto program = programOfEntry(text.bytes, path)) out.push_back({id, *program});
        }
    }
    return out;
}

}  // namespace quorrin::applaunch
