/*
 * Reads the text of a freedesktop .desktop file into a record of its type, names, flags and
 * launched program. parse walks the text line by line, keeps only the first [Desktop Entry] group,
 * and passes string values through unescaped before storing them. An Exec value goes on to
 * programOfExec, which splits it into arguments and looks past a leading env to find the program.
 * fileId stands apart and works on a relative path alone. Nothing is shared between calls.
 */
#include "Shared/Scan/DesktopEntry.hpp"

#include <vector>

namespace quorrin {

namespace {

// The result is a view into the caller's buffer. A carriage return is dropped only at the end,
// which lets lines ending in CRLF match like others.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The value's escapes of the string type: \s \n \t \r \\ (an unknown one kept as written).
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept, so the ++i below
        // stays in range.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                out.push_back('\\');
                out.push_back(value[i]);
                break;
        }
    }
    return out;
}

bool isTrue(std::string_view value) { return value == "true" || value == "1"; }

// The arguments of an Exec line: blanks separate them, double quotes group, and inside
// quotes a backslash takes the next character literally.
std::vector<std::string> arguments(std::string_view exec, std::size_t wanted) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < exec.size() && out.size() < wanted) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
        if (i == exec.size()) break;
        std::string arg;
        bool quoted = false;
        for (; i < exec.size(); ++i) {
            char c = exec[i];
            if (quoted) {
                if (c == '\\' && i + 1 < exec.size()) arg.push_back(exec[++i]);
                else if (c == '"') quoted = false;
                else arg.push_back(c);
            } else if (c == '"') {
                quoted = true;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                arg.push_back(c);
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

}  // namespace

std::optional<std::string> DesktopEntry::programOfExec(std::string_view exec) {
    // Enough arguments for "env A=1 B=2 … program"; more settings than that name no program.
    auto args = arguments(exec, 34);
    std::size_t at = 0;
    if (at < args.size() && (args[at] == "env" || args[at] == "/usr/bin/env")) {
        ++at;
        while (at < args.size() && !args[at].empty() && args[at].front() != '-' &&
               args[at].find('=') != std::string::npos)
            ++at;
    }
    // An option of env, a field code: no program named.
    if (at >= args.size() || args[at].empty() || args[at].front() == '%' || args[at].front() == '-') return std::nullopt;
    return args[at];
}

// Turns kde/app.desktop into kde-app.desktop; a/b and a-b therefore share one id.
std::string DesktopEntry::fileId(std::string_view relativePath) {
    std::string id(relativePath);
    for (char& c : id)
        if (c == '/') c = '-';
    return id;
}

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text) {
    if (text.size() > maxBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
    DesktopEntry entry;
    bool inGroup = false, sawGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // One past the size ends the loop after a last line without a newline; find and substr
        // never see that value.
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Only the first [Desktop Entry] group counts; the actions' groups start others.
            if (inGroup) break;
            inGroup = line == "[Desktop Entry]";
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup) continue;
        // The first equals sign splits the line, so a value such as env A=1 app keeps its own.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view raw = trimmed(line.substr(equals + 1));
        // Measured before unescaping, which never lengthens a value. An oversized value loses only
        // its own line, while oversized text is refused whole.
        if (raw.size() > maxValue) continue;
        auto set = [&](std::optional<std::string>& field) { field = unescaped(raw); };
        // Keys match exactly, so a localized Name[de] is passed over. A repeated key replaces the
        // earlier value.
        if (key == "Type") entry.type = unescaped(raw);
        else if (key == "Name") set(entry.name);
        else if (key == "Icon") set(entry.icon);
        else if (key == "TryExec") set(entry.tryExec);
        else if (key == "X-Flatpak") set(entry.flatpakId);
        else if (key == "X-SnapInstanceName") set(entry.snapInstanceName);
        else if (key == "X-AppImage-Version") set(entry.appImageVersion);
        else if (key == "Hidden") entry.hidden = isTrue(raw);
        else if (key == "NoDisplay") entry.noDisplay = isTrue(raw);
        else if (key == "Exec") entry.execProgram = programOfExec(unescaped(raw));
    }
    if (!sawGroup) return std::nullopt;
    return entry;
}

}  // namespace quorrin
