/*
 * Keeps clients, messages and answers in memory so that a test can play the kernel: it delivers
 * messages, executions and tool code opens, then reads back what the client did. Each open appends
 * a slot to clients_, and the channel it returns reaches that slot by index. deliver picks the
 * slots that select a message, records it in messages_ and runs their handlers, on the slot's
 * queue or at once without one. The record goes when no handler is pending and no retain is left.
 * lock_ guards this shared state and is free while a handler runs, since handlers call back into
 * the channel.
 */
#include "extension/Kernel/InMemoryBackend.hpp"

#include <algorithm>

namespace quorrin::es {

// Holds no client state itself, only the slot's index and a share of the backend's ownership, so
// the backend lives at least as long as the channel.
class InMemoryBackend::MemoryChannel final : public Channel {
public:
    MemoryChannel(std::shared_ptr<InMemoryBackend> backend, std::size_t index)
        : backend_(std::move(backend)), index_(index) {}

    bool subscribe(const std::vector<EventType>& types) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        if (!slot.state.open || backend_->subscribeFails_.contains(index_)) return false;
        slot.state.subscriptions.insert(types.begin(), types.end());
        return true;
    }
    bool muteProcess(const AuditToken& token) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        if (!slot.state.open) return false;
        slot.state.mutedProcesses.push_back(token);
        return true;
    }
    bool invertTargetPathMuting() override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        if (!slot.state.open || backend_->inversionFails_.contains(index_)) return false;
        slot.state.inverted = true;
        return true;
    }
    bool mutePath(const std::string& path, MutePathType type) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        // Counted before the checks, so refused calls count too.
        ++slot.state.pathCalls;
        if (!slot.state.open || backend_->muteFails_.contains(path)) return false;
        (type == MutePathType::targetPrefix ? slot.state.prefixes : slot.state.literals).insert(path);
        return true;
    }
    bool unmutePath(const std::string& path, MutePathType type) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        ++slot.state.pathCalls;
        if (!slot.state.open) return false;
        auto& set = type == MutePathType::targetPrefix ? slot.state.prefixes : slot.state.literals;
        // False for a path that was not muted under this same type: a prefix and a literal with
        // the same text are separate entries.
        return set.erase(path) > 0;
    }
    bool unmuteAllTargetPaths() override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        if (!slot.state.open) return false;
        slot.state.prefixes.clear();
        slot.state.literals.clear();
        return true;
    }
    bool clearCache() override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        if (!slot.state.open) return false;
        ++slot.state.cacheClears;
        return true;
    }
    RespondResult respond(const Message& message, es::Answer answer) override {
        return backend_->respond(index_, message, answer);
    }
    bool noteHeld(const Message& message, std::string note) override {
        std::lock_guard g(backend_->lock_);
        auto it = backend_->messages_.find(message.id);
        // An answered message, or one already dropped, waits for nothing. Notes are appended, so a
        // message noted twice has two entries.
        if (it == backend_->messages_.end() || it->second.answered) return false;
        backend_->notes_.emplace_back(message.id, std::move(note));
        return true;
    }
    bool extendDeadline(const Message& message, MonoTime until) override {
        std::lock_guard g(backend_->lock_);
        auto it = backend_->messages_.find(message.id);
        if (!backend_->clients_[index_]->state.open || it == backend_->messages_.end() || it->second.answered ||
            !isAuthorisation(message.type))
            return false;
        // The message is shared and const, so the moved deadline is kept beside it; respond
        // prefers it to the message's own.
        it->second.deadline = until;
        return true;
    }
    void setQuietWatch(QuietWatch watch) override {
        std::lock_guard g(backend_->lock_);
        // A fresh shared object rather than a change in place: execute and openToolCode call the
        // watch they copied after releasing lock_, and it must survive being replaced meanwhile.
        backend_->clients_[index_]->quietWatch = std::make_shared<const QuietWatch>(std::move(watch));
    }
    void holdToolCode(const std::vector<std::string>& files) override {
        std::lock_guard g(backend_->lock_);
        backend_->clients_[index_]->state.toolCode = files;
    }
    QuietState setQuiet(QuietState wanted) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        QuietState& state = slot.state.quiet;
        // Unavailable is final: no request leaves it, not even one for loud.
        if (state == QuietState::unavailable) return state;
        if (!slot.state.open || !slot.quietWatch) wanted = QuietState::loud;
        switch (wanted) {
            case QuietState::loud:
            case QuietState::unavailable:
                state = QuietState::loud;
                // Going loud breaks the holding of executions, so a later watching must reach
                // quiet through setQuiet again, not through resumeQuiet.
                slot.heldSinceQuiet = false;
                break;
            case QuietState::watching:
                state = QuietState::watching;
                // Asking for watching again, even while watching, forgets earlier lifts; this is
                // what makes a new request for quiet possible after one.
                slot.liftedSinceWatching = false;
                break;
            case QuietState::quiet:
                // From loud, or after a lift, the request changes nothing and the caller learns it
                // from the state returned. An execution between the two requests therefore cannot
                // be missed.
                if (state == QuietState::watching && !slot.liftedSinceWatching) state = QuietState::quiet;
                break;
        }
        if (state == QuietState::quiet) slot.heldSinceQuiet = true;
        return state;
    }
    QuietState resumeQuiet(std::uint64_t lastLift) override {
        std::lock_guard g(backend_->lock_);
        auto& slot = *backend_->clients_[index_];
        QuietState& state = slot.state.quiet;
        // Unlike setQuiet, this accepts a lift, provided the caller knows of the last one. If lift
        // 5 ended the quiet, resumeQuiet(5) restores it; if lift 6 has come since, lifts is 6 and
        // the state stays watching.
        if (state == QuietState::watching && slot.state.open && slot.quietWatch && slot.heldSinceQuiet &&
            slot.lifts == lastLift)
            state = QuietState::quiet;
        return state;
    }
    QuietState quietState() const override {
        std::lock_guard g(backend_->lock_);
        return backend_->clients_[index_]->state.quiet;
    }
    bool executionsKept() const override { return backend_->executionsKept_; }
    void retain(const Message& message) override {
        std::lock_guard g(backend_->lock_);
        auto it = backend_->messages_.find(message.id);
        if (it == backend_->messages_.end()) {
            ++backend_->misuse_;
            return;
        }
        ++it->second.retains;
        ++backend_->retained_;
    }
    void release(const Message& message) override {
        std::lock_guard g(backend_->lock_);
        auto it = backend_->messages_.find(message.id);
        // Whether the client is still open is not checked, so a message retained before close can
        // be released after it.
        if (it == backend_->messages_.end() || it->second.retains == 0) {
            ++backend_->misuse_;
            return;
        }
        --it->second.retains;
        --backend_->retained_;
        backend_->dropIfDone(message.id);
    }
    void close() override {
        std::unique_lock g(backend_->lock_);
        auto slot = backend_->clients_[index_];
        slot->state.open = false;
        if (slot->state.quiet != QuietState::unavailable) slot->state.quiet = QuietState::loud;
        // Marking the slot closed first stops queued deliveries from starting; the wait then lets
        // a running one end. A handler that closes its own client runs on runningThread and goes
        // through, as it would otherwise wait for itself.
        backend_->idle_.wait(g, [&] {
            return slot->running == 0 || slot->runningThread == std::this_thread::get_id();
        });
    }

