/*
 * Turns the list of held accesses and changes into lines of text in a memory file, and such a file
 * back into entries. Each write replaces the whole content: a header, then one line per entry with
 * three fields separated by tabs. Reading checks the header, then judges each line by itself, so a
 * bad line costs only its own entry. Both directions must agree on the separators and on the
 * reserved first field that marks a change.
 */
#include "extension/Kernel/linux/HeldLedger.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin::es::kernel {
namespace {

// Compared byte for byte on reading: a file that starts otherwise yields no entries.
constexpr std::string_view kHeader = "quorrin-held 1\n";
// The first field of a change's line: "undo", what undoes it, the note.
constexpr std::string_view kUndo = "undo";

}  // namespace

// The empty write puts the header in, so that a ledger never written to again still reads as a
// valid one without entries.
HeldLedger HeldLedger::make() {
    Fd fd(::memfd_create("quorrin-held", MFD_CLOEXEC));
    if (!fd) return {};
    HeldLedger ledger(std::move(fd));
    if (!ledger.write({})) return {};
    return ledger;
}

bool HeldLedger::write(const std::vector<Entry>& entries) {
    std::string bytes(kHeader);
    std::size_t written = 0;
    for (const auto& e : entries) {
        // A line each: what would break a line, or a ledger's bounds, is left out.
        const bool change = !e.undo.empty();
        // An entry left out does not make the write fail. A group called "undo" is refused because
        // its line would read back as a change. The note may hold tabs, being the last field.
        if (written == maxEntries || e.note.size() > maxNote || e.note.find('\n') != std::string::npos ||
            (change ? e.undo.size() > maxNote || e.undo.find_first_of("\t\n") != std::string::npos
                    : e.fd < 0 || e.group.empty() || e.group == kUndo ||
                          e.group.find_first_of("\t\n") != std::string::npos))
            continue;
        // Group "g" with descriptor 7 and note "n" gives "g\t7\tn\n"; a change's group and number
        // are not written.
        bytes += change ? kUndo : e.group;
        bytes += '\t';
        bytes += change ? e.undo : std::to_string(e.fd);
        bytes += '\t';
        bytes += e.note;
        bytes += '\n';
        ++written;
    }
    if (!fd_) return false;
    // Emptied first: a write cut short leaves a ledger without its end, whose last line, not
    // whole, is skipped, rather than old lines after new ones.
    if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) != 0) return false;
    if (!AtomicFile::writeAll(fd_.get(), bytes)) {
        (void)::ftruncate(fd_.get(), 0);
        return false;
    }
    return true;
}

std::vector<HeldLedger::Entry> HeldLedger::read(int fd) {
    std::vector<Entry> out;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return out;
    // A line cut by this bound has no newline and is dropped below.
    const auto size = static_cast<std::size_t>(std::min<off_t>(st.st_size, static_cast<off_t>(maxBytes)));
    std::string bytes;
    if (!SafeFile::readRange(fd, 0, size, bytes)) return out;
    std::string_view text(bytes);
    if (!text.starts_with(kHeader)) return out;
    text.remove_prefix(kHeader.size());
    while (out.size() < maxEntries) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;  // not whole
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto tab1 = line.find('\t');
        const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        // Fewer than two tabs, or an empty first field.
        if (tab2 == std::string_view::npos || tab1 == 0) continue;
        const auto note = line.substr(tab2 + 1);
        if (note.size() > maxNote) continue;
        if (line.substr(0, tab1) == kUndo) {
            const auto undo = line.substr(tab1 + 1, tab2 - tab1 - 1);
            if (!undo.empty()) out.push_back({{}, -1, std::string(note), std::string(undo)});
            continue;
        }
        int number = -1;
        const auto digits = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole field must be a number: "7x" stops before its end, and "-1" parses but is
        // negative.
        if (ec != std::errc() || ptr != digits.data() + digits.size() || number < 0) continue;
        out.push_back({std::string(line.substr(0, tab1)), number, std::string(note), {}});
    }
    return out;
}

}  // namespace quorrin::es::kernel
