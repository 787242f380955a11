// Where the rules in force are kept between two runs of this program, and how they are read
// back: only from this program's own files.
#include "extension/Service/KeptRules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "extension/Kernel/linux/KeptLinks.hpp"

namespace quorrin {
namespace {

// Far more than the rules' limits allow (1024 folders, 8192 parents, 1024 list entries).
constexpr std::size_t kMaxFile = 8u << 20;

// Root's (this program's), and written by nobody else.
bool ownOnly(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Accepts only the names that fileName() produces, so a user has a single possible file. For
// "user-501.plist" (14 characters) the 5 of the prefix and 6 of the suffix leave the 3 digits
// "501". The two affixes cannot overlap, since one ends in '-' and the other begins with '.', so
// the length subtraction never goes below zero.
std::optional<std::uint32_t> userOfName(std::string_view name) {
    constexpr std::string_view prefix = "user-", suffix = ".plist";
    if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint32_t user = 0;
    // A leading zero is refused except for "0" itself: "user-0501.plist" would otherwise name user
    // 501 a second time.
    if (digits.empty() || (digits.front() == '0' && digits.size() > 1)) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), user);
    // Both tests are needed: ec catches a number past 32 bits, such as 4294967296, and end catches
    // trailing text, as in "12x".
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return user;
}

}  // namespace

std::string KeptRules::liveFolder() {
    const char* state = std::getenv("QUORRIN_ES_STATE_DIR");
    // A relative or empty value of the variable is ignored, so the folder never depends on the
    // working directory.
    const std::string base = state && state[0] == '/' ? state : es::kernel::KeptLinks::varLibFolder;
    return base + "/rules";
}

bool KeptRules::keep(std::uint32_t user, const PlistValue::Dictionary& rules) {
    if (folder_.empty()) return true;
    // The user's number is stored inside the file as well as in its name; all() refuses a file
    // where the two differ.
    PlistValue::Dictionary file{{"user", PlistValue(static_cast<std::int64_t>(user))}, {"rules", PlistValue(rules)}};
    const std::string bytes = PlistSerialization::xml(PlistValue(std::move(file)));
    std::lock_guard g(lock_);
    // Rules identical to the last ones written cost no disk write. The lock stays held through the
    // write, so that written_ and the file change together.
    if (auto it = written_.find(user); it != written_.end() && it->second == bytes) return true;
    if (!AtomicFile::write(folder_ + "/" + fileName(user), bytes, 0600)) return false;
    // Recorded only after a successful write, so that a failed one is tried again at the next call
    // with the same rules.
    written_[user] = bytes;
    return true;
}

void KeptRules::forget(std::uint32_t user) {
    if (folder_.empty()) return;
    std::lock_guard g(lock_);
    // Without this, keeping the same rules again later would match the remembered bytes and return
    // true with no file on disk.
    written_.erase(user);
    ::unlink((folder_ + "/" + fileName(user)).c_str());
}

std::vector<KeptRules::Kept> KeptRules::all(std::vector<std::string>* problems) const {
    std::vector<Kept> kept;
    if (folder_.empty()) return kept;
    auto problem = [&](const std::string& text) {
        if (problems) problems->push_back(text);
    };
    const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        // A missing folder only means that nothing has been kept yet, so it is not reported.
        if (errno != ENOENT) problem(folder_ + " : " + std::strerror(errno));
        return kept;
    }
    struct stat st{};
    // The check is made on the open descriptor, and the files are opened relative to it below, so
    // the folder checked is the folder read even if its path is changed meanwhile.
    if (::fstat(dir, &st) != 0 || !ownOnly(st)) {
        problem(folder_ + " n'est pas réservé à ce programme");
        ::close(dir);
        return kept;
    }
    // closedir() also closes the descriptor given to the listing, so it gets a duplicate; dir is
    // still needed for openat().
    DIR* listing = ::fdopendir(::dup(dir));
    std::vector<std::string> names;
    if (listing) {
        while (const dirent* entry = ::readdir(listing))
            if (userOfName(entry->d_name)) names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const auto& name : names) {
        // O_NONBLOCK keeps the open from hanging on a FIFO bearing a rules file's name; the
        // S_ISREG test then refuses it.
        const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            problem(name + " : " + std::strerror(errno));
            continue;
        }
        std::string bytes;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ownOnly(st) ||
            static_cast<std::size_t>(st.st_size) > kMaxFile) {
            problem(name + " n'est pas un fichier de ce programme");
        } else {
            bytes.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            // A read may return less than asked or be interrupted, hence the loop. It ends early
            // at end of file or on an error, and the buffer is then cut to what was really read.
            while (got < bytes.size()) {
                const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
        }
        ::close(fd);
        if (bytes.empty()) continue;
        const auto value = PlistSerialization::parse(bytes);
        const auto user = value ? value->int64For("user") : std::nullopt;
        const PlistValue* rules = value ? value->find("rules") : nullptr;
        const auto expected = userOfName(name);
        // A file copied under another user's name is refused here: "user-502.plist" holding user
        // 501 would give one user's rules to the other.
        if (!user || !rules || !rules->dictionary() || !expected || *user != static_cast<std::int64_t>(*expected)) {
            problem(name + " ne se lit pas");
            continue;
        }
        kept.push_back(Kept{*expected, *rules->dictionary()});
    }
    ::close(dir);
    return kept;
}

}  // namespace quorrin
