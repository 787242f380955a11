#pragma once
// The bookkeeping of Ask mode for one user: holds accesses that the rules refuse while the
// user is asked, gathers the accesses of one AI tool in one zone under one question,
// refuses when asking is pointless, closes questions whose time is up, turns answers into
// accesses to allow and to refuse, and remembers short grants. No clock, no lock, no I/O:
// the caller passes every time (seconds on one monotonic clock; only a question's
// `closesAt` is wall-clock) and serialises the calls.
//
// An answer covers what the user was shown, and nothing else:
// - a question lists every file and operation joined to it (`ESQuestion::items`; past the
//   list's bound, further files are counted, and only with an operation the list shows);
//   what joins is listed while the question waits to be handed out. Once handed out, a
//   question is what the user reads: an access joins it only when its file is listed with
//   an operation that covers it, and anything else is a new question (or refused when
//   nobody can be asked, as any first access is);
// - an answer holds the files it was given for, not their names: an access is asked for
//   with its file (device and inode, as it was then), a file listed under a name is the
//   only one that name stands for in that question (another file put under that name since,
//   by a rename or a link, is another question), and the files a "once" opens to the run's
//   other processes are those files, under whatever name: a file put over a granted name
//   gets nothing from the grant. An access whose file is not told opens nothing to others;
// - the grants an answer leaves hold what the answer covers (coverageOf, one table with the
//   settings and the screens): "once" lets each process that asked through in the zone for
//   `onceWindow` seconds (and its tool run's other processes to the same files) for the
//   operations it was shown, a write covering reads; "hour" and "always" let the tool
//   through in the zone for `grace` seconds, within the scope of the lasting permission the
//   app writes (reads; reads and writes; everything once a removal or a rename was shown).
//   An access a grant does not cover is asked for as such;
// - every access a question held ends with its own reason: the answer that let it through,
//   the refusal given (the app quit or gone, nobody to ask), or, for the user's own answer
//   (allowing or refusing) that came after the question closed, after the access's own
//   deadline or after the process that made the access ended, too late: the access had
//   ended by then, and the user's answer is not what ended it. A refusal nobody gave in
//   time (the app gone, say) after the question closed is no answer in time. A lasting
//   answer that came too late still leaves its grant: what the user decided holds from
//   then on.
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

#include "extension/Decision/ESProcessKey.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "extension/Kernel/Answer.hpp"

namespace quorrin {

// The parts of the queue that do not depend on the handle type.
struct ESAskQueueTypes {
    enum class Refusal { nobody, tooShort, full };
    // The reason a refusal answers with (its name and text: es::AnswerReason's table).
    static es::AnswerReason reasonOf(Refusal refusal);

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

    // A question held open while its user answers (see hold).
    struct Holding {
        ESQuestion question;  // as it is now, with its new closing
        double added = 0;     // seconds added to its closing by this hold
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
    // A held access and why it ends.
    struct Ended {
        Handle handle;
        es::AnswerReason reason;
    };
    struct Answered {
        std::vector<Ended> ended;  // in order of arrival
        bool open = false;         // the question was open when the answer came
        bool late = false;         // it was listed, and had closed already
    };
    struct Expired {
        std::vector<std::int64_t> closed;  // ascending
        std::vector<Ended> ended;          // each no-answer-in-time
    };

    // The reason an allowing answer gives its accesses.
    static es::AnswerReason allowedReasonOf(ESAnswer answer) {
        switch (answer) {
            case ESAnswer::once: return es::AnswerReason::answeredOnce;
            case ESAnswer::hour: return es::AnswerReason::answeredHour;
            case ESAnswer::always: return es::AnswerReason::answeredAlways;
            case ESAnswer::refuse: break;
        }
        return es::AnswerReason::userRefused;
    }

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

    // By id ascending.
    std::vector<ESQuestion> openQuestions() const {
        std::vector<ESQuestion> out;
        out.reserve(groups_.size());
        for (const auto& [_, g] : groups_) out.push_back(g.question);
        return out;
    }