private:
    std::shared_ptr<InMemoryBackend> backend_;
    std::size_t index_;
};

std::shared_ptr<InMemoryBackend> InMemoryBackend::make(Options options) {
    // open and deliver use shared_from_this, which needs the backend to be owned by a shared_ptr.
    return std::make_shared<InMemoryBackend>(std::move(options));
}

InMemoryBackend::InMemoryBackend(Options options) : options_(std::move(options)) {}

// The index is the client's place in the order of opens, so the result must be set before that
// open happens.
void InMemoryBackend::setOpenResult(std::size_t index, NewClientResult result) {
    std::lock_guard g(lock_);
    openResults_[index] = result;
}
void InMemoryBackend::setSubscribeFails(std::size_t index, bool fails) {
    std::lock_guard g(lock_);
    if (fails) subscribeFails_.insert(index); else subscribeFails_.erase(index);
}
void InMemoryBackend::setInversionFails(std::size_t index, bool fails) {
    std::lock_guard g(lock_);
    if (fails) inversionFails_.insert(index); else inversionFails_.erase(index);
}
void InMemoryBackend::setMutePathFails(const std::string& path, bool fails) {
    std::lock_guard g(lock_);
    if (fails) muteFails_.insert(path); else muteFails_.erase(path);
}

std::expected<std::unique_ptr<Channel>, NewClientResult> InMemoryBackend::open(Deliver deliver) {
    std::shared_ptr<Scheduler> queue;
    // The test's queue factory runs before lock_ is taken.
    if (options_.makeQueue) queue = options_.makeQueue();
    std::lock_guard g(lock_);
    const std::size_t index = clients_.size();
    auto slot = std::make_shared<ClientSlot>();
    // The slot is added even when the open then fails, so failures use up an index. With a failure
    // set for 0, the first open fails as client 0 and a retry becomes client 1.
    clients_.push_back(slot);
    auto result = openResults_.contains(index) ? openResults_[index] : NewClientResult::success;
    if (result != NewClientResult::success) return std::unexpected(result);
    slot->state.open = true;
    if (quietEnabled_) slot->state.quiet = QuietState::loud;
    slot->deliver = std::move(deliver);
    slot->queue = std::move(queue);
    return std::make_unique<MemoryChannel>(shared_from_this(), index);
}

