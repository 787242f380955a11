#pragma once
// Guarded reading of files and folders that belong to other programs. A file is read only
// when it is a regular file no larger than the limit; nothing here ever blocks on a FIFO or
// a device, writes, or follows the caller into an error: outcomes are values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorrin {

class FileProbe {
public:
    // The read limit every scanner uses: 8 MiB.
    static constexpr std::uint64_t maxBytes = 8ull * 1024 * 1024;

    struct Absent {
        bool operator==(const Absent&) const = default;
    };
    struct Unreadable {
        bool operator==(const Unreadable&) const = default;
    };

    // The outcome of one read: the file's bytes, absent, or unreadable (not a regular file,
    // larger than the limit, or failed to be read).
    struct Read {
        std::variant<std::string, Absent, Unreadable> value;
        const std::string* data() const { return std::get_if<std::string>(&value); }
        bool isAbsent() const { return std::holds_alternative<Absent>(value); }
        bool isUnreadable() const { return std::holds_alternative<Unreadable>(value); }
    };

    struct Entry {
        std::string path;  // folder path + "/" + name
        std::string name;
        // Whether the entry itself (not what a link points to) is a folder; absent when that
        // could not be read or was not asked for.
        std::optional<bool> isDirectory;
        bool operator==(const Entry&) const = default;
    };

    struct ListOptions {
        bool skipsHiddenFiles = false;   // names beginning with a dot
        bool wantsIsDirectory = false;   // fill Entry::isDirectory
    };

    // The outcome of one listing: the folder's direct entries (sorted by name, so scans are
    // repeatable), absent, or unreadable.
    struct Listing {
        std::variant<std::vector<Entry>, Absent, Unreadable> value;
        const std::vector<Entry>* entries() const { return std::get_if<std::vector<Entry>>(&value); }
        bool isAbsent() const { return std::holds_alternative<Absent>(value); }
        bool isUnreadable() const { return std::holds_alternative<Unreadable>(value); }
    };

    static Read read(const std::string& path, std::uint64_t limit = maxBytes);
    static Listing list(const std::string& path, ListOptions options);

    // The outcome of the calls that fill storage the caller keeps and reuses.
    enum class Status { ok, absent, unreadable };

    class Folder;

    // A listing kept in reusable storage: a scan that lists many folders in a row allocates
    // nothing once the storage has grown to its largest folder. Same entries, order and
    // kinds as list(), without the paths.
    class Names {
    public:
        struct Item {
            std::string_view name;  // NUL-terminated inside the storage
            std::optional<bool> isDirectory;
        };
        Names() = default;
        // The items point into the storage: a copy or a move would leave them pointing
        // into the original.
        Names(const Names&) = delete;
        Names& operator=(const Names&) = delete;
        const std::vector<Item>& items() const { return items_; }

    private:
        friend class Folder;
        struct Slot {
            std::size_t offset;
            std::size_t length;
            std::optional<bool> isDirectory;
        };
        std::string storage_;
        std::vector<Slot> slots_;
        std::vector<Item> items_;
    };

    // An open folder, for scanners that read many files below one place: paths below it
    // are resolved from it, not from the root again. Same outcomes as read() and list().
    class Folder {
    public:
        // Nothing open when the path is absent or unreadable (see isAbsent()).
        static Folder at(const std::string& path);
        Folder() = default;
        Folder(Folder&& other) noexcept;
        Folder& operator=(Folder&& other) noexcept;
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
        ~Folder();

        bool isOpen() const { return fd_ >= 0; }
        bool isAbsent() const { return absent_; }
        const std::string& path() const { return path_; }

        // A folder below this one ("Default/Extensions").
        Folder open(const std::string& relative) const;
        // The same without building the path (path() stays empty), for loops over many
        // folders that only need a path for the few they keep.
        Folder enter(const char* relative) const;
        // The direct entries (once per open folder).
        Listing list(ListOptions options) const;
        Status list(ListOptions options, Names& into) const;
        Read read(const std::string& relative, std::uint64_t limit = maxBytes) const;
        // The bytes into `into`, whose capacity is kept from one call to the next; `into`
        // is left empty unless the outcome is ok.
        Status read(const char* relative, std::string& into, std::uint64_t limit = maxBytes) const;

    private:
        Folder(int fd, std::string path, bool absent) : fd_(fd), path_(std::move(path)), absent_(absent) {}
        static Folder opened(int dirfd, const char* relative, std::string path);
        // Calls `visit(name, isDirectory)` for every entry that the options keep, unsorted.
        template <class Visit>
        bool forEachEntry(ListOptions options, Visit&& visit) const;
        int fd_ = -1;
        std::string path_;
        bool absent_ = false;
    };
    // True when the POSIX error means that the file or folder does not exist.
    static bool isAbsent(int posixError);
};

// Joins a folder path and a relative path with one slash.
std::string joinPath(const std::string& folder, const std::string& relative);

}  // namespace quorrin
