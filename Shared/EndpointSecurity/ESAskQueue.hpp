#pragma once
// The bookkeeping of Ask mode for one user: holds accesses that the rules refuse while the
// user is asked, gathers the accesses of one AI tool in one zone under one question,
// refuses when asking is pointless, closes questions whose time is up, turns answers into
// accesses to allow and to refuse, and remembers short grants. No clock, no lock, no I/O:
// the caller passes every time (seconds on one monotonic clock; only a question's
// `closesAt` is wall-clock) and serialises the calls.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Shared/EndpointSecurity/ESProcessKey.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"

namespace quorrin {

// The parts of the queue that do not depend on the handle type.
struct ESAskQueueTypes {
    enum class Refusal { nobody, tooShort, full };
    static const char* rawValue(Refusal refusal);
    static std::optional<Refusal> refusalFrom(std::string_view raw);

    struct Arrival {
        enum class Kind { asked, refused, joined, allowed };
        Kind kind = Kind::refused;
        std::optional<ESQuestion> question;  // asked
        std::optional<Refusal> refusal;      // refused

        static Arrival asked(ESQuestion q) { return {Kind::asked, std::move(q), std::nullopt}; }
        static Arrival refused(Refusal r) { return {Kind::refused, std::nullopt, r}; }
        static Arrival joined() { return {Kind::joined, std::nullopt, std::nullopt}; }
        static Arrival allowed() { return {Kind::allowed, std::nullopt, std::nullopt}; }
        bool operator==(const Arrival&) const = default;
    };

    // How long a "once" answer lets the same process through in the same zone, and the
    // other processes of the same tool run through to the same file (a tool that relaunches
    // itself reads its files again in the new process).
    static constexpr double onceWindow = 10;
    static constexpr std::int64_t maximumFirstID = 2305843009213693951;  // 2^61 - 1

    // first + U+0000 + second.
    static std::string key(std::string_view first, std::string_view second);
    // A first question id drawn uniformly from 1 … 2^61 - 1.
    static std::int64_t randomFirstID();
};

template <typename Handle>
class ESAskQueue : public ESAskQueueTypes {
public:
    struct Answered {
        std::vector<Handle> allow;
        std::vector<Handle> refuse;
    };
    struct Expired {
        std::vector<std::int64_t> closed;  // ascending
        std::vector<Handle> refuse;
    };

    // `firstID` draws the first question id; by default uniformly from 1 … 2^61 - 1.
    explicit ESAskQueue(double margin = 1.5, double minimumToAsk = 4, std::size_t capacity = 256, double grace = 30,
                        const std::function<std::int64_t()>& firstID = {})
        : margin_(margin),
          minimumToAsk_(minimumToAsk),
          capacity_(capacity),
          grace_(grace),
          nextID_(firstID ? firstID() : randomFirstID()) {}

    double margin() const { return margin_; }
    double minimumToAsk() const { return minimumToAsk_; }
    std::size_t capacity() const { return capacity_; }
    double grace() const { return grace_; }

    std::size_t heldCount() const {
        std::size_t n = 0;
        for (const auto& [_, g] : groups_) n += g.held.size();
        return n;
    }

    std::vector<ESQuestion> openQuestions() const {
        std::vector<ESQuestion> out;
        out.reserve(groups_.size());
        for (const auto& [_, g] : groups_) out.push_back(g.question);
        std::sort(out.begin(), out.end(), [](const ESQuestion& a, const ESQuestion& b) { return a.id < b.id; });
        return out;
    }

    // `session`: the root of the tool run that `process` belongs to, when known.
    Arrival arrive(Handle handle, const std::string& tool, const std::string& zone, const std::string& path,
                   const std::string& program, ESProcessKey process, double deadline, double now, double wallNow,
                   bool canAsk, std::optional<ESProcessKey> session = std::nullopt) {
        const std::string toolKey = key(tool, zone);
        const std::string processText = process.text();
        const std::string processKey = key(processText, zone);
        const std::optional<std::string> sessionFile =
            session ? std::optional<std::string>(key(key(session->text(), tool), path)) : std::nullopt;

        if (granted(allowedProcesses_, processKey, now)) return Arrival::allowed();
        if (sessionFile && granted(allowedSessionFiles_, *sessionFile, now)) return Arrival::allowed();
        if (granted(allowedTools_, toolKey, now)) return Arrival::allowed();
        if (heldCount() >= capacity_) return Arrival::refused(Refusal::full);

        const double closing = deadline - margin_;
        auto it = groups_.find(toolKey);
        if (it == groups_.end()) {
            if (!canAsk) return Arrival::refused(Refusal::nobody);
            if (closing - now < minimumToAsk_) return Arrival::refused(Refusal::tooShort);
            ESQuestion question{nextID_++, tool, zone, path, program, process.pid, wallNow + (closing - now)};
            Group group{question, closing, {}, {processText}, {}, false};
            if (sessionFile) group.sessionFiles.insert(*sessionFile);
            group.held.push_back(Held{std::move(handle), deadline});
            groups_.emplace(toolKey, std::move(group));
            return Arrival::asked(std::move(question));
        }
        if (now < closing) {
            it->second.held.push_back(Held{std::move(handle), deadline});
            it->second.pids.insert(processText);
            if (sessionFile) it->second.sessionFiles.insert(*sessionFile);
            return Arrival::joined();
        }
        return Arrival::refused(Refusal::tooShort);
    }

