#include "daemon/Service/JournalTail.hpp"

#include <string>

#include "platform/core/SafeFile.hpp"

namespace quorrin::JournalTail {

Outcome visitBackwards(int fd, std::uint64_t size, const std::function<bool(std::string_view)>& visit) {
    std::string block;
    // The start of the file's text not yet handed over: the part of a line that began in
    // an earlier (not yet read) block and ends at `pending`'s end.
    std::string pending;
    bool overlong = false;  // the pending line passed kMaxLineBytes and is being skipped
    std::uint64_t position = size;
    auto hand = [&](std::string_view line) -> bool {
        if (line.empty()) return true;
        return visit(line);
    };
    while (position > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(position, kBlockBytes));
        position -= length;
        if (!SafeFile::readRange(fd, position, length, block) || block.size() != length) return Outcome::failed;
        // Lines that end inside this block, from the last one back.
        std::size_t end = block.size();
        for (std::size_t lf = block.rfind('\n', end == 0 ? 0 : end - 1); lf != std::string::npos;
             lf = lf == 0 ? std::string::npos : block.rfind('\n', lf - 1)) {
            std::string_view tail(block.data() + lf + 1, end - lf - 1);
            bool keepGoing;
            if (overlong) {
                keepGoing = visit(std::string_view());
            } else if (pending.empty()) {
                keepGoing = hand(tail);
            } else {
                pending.insert(0, tail);
                keepGoing = pending.size() > kMaxLineBytes ? visit(std::string_view()) : hand(pending);
            }
            pending.clear();
            overlong = false;
            if (!keepGoing) return Outcome::stopped;
            end = lf;
            if (lf == 0) break;
        }
        // What precedes the first LF of the block belongs to a line that starts earlier.
        if (!overlong) {
            if (end + pending.size() > kMaxLineBytes) {
                pending.clear();
                overlong = true;
            } else {
                pending.insert(0, block.data(), end);
            }
        }
    }
    if (overlong) return visit(std::string_view()) ? Outcome::reachedStart : Outcome::stopped;
    if (!hand(pending)) return Outcome::stopped;
    return Outcome::reachedStart;
}

}  // namespace quorrin::JournalTail
