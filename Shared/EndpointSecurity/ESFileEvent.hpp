#pragma once
// The record in which the extension reports what happened: a file created, written,
// renamed or removed in a watched folder, an AI tool that started or ended, and an
// access that Protection refused. Also the account rules that decide which user may
// see an event, and the batch trimming of the extension's event ring.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct ESFileEvent {
    // `blocked`: an access Protection refused; `allowed`: an access of an AI tool's run that the
    // user let through (an answer to a question, or a lasting permission).
    enum class Kind { create, write, rename, unlink, launch, exit, blocked, allowed };
    // What an answered access (Kind::blocked, Kind::allowed) did and why.
    struct Refusal {
        std::string operation;  // "read", "write", "create", "remove", "rename"
        std::string reason;     // the answer's reason by its stable name; empty when none
        bool undone = false;    // the change had happened: refused, it was put back
        bool notUndone = false;  // the change had happened: refused, it could not be put back
        bool operator==(const Refusal&) const = default;
    };
    static const char* rawValue(Kind kind);
    static std::optional<Kind> kindFrom(std::string_view raw);

    std::int64_t seq = 0;
    double time = 0;  // seconds since 1970
    Kind kind = Kind::write;
    std::string path;                        // for launch/exit: the program's executable
    std::optional<std::string> destination;  // the new path of a rename
    std::string processPath;
    std::string signingID;  // empty when the producer has none
    std::string teamID;     // empty when the producer has none
    std::int32_t pid = 0;
    std::optional<std::string> tool;
    std::optional<std::string> responsible;
    // A change the Endpoint Security program made itself (undoing an AI tool's, putting
    // settings back): told so that nobody's change is journaled for it.
    bool byEndpointSecurity = false;
    // An answered access's operation and reason (wire keys "operation", "reason", "undone",
    // "notUndone");
    // absent in the events of programs that did not tell them.
    std::optional<Refusal> refusal;
    // Account fields: they exist only inside the extension and never cross XPC.
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> sessionUID;
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> destinationOwner;
    std::optional<std::uint32_t> decidedFor;

    bool operator==(const ESFileEvent&) const = default;

    // The wire form (account fields are never written).
    PlistValue::Dictionary dictionary() const;
    // Nothing when a required key is missing or mistyped.
    static std::optional<ESFileEvent> from(const PlistValue& dictionary);

    // Whether the event is shown to `user`, who watches `watching`.
    bool belongs(std::uint32_t user, const std::vector<std::string>& watching) const;
    // `path` or `destination` equals `candidate` (exact text).
    bool touches(std::string_view candidate) const;
    // Whether the event made, removed or changed the name `candidate` (or wrote the file of
    // that name): a new name for a file (a link) changes only the new name, not the file's.
    bool namesChanged(std::string_view candidate) const;
};

struct ESAccounts {
    static constexpr std::uint32_t noSession = 4294967295u;
    static bool isSystem(std::uint32_t id) { return id < 500 || id >= 4294967294u; }

    static bool concerns(std::uint32_t user, const std::vector<std::optional<std::uint32_t>>& owners,
                         std::optional<std::uint32_t> uid, std::optional<std::uint32_t> sessionUID);
    static bool mayShow(std::uint32_t user, std::optional<std::uint32_t> owner,
                        std::optional<std::uint32_t> lastKnownOwner, std::string_view path, std::string_view home);
};

struct ESEventTrim {
    // Once `buffer` holds more than keep + slack elements, drops the oldest (front) so
    // that exactly `keep` remain. Works on any sequence with erase(first, last).
    template <typename Buffer>
    static void trim(Buffer& buffer, std::size_t keep, std::size_t slack) {
        if (buffer.size() > keep + slack) {
            auto excess = static_cast<std::ptrdiff_t>(buffer.size() - keep);
            buffer.erase(buffer.begin(), buffer.begin() + excess);
        }
    }
};

}  // namespace quorrin
