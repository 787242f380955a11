#pragma once
// The extension's event ring: every file event seen in a watched folder, every launch and
// exit of an AI tool and every refused access, each under the next sequence number. Kept
// to 5000 (trimmed in one go once it passes 5500); sequence numbers are never reused
// within a run. A trim drops ordinary events (everything but refusals) first: refusals go
// only once no ordinary event is left, so that a flood of changes never pushes a refusal
// out. Each kind is shared fairly between the users whose processes caused the events: the
// oldest events of the users holding more than an equal share are dropped, so one user's
// flood never pushes out another's events. What a user's reader (the daemon) could have
// seen and did not read before it was dropped is counted and told at its next read.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "extension/Kernel/EndpointSecurity.hpp"

namespace quorrin {

class ResponsibleApps;

class Store {
public:
    static constexpr std::size_t capacity = 5000;
    static constexpr std::size_t slack = 500;

    explicit Store(ResponsibleApps& responsibleApps);
    // This ring's own name, drawn at its making: its sequence numbers mean something only
    // with it (the next instance of the program numbers anew from 1).
    const std::string& instance() const { return instance_; }

    // The path equals a watched folder or lies below one ("/" boundary).
    bool isWatched(const std::string& path) const;

    // A file event or a refusal, acting process from the Endpoint Security record. Counted
    // in the minute count. `byEndpointSecurity`: this program's own change.
    void add(double time, ESFileEvent::Kind kind, std::string path, std::optional<std::string> destination,
             const es::Process& process, std::optional<std::string> tool, std::optional<std::uint32_t> owner,
             std::optional<std::uint32_t> destinationOwner, std::optional<std::uint32_t> decidedFor,
             bool byEndpointSecurity = false, std::optional<ESFileEvent::Refusal> refusal = std::nullopt);
    // A launch or an exit (not counted).
    void add(double time, ESFileEvent::Kind kind, std::string program, std::int32_t pid, std::optional<std::string> tool,
             std::optional<std::uint32_t> uid, std::optional<std::uint32_t> sessionUID);
    void addTool(ESFileEvent::Kind kind, std::string tool, std::string program, std::int32_t pid,
                 const es::AuditToken& token, double time);

    void setWatched(std::vector<std::string> folders);
    std::vector<std::string> watched() const;

    struct Page {
        std::vector<ESFileEvent> events;
        std::int64_t last = 0;
        // How many events this reader could have seen were dropped before it read them.
        std::int64_t lost = 0;
    };
    // The held events after `seq` that `user` may see with these folders; `last` is the
    // store's sequence number now.
    Page after(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching) const;
    // The same, read by the user's reader: what it was handed is read, and the events of
    // these folders that the user could have seen and that are dropped before the next read
    // are counted for it (`lost` of that read). Since its last read, that is: a reader that
    // starts over (a daemon started again) is told what was lost since its predecessor's.
    Page read(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching);

    struct Count {
        std::int64_t minute = 0;
        std::int64_t held = 0;
    };
    // The minute count and the number of held events; the minute count restarts at 0.
    Count takeCount();

    std::int64_t sequence() const;
    std::size_t size() const;

    // At an orderly end: the ring in a form the next instance takes back (restore), each
    // event naming the users whose reader had read it already. Empty when the ring is.
    std::string unreadText() const;
    // At a start, before any read: what the previous instance left (unreadText), numbered
    // anew, each event shown to none of the users who had read it. How many were taken; an
    // entry that does not read is left out, a text that does not read gives none.
    std::size_t restore(std::string_view text);

private:
    void append(ESFileEvent event, bool counted);  // lock held
    void trimFairly();                             // lock held
    Page pageLocked(std::int64_t seq, std::uint32_t user, const std::vector<std::string>& watching) const;
    // The user an event is charged to: its process's user, else the user it was decided for.
    static std::uint32_t accountOf(const ESFileEvent& e);
    static constexpr std::uint32_t unknownAccount = 0xFFFFFFFFu;
    // Refusals are kept ahead of every other kind.
    static bool isRefusal(const ESFileEvent& e) { return e.kind == ESFileEvent::Kind::blocked; }
    struct Held {
        std::size_t ordinary = 0;
        std::size_t refusals = 0;
    };
    struct Reader {
        std::int64_t readThrough = 0;       // the `last` of its latest read
        std::vector<std::string> watching;  // its folders then
        std::int64_t lost = 0;              // dropped unread since
    };

    ResponsibleApps& responsibleApps_;
    const std::string instance_;
    mutable std::mutex lock_;
    std::deque<ESFileEvent> events_;
    std::unordered_map<std::uint32_t, Held> held_;  // events_ per account
    std::unordered_map<std::uint32_t, Reader> readers_;
    std::int64_t seq_ = 0;
    std::vector<std::string> watched_;
    std::int64_t counted_ = 0;
    // Events taken back from the previous instance: the users who had read each (by its
    // number here).
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> readBefore_;
};

}  // namespace quorrin