// Reads the slot's state without locking, so the caller holds lock_. A muted process is matched by
// pid and pidVersion alone; the user ids of the token play no part.
bool InMemoryBackend::selects(const ClientState& c, const Message& m) const {
    if (!c.open || !c.subscriptions.contains(m.type)) return false;
    for (const auto& t : c.mutedProcesses)
        if (t.pid == m.process.token.pid && t.pidVersion == m.process.token.pidVersion) return false;
    const auto paths = targetPaths(m);
    // With no target path, path muting has no say, inverted or not.
    if (paths.empty()) return true;
    auto muted = [&](const std::string& p) {
        if (c.literals.contains(p)) return true;
        // A plain text prefix, not a folder match: "/tmp/a" also covers "/tmp/ab", while "/tmp/a/"
        // does not.
        return std::any_of(c.prefixes.begin(), c.prefixes.end(),
                           [&](const std::string& prefix) { return p.starts_with(prefix); });
    };
    // One muted path is enough to select when inverted, but all must be muted to silence a message
    // otherwise. With targets /a/x and /b/y and the prefix "/a/", both modes deliver it.
    if (c.inverted) return std::any_of(paths.begin(), paths.end(), muted);
    return !std::all_of(paths.begin(), paths.end(), muted);
}

// Plays an execution to each watching or quiet client. Its watch's mayStartRun and startsRun are
// asked with lock_ held, while lifted is called after it is released and so may call the channel.
void InMemoryBackend::execute(pid_t process, const std::string& program,
                              const std::optional<std::vector<std::string>>& arguments, int file) {
    std::vector<std::pair<std::shared_ptr<const QuietWatch>, std::uint64_t>> told;
    {
        std::lock_guard g(lock_);
        for (auto& slot : clients_) {
            auto& state = slot->state.quiet;
            if ((state != QuietState::watching && state != QuietState::quiet) || !slot->quietWatch) continue;
            // A watch without mayStartRun counts as a yes, and so the execution lifts unless
            // startsRun says otherwise.
            if (slot->quietWatch->mayStartRun && !slot->quietWatch->mayStartRun(process, program, file)) continue;
            // Without arguments startsRun is not asked and the execution lifts, as from a source
            // that cannot tell them. The environment passed is an empty function, so startsRun
            // must test it before calling it.
            if (arguments && slot->quietWatch->startsRun && !slot->quietWatch->startsRun(process, program, file, *arguments, {}))
                continue;
            state = QuietState::watching;
            slot->liftedSinceWatching = true;
            // The number is raised before lifted is told, so a resumeQuiet arriving in between
            // with the older number is refused.
            told.emplace_back(slot->quietWatch, ++slot->lifts);
        }
    }
    for (const auto& [watch, lift] : told)
        if (watch->lifted) watch->lifted(process, program, lift);
}

