#include "extension/Kernel/linux/ScriptLine.hpp"

#include <algorithm>

namespace quorrin::es::kernel {
namespace {

bool spaceOrTab(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<ScriptLine> ScriptLine::parse(std::string_view head) {
    // The kernel's buffer: the first bytes, the rest of it zeros where the file is shorter.
    std::string buffer(head.substr(0, kHeadSize));
    buffer.resize(kHeadSize, '\0');
    if (buffer[0] != '#' || buffer[1] != '!') return std::nullopt;
    // The line's end: its newline, where one comes before any NUL; otherwise the buffer's
    // last byte, provided the path ends (at a space, a tab or a NUL) before it.
    const std::size_t nul = buffer.find('\0');
    std::size_t end = buffer.find('\n');
    if (end == std::string::npos || end > nul) {
        const std::size_t last = kHeadSize - 1;
        std::size_t first = 2;
        while (first <= last && spaceOrTab(buffer[first])) ++first;
        if (first > last) return std::nullopt;
        std::size_t stop = first;
        while (stop <= last && !spaceOrTab(buffer[stop]) && buffer[stop] != '\0') ++stop;
        if (stop > last) return std::nullopt;  // a path cut short
        end = last;
    }
    while (end > 2 && spaceOrTab(buffer[end - 1])) --end;
    std::size_t name = 2;
    while (name < end && spaceOrTab(buffer[name])) ++name;
    if (name >= end) return std::nullopt;  // no interpreter named
    std::size_t separator = name;
    while (separator <= end && !spaceOrTab(buffer[separator]) && buffer[separator] != '\0') ++separator;
    ScriptLine line;
    line.interpreter = buffer.substr(name, std::min(separator, end) - name);
    if (line.interpreter.empty()) return std::nullopt;  // a NUL where the path begins
    if (separator < end && buffer[separator] != '\0') {
        std::size_t argument = separator;
        while (argument < end && spaceOrTab(buffer[argument])) ++argument;
        if (argument < end) {
            const std::string_view rest = std::string_view(buffer).substr(argument, end - argument);
            line.argument = std::string(rest.substr(0, rest.find('\0')));
        }
    }
    return line;
}

}  // namespace quorrin::es::kernel