    // `session`: the root of the tool run that `process` belongs to, when known;
    // `destination`: a rename's new name, shown beside the file; `file`: the file at `path`
    // that the access was made on, when told; `endsWithItsProcess`: the access waits in its
    // process (false for a change told after the fact, which a refusal still undoes once
    // its process has ended).
    Arrival arrive(Handle handle, const std::string& tool, const std::string& zone, const std::string& path,
                   ESOperation operation, const std::string& program, ESProcessKey process, double deadline,
                   double now, double wallNow, bool canAsk, std::optional<ESProcessKey> session = std::nullopt,
                   std::optional<std::string> destination = std::nullopt, std::optional<ESFileID> file = std::nullopt,
                   bool endsWithItsProcess = true) {
        const std::string toolKey = key(tool, zone);
        const std::string processText = process.text();
        const std::string processKey = key(processText, zone);
        const std::optional<ESProcessKey> waitingIn = endsWithItsProcess ? std::optional(process) : std::nullopt;
        const std::optional<std::string> sessionFile =
            session && file ? std::optional<std::string>(key(key(session->text(), tool), fileKey(*file))) : std::nullopt;

        if (granted(allowedProcesses_, processKey, operation, now)) return Arrival::allowed();
        if (sessionFile && granted(allowedSessionFiles_, *sessionFile, operation, now)) return Arrival::allowed();
        if (granted(allowedTools_, toolKey, operation, now)) return Arrival::allowed();
        if (heldCount() >= capacity_) return Arrival::refused(Refusal::full);

        const double closing = deadline - margin_;
        ESQuestionItem item{path, operation, std::move(destination)};
        Group* group = nullptr;
        for (auto& [_, g] : groups_) {
            if (g.toolKey != toolKey) continue;
            if (g.delivered ? g.shows(item, file) : g.takes(item, file)) {
                group = &g;
                break;
            }
        }
        if (!group) {
            if (!canAsk) return Arrival::refused(Refusal::nobody);
            if (closing - now < minimumToAsk_) return Arrival::refused(Refusal::tooShort);
            const std::int64_t id = nextID_++;
            Group made;
            made.toolKey = toolKey;
            made.question = ESQuestion{id, tool, zone, path, program, process.pid, wallNow + (closing - now), operation,
                                       {}, 0};
            made.closes = closing;
            made.askedAt = now;
            made.add(item, file);
            made.held.push_back(Held{std::move(handle), deadline, waitingIn, false});
            made.pids[processText] |= bit(operation);
            if (sessionFile) made.sessionFiles[*sessionFile] |= bit(operation);
            ESQuestion question = made.question;
            groups_.emplace(id, std::move(made));
            return Arrival::asked(std::move(question));
        }
        if (!(now < closing)) return Arrival::refused(Refusal::tooShort);
        if (!group->delivered) group->add(item, file);
        group->held.push_back(Held{std::move(handle), deadline, waitingIn, false});
        group->pids[processText] |= bit(operation);
        if (sessionFile) group->sessionFiles[*sessionFile] |= bit(operation);
        return Arrival::joined();
    }

    // `refusal`: the reason a refusal gives (the user's, nobody's…).
    Answered answer(std::int64_t id, ESAnswer answer, es::AnswerReason refusal, double now) {
        Answered out;
        auto it = groups_.find(id);
        if (it == groups_.end()) return out;
        Group group = std::move(it->second);
        groups_.erase(it);
        out.open = now < group.closes;
        out.late = !out.open;

        const bool byTheUser = allows(answer) || refusal == es::AnswerReason::userRefused;
        for (auto& h : group.held) {
            const bool timeUp = !out.open || !(h.deadline - margin_ > now);
            es::AnswerReason why = allows(answer) ? allowedReasonOf(answer) : refusal;
            if (byTheUser && (timeUp || h.processEnded))
                why = es::AnswerReason::answeredTooLate;
            else if (!byTheUser && timeUp)
                why = es::AnswerReason::noAnswerInTime;
            out.ended.push_back(Ended{std::move(h.handle), why});
        }
        if (answer == ESAnswer::once && out.open) {
            std::erase_if(allowedSessionFiles_, [now](const auto& e) { return !(now < e.second.until); });
            for (const auto& [text, operations] : group.pids)
                allowedProcesses_[key(text, group.question.zone)] = Grant{now + onceWindow, coverageOf(answer, operations)};
            for (const auto& [sessionFile, operations] : group.sessionFiles)
                allowedSessionFiles_[sessionFile] = Grant{now + onceWindow, coverageOf(answer, operations)};
        } else if (answer == ESAnswer::hour || answer == ESAnswer::always) {
            allowedTools_[group.toolKey] = Grant{now + grace_, coverageOf(answer, group.operations)};
        }
        return out;
    }