// Judges outside lock_, then takes it again to lift, so openedToolCode may call the channel. True
// when at least one client's judgement started a run.
bool InMemoryBackend::openToolCode(pid_t process, int file) {
    std::vector<std::pair<std::shared_ptr<ClientSlot>, std::shared_ptr<const QuietWatch>>> holding;
    {
        std::lock_guard g(lock_);
        for (auto& slot : clients_)
            if (slot->state.open && !slot->state.toolCode.empty() && slot->quietWatch && slot->quietWatch->openedToolCode)
                holding.emplace_back(slot, slot->quietWatch);
    }
    bool started = false;
    for (const auto& [slot, watch] : holding) {
        if (!watch->openedToolCode(process, file)) continue;
        started = true;
        std::uint64_t lift = 0;
        {
            std::lock_guard g(lock_);
            auto& state = slot->state.quiet;
            if (state == QuietState::quiet) state = QuietState::watching;
            // The lift is counted whatever the state, so a client already watching also loses its
            // way to quiet until it asks for watching again.
            slot->liftedSinceWatching = true;
            lift = ++slot->lifts;
        }
        if (watch->lifted) watch->lifted(process, "", lift);
    }
    return started;
}

// Returns the message's id, or 0 when no client selects it. An id of 0 is replaced by the next
// number; a given one must not belong to a message still recorded, whose entry it would replace.
std::uint64_t InMemoryBackend::deliver(Message message) {
    std::vector<std::pair<std::size_t, std::shared_ptr<ClientSlot>>> chosen;
    MessagePtr ptr;
    {
        std::lock_guard g(lock_);
        if (message.id == 0) message.id = nextID_++;
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (selects(clients_[i]->state, message)) chosen.emplace_back(i, clients_[i]);
        if (chosen.empty()) return 0;
        ptr = std::make_shared<const Message>(std::move(message));
        // Recorded before any handler starts, as respond and retain look it up, with one pending
        // handler per chosen client.
        messages_[ptr->id] = MessageState{ptr, chosen.size(), 0, false, std::nullopt};
    }
    auto self = shared_from_this();
    for (auto& [index, slot] : chosen) {
        if (slot->queue) {
            // The task holds the backend itself, keeping it alive until the queue has run it.
            slot->queue->async([self, index, ptr] { self->runHandler(index, ptr); });
        } else {
            runHandler(index, ptr);
        }
    }
    return ptr->id;
}

void InMemoryBackend::runHandler(std::size_t index, const MessagePtr& message) {
    std::shared_ptr<ClientSlot> slot;
    {
        std::lock_guard g(lock_);
        slot = clients_[index];
    }
    {
        // Serialises the client's handlers even when messages are delivered from several threads,
        // so running is 0 or 1 and runningThread names a single thread.
        std::lock_guard serial(slot->handlerLock);
        bool run = false;
        {
            std::lock_guard g(lock_);
            // Checked again here because the client may have closed while the message was queued.
            if (slot->state.open) {
                run = true;
                ++slot->running;
                slot->runningThread = std::this_thread::get_id();
            }
        }
        if (run) {
            slot->deliver(message);
            std::lock_guard g(lock_);
            --slot->running;
            slot->runningThread = {};
        }
        idle_.notify_all();
    }
    // Done even when the handler was skipped; otherwise the pending count would never reach zero
    // and the message would stay recorded.
    handlerDone(message->id);
}