    Answered answer(std::int64_t id, ESAnswer answer, double now) {
        Answered out;
        auto it = std::find_if(groups_.begin(), groups_.end(), [id](const auto& e) { return e.second.question.id == id; });
        if (it == groups_.end()) return out;
        std::string toolKey = it->first;
        Group group = std::move(it->second);
        groups_.erase(it);

        if (!(now < group.closes) || answer == ESAnswer::refuse) {
            for (auto& h : group.held) out.refuse.push_back(std::move(h.handle));
            return out;
        }
        for (auto& h : group.held) {
            if (h.deadline - margin_ > now) out.allow.push_back(std::move(h.handle));
            else out.refuse.push_back(std::move(h.handle));
        }
        if (answer == ESAnswer::once) {
            std::erase_if(allowedSessionFiles_, [now](const auto& e) { return !(now < e.second); });
            for (const auto& text : group.pids) allowedProcesses_[key(text, group.question.zone)] = now + onceWindow;
            for (const auto& sessionFile : group.sessionFiles) allowedSessionFiles_[sessionFile] = now + onceWindow;
        } else {
            allowedTools_[toolKey] = now + grace_;
        }
        return out;
    }

    Expired expire(double now) {
        Expired out;
        for (auto it = groups_.begin(); it != groups_.end();) {
            Group& g = it->second;
            if (!(now < g.closes)) {
                out.closed.push_back(g.question.id);
                for (auto& h : g.held) out.refuse.push_back(std::move(h.handle));
                it = groups_.erase(it);
                continue;
            }
            auto keep = g.held.begin();
            for (auto h = g.held.begin(); h != g.held.end(); ++h) {
                if (h->deadline - margin_ > now) {
                    if (keep != h) *keep = std::move(*h);
                    ++keep;
                } else {
                    out.refuse.push_back(std::move(h->handle));
                }
            }
            g.held.erase(keep, g.held.end());
            ++it;
        }
        std::sort(out.closed.begin(), out.closed.end());
        return out;
    }

    std::vector<Handle> refuseAll() {
        std::vector<Group*> ordered;
        for (auto& [_, g] : groups_) ordered.push_back(&g);
        // Group by group in question order, so the result does not depend on hashing.
        std::sort(ordered.begin(), ordered.end(),
                  [](const Group* a, const Group* b) { return a->question.id < b->question.id; });
        std::vector<Handle> out;
        for (Group* g : ordered)
            for (auto& h : g->held) out.push_back(std::move(h.handle));
        groups_.clear();
        allowedProcesses_.clear();
        allowedSessionFiles_.clear();
        allowedTools_.clear();
        return out;
    }

    std::optional<ESQuestion> takeUndelivered() {
        Group* best = nullptr;
        for (auto& [_, g] : groups_) {
            if (!g.delivered && (!best || g.question.id < best->question.id)) best = &g;
        }
        if (!best) return std::nullopt;
        best->delivered = true;
        return best->question;
    }

    void forget(std::int32_t pid) {
        const std::string prefix = std::to_string(pid) + ".";
        std::erase_if(allowedProcesses_, [&](const auto& e) { return e.first.starts_with(prefix); });
        for (auto& [_, g] : groups_) {
            std::erase_if(g.pids, [&](const std::string& text) { return text.starts_with(prefix); });
        }
    }

    void resetGrants() {
        allowedProcesses_.clear();
        allowedSessionFiles_.clear();
        allowedTools_.clear();
    }

    std::int64_t nextID() const { return nextID_; }
    std::size_t grantCount() const {
        return allowedProcesses_.size() + allowedSessionFiles_.size() + allowedTools_.size();
    }

private:
    struct Held {
        Handle handle;
        double deadline;
    };
    struct Group {
        ESQuestion question;
        double closes = 0;
        std::vector<Held> held;
        std::set<std::string> pids;
        std::set<std::string> sessionFiles;  // run, tool and path of each held access with a run
        bool delivered = false;
    };

    // An unexpired grant lets the access through; an expired one is dropped.
    static bool granted(std::unordered_map<std::string, double>& table, const std::string& k, double now) {
        auto it = table.find(k);
        if (it == table.end()) return false;
        if (now < it->second) return true;
        table.erase(it);
        return false;
    }

    double margin_;
    double minimumToAsk_;
    std::size_t capacity_;
    double grace_;
    std::unordered_map<std::string, Group> groups_;
    std::int64_t nextID_;
    std::unordered_map<std::string, double> allowedProcesses_;
    std::unordered_map<std::string, double> allowedSessionFiles_;
    std::unordered_map<std::string, double> allowedTools_;
};

}  // namespace quorrin