    // The user is busy answering question `id` (typing the owner's password): it stays open
    // until `now + span` at least, but never past `longest` seconds after it was asked; each
    // access it holds is kept as long where `extend` can move that access's own deadline
    // (an access whose deadline cannot move is refused at its own, as before). Nothing when
    // the question is not open or not handed out yet.
    std::optional<Holding> hold(std::int64_t id, double now, double span, double longest,
                                const std::function<bool(const Handle&, double deadline)>& extend) {
        auto it = groups_.find(id);
        if (it == groups_.end() || !it->second.delivered || !(now < it->second.closes)) return std::nullopt;
        Group& g = it->second;
        const double closes = std::min(std::max(g.closes, now + span), g.askedAt + longest);
        Holding out;
        if (closes > g.closes) {
            const double deadline = closes + margin_;
            for (auto& h : g.held)
                if (h.deadline < deadline && extend(h.handle, deadline)) h.deadline = deadline;
            out.added = closes - g.closes;
            g.question.closesAt += out.added;
            g.closes = closes;
        }
        out.question = g.question;
        return out;
    }

    Expired expire(double now) {
        Expired out;
        for (auto it = groups_.begin(); it != groups_.end();) {
            Group& g = it->second;
            if (!(now < g.closes)) {
                out.closed.push_back(g.question.id);
                for (auto& h : g.held) out.ended.push_back(Ended{std::move(h.handle), es::AnswerReason::noAnswerInTime});
                it = groups_.erase(it);
                continue;
            }
            auto keep = g.held.begin();
            for (auto h = g.held.begin(); h != g.held.end(); ++h) {
                if (h->deadline - margin_ > now) {
                    if (keep != h) *keep = std::move(*h);
                    ++keep;
                } else {
                    out.ended.push_back(Ended{std::move(h->handle), es::AnswerReason::noAnswerInTime});
                }
            }
            g.held.erase(keep, g.held.end());
            ++it;
        }
        return out;
    }

    // Group by group in question order, each in order of arrival.
    std::vector<Handle> refuseAll() {
        std::vector<Handle> out;
        for (auto& [_, g] : groups_)
            for (auto& h : g.held) out.push_back(std::move(h.handle));
        groups_.clear();
        allowedProcesses_.clear();
        allowedSessionFiles_.clear();
        allowedTools_.clear();
        return out;
    }

    // The question as it is handed out: from now on it is what the user reads, and what
    // its answer covers.
    std::optional<ESQuestion> takeUndelivered() {
        for (auto& [_, g] : groups_) {
            if (g.delivered) continue;
            g.delivered = true;
            return g.question;
        }
        return std::nullopt;
    }

    void forget(std::int32_t pid) {
        const std::string prefix = std::to_string(pid) + ".";
        std::erase_if(allowedProcesses_, [&](const auto& e) { return e.first.starts_with(prefix); });
        for (auto& [_, g] : groups_) {
            std::erase_if(g.pids, [&](const auto& e) { return e.first.starts_with(prefix); });
        }
    }