void InMemoryBackend::handlerDone(std::uint64_t id) {
    std::lock_guard g(lock_);
    auto it = messages_.find(id);
    if (it == messages_.end()) return;
    if (it->second.pendingHandlers > 0) --it->second.pendingHandlers;
    dropIfDone(id);
}

// Call with lock_ held. Both the last handler and the last release come here, whichever is later
// erasing the record.
void InMemoryBackend::dropIfDone(std::uint64_t id) {
    auto it = messages_.find(id);
    if (it != messages_.end() && it->second.pendingHandlers == 0 && it->second.retains == 0) messages_.erase(it);
}

// Inside this class a bare Answer is the test's record of an answer; es::Answer is the one the
// client gives.
RespondResult InMemoryBackend::respond(std::size_t index, const Message& message, es::Answer answer) {
    const MonoTime at = options_.monoNow();
    std::lock_guard g(lock_);
    if (!clients_[index]->state.open) return RespondResult::errInvalidArgument;
    auto it = messages_.find(message.id);
    if (it == messages_.end()) {
        ++misuse_;
        return RespondResult::errNotFound;
    }
    if (!isAuthorisation(message.type)) return RespondResult::errEventType;
    if (it->second.answered) return RespondResult::errDuplicateResponse;
    // The mark belongs to the message, not to a client: when two clients receive it, the first
    // answer stands and the second is a duplicate.
    it->second.answered = true;
    Answer a;
    a.messageId = message.id;
    a.type = message.type;
    a.allow = answer.allows();
    a.reason = answer.reason();
    if (message.type == EventType::authOpen) a.flags = a.allow ? allFlags : 0;
    // A late answer is still accepted; the time and the deadline in force are recorded side by
    // side for a test to compare.
    a.at = at;
    a.deadline = it->second.deadline.value_or(message.deadline);
    answerIndex_[a.messageId] = answers_.size();
    answers_.push_back(a);
    // The refusal is already recorded at this point, so notUndone still leaves an answer to read
    // back.
    if (!a.allow && message.afterTheFact && message.event.file && beyondUndo_.contains(message.event.file->path))
        return RespondResult::notUndone;
    return RespondResult::success;
}

std::vector<InMemoryBackend::Answer> InMemoryBackend::answers() const {
    std::lock_guard g(lock_);
    return answers_;
}

std::optional<InMemoryBackend::Answer> InMemoryBackend::answerFor(std::uint64_t id) const {
    std::lock_guard g(lock_);
    auto it = answerIndex_.find(id);
    if (it == answerIndex_.end()) return std::nullopt;
    return answers_[it->second];
}

std::vector<std::pair<std::uint64_t, std::string>> InMemoryBackend::heldNotes() const {
    std::lock_guard g(lock_);
    return notes_;
}

std::size_t InMemoryBackend::retainedCount() const {
    std::lock_guard g(lock_);
    return retained_;
}

// Counts answers and retains for messages no longer recorded, and releases with no retain left to
// match.
std::size_t InMemoryBackend::misuseCount() const {
    std::lock_guard g(lock_);
    return misuse_;
}

std::size_t InMemoryBackend::clientCount() const {
    std::lock_guard g(lock_);
    return clients_.size();
}

InMemoryBackend::ClientState InMemoryBackend::client(std::size_t index) const {
    std::lock_guard g(lock_);
    // An index never opened gives a default state instead of failing.
    if (index >= clients_.size()) return {};
    return clients_[index]->state;
}

}  // namespace quorrin::es