    // Process `process` has ended: the accesses that wait in it and are still held ended with
    // it (the kernel no longer waits on them), so an answer given to them from now on came
    // too late. They stay held until answered or expired, as any other.
    void processEnded(const ESProcessKey& process) {
        for (auto& [_, g] : groups_)
            for (auto& h : g.held)
                if (h.process == process) h.processEnded = true;
    }
    // The processes whose accesses question `id` holds (once each, in order of arrival).
    std::vector<ESProcessKey> heldProcesses(std::int64_t id) const {
        std::vector<ESProcessKey> out;
        if (auto it = groups_.find(id); it != groups_.end())
            for (const auto& h : it->second.held)
                if (h.process && std::find(out.begin(), out.end(), *h.process) == out.end()) out.push_back(*h.process);
        return out;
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
        std::optional<ESProcessKey> process;  // the process it waits in (see arrive)
        bool processEnded = false;  // that process has ended: the access with it
    };
    struct Grant {
        double until = 0;
        ESOperations operations = 0;
    };
    struct Group {
        std::string toolKey;
        ESQuestion question;
        double closes = 0;
        double askedAt = 0;
        std::vector<Held> held;
        ESOperations operations = 0;                       // of the listed files
        std::set<std::pair<std::string, ESOperation>> listed;
        std::set<std::pair<std::string, ESOperation>> counted;  // beyond the list
        std::map<std::string, ESOperations> pids;          // process text → what it asked for
        std::map<std::string, ESOperations> sessionFiles;  // run, tool and file → what was asked
        // The file each name of the question stood for when it first joined it.
        std::map<std::string, std::optional<ESFileID>> files;
        bool delivered = false;

        // Whether `path` stands for `file` in this question (or is not in it yet).
        bool sameFile(const std::string& path, const std::optional<ESFileID>& file) const {
            auto it = files.find(path);
            return it == files.end() || it->second == file;
        }
        // Handed out: the file is listed with an operation that covers the access.
        bool shows(const ESQuestionItem& item, const std::optional<ESFileID>& file) const {
            if (!sameFile(item.path, file)) return false;
            for (ESOperation o : allESOperations)
                if (covers(bit(o), item.operation) && listed.contains({item.path, o})) return true;
            return false;
        }
        // Not handed out yet: there is room to list it, or it is counted with an operation
        // that the list shows.
        bool takes(const ESQuestionItem& item, const std::optional<ESFileID>& file) const {
            if (!sameFile(item.path, file)) return false;
            return question.items.size() < ESQuestion::itemLimit || listed.contains({item.path, item.operation}) ||
                   (operations & bit(item.operation)) != 0;
        }
        void add(const ESQuestionItem& item, const std::optional<ESFileID>& file) {
            files.emplace(item.path, file);
            const std::pair<std::string, ESOperation> entry{item.path, item.operation};
            if (listed.contains(entry)) return;
            if (question.items.size() < ESQuestion::itemLimit) {
                listed.insert(entry);
                operations |= bit(item.operation);
                question.items.push_back(item);
            } else if (counted.insert(entry).second) {
                ++question.moreItems;
            }
        }
    };

    static std::string fileKey(const ESFileID& file) {
        return std::to_string(file.device) + ":" + std::to_string(file.inode);
    }

    // An unexpired grant that covers the operation lets the access through; an expired one
    // is dropped, and one for other operations stays.
    static bool granted(std::unordered_map<std::string, Grant>& table, const std::string& k, ESOperation operation,
                        double now) {
        auto it = table.find(k);
        if (it == table.end()) return false;
        if (!(now < it->second.until)) {
            table.erase(it);
            return false;
        }
        return covers(it->second.operations, operation);
    }

    double margin_;
    double minimumToAsk_;
    std::size_t capacity_;
    double grace_;
    std::map<std::int64_t, Group> groups_;  // by question id
    std::int64_t nextID_;
    std::unordered_map<std::string, Grant> allowedProcesses_;
    std::unordered_map<std::string, Grant> allowedSessionFiles_;
    std::unordered_map<std::string, Grant> allowedTools_;
};

}  // namespace quorrin
