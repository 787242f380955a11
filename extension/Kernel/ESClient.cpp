/*
 * Wraps one open channel of a backend in a client that can be deleted while other threads still
 * use it. Messages go from the backend through a shared Delivery to the handler, and the handler's
 * calls come back through the client to the channel. Each forwarding method first takes its own
 * reference to the channel under the lock, then calls it with the lock released. Once the client
 * is deleted these methods do nothing or return a fixed fallback, except retain and release, which
 * still reach the channel.
 */
#include "extension/Kernel/ESClient.hpp"

#include <atomic>

namespace quorrin::es {

// Relies on the order of the enumeration: every authorisation type must have a raw value below
// notifyCreate, and every other type one at or above it.
bool isAuthorisation(EventType type) { return raw(type) < raw(EventType::notifyCreate); }

// Adds a slash only where the directory lacks one: "/a" and "b" give "/a/b", while "/" and "b"
// give "/b" and not "//b".
std::string NewPath::joined() const {
    std::string out = directory.path;
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

// One event can name several targets, such as a source and a new path; they come out in this fixed
// order, duplicates kept. The list is empty when the event carries none of them.
std::vector<std::string> targetPaths(const Message& message) {
    std::vector<std::string> out;
    const Event& e = message.event;
    if (e.file) out.push_back(e.file->path);
    if (e.other) out.push_back(e.other->path);
    if (e.newPath) out.push_back(e.newPath->joined());
    if (message.type == EventType::authMount) out.push_back(e.mountPoint);
    return out;
}

// The delivery holds no strong reference to the client: the owner's release of it is what
// ends it, there, and the end waits for a handler still running (Channel::close does) so
// that nothing the handler uses is gone under it. The handler lives here, not in the
// client, so that a handler that ends its own client is not destroyed while it runs.
struct Client::Delivery {
    explicit Delivery(Handler h) : handler(std::move(h)) {}
    // Atomic because the destructor clears it on one thread while a delivery may be reading it on
    // another.
    std::atomic<Client*> client{nullptr};
    const Handler handler;
};

Client::Created Client::create(Backend& backend, Handler handler) {
    std::shared_ptr<Client> client(new Client(std::make_shared<Delivery>(std::move(handler))));
    client->delivery_->client = client.get();
    // The callback owns a share of the Delivery, not of the client, so the handler stays alive as
    // long as the backend keeps the callback, and the client can still reach its destructor.
    auto opened = backend.open([delivery = client->delivery_](const MessagePtr& message) {
        if (Client* c = delivery->client.load()) delivery->handler(*c, message);
    });
    // On either failure the client is destroyed on return. Its channel is still null then, so
    // deleteClient has nothing to close.
    if (!opened) return Created{opened.error(), nullptr};
    if (!*opened) return Created{NewClientResult::errInternal, nullptr};
    client->channel_ = std::shared_ptr<Channel>(std::move(*opened));
    return Created{NewClientResult::success, std::move(client)};
}

Client::~Client() {
    // Cleared before the close, so that a message arriving from here on finds no client and is
    // dropped instead of being handed one that is being destroyed.
    delivery_->client = nullptr;
    deleteClient();
}

// Returns a copy of the shared pointer, so the channel outlives the caller's use of it even if the
// client is deleted meanwhile. Null when no channel was ever opened, or after deletion unless
// evenDeleted is set.
std::shared_ptr<Channel> Client::channel(bool evenDeleted) {
    std::lock_guard g(lock_);
    if (deleted_ && !evenDeleted) return nullptr;
    return channel_;
}

bool Client::subscribe(const std::vector<EventType>& types) {
    auto c = channel();
    return c && c->subscribe(types);
}
bool Client::muteProcess(const AuditToken& token) {
    auto c = channel();
    return c && c->muteProcess(token);
}
bool Client::unmuteAllTargetPaths() {
    auto c = channel();
    return c && c->unmuteAllTargetPaths();
}
bool Client::invertTargetPathMuting() {
    auto c = channel();
    return c && c->invertTargetPathMuting();
}
bool Client::mutePath(const std::string& path, MutePathType type) {
    auto c = channel();
    return c && c->mutePath(path, type);
}
bool Client::unmutePath(const std::string& path, MutePathType type) {
    auto c = channel();
    return c && c->unmutePath(path, type);
}

const char* rawValue(QuietState state) {
    switch (state) {
        case QuietState::loud: return "loud";
        case QuietState::watching: return "watching";
        case QuietState::quiet: return "quiet";
        case QuietState::unavailable: return "unavailable";
    }
    return "?";
}

void Client::setQuietWatch(QuietWatch watch) {
    if (auto c = channel()) c->setQuietWatch(std::move(watch));
}

// Without a channel the state is reported as loud, whatever was wanted; quietState and resumeQuiet
// fall back the same way.
QuietState Client::setQuiet(QuietState wanted) {
    auto c = channel();
    return c ? c->setQuiet(wanted) : QuietState::loud;
}

void Client::resumeKeptGroups() {
    if (auto c = channel()) c->resumeKeptGroups();
}

void Client::holdToolCode(const std::vector<std::string>& files) {
    if (auto c = channel()) c->holdToolCode(files);
}

QuietState Client::quietState() {
    auto c = channel();
    return c ? c->quietState() : QuietState::loud;
}

QuietState Client::resumeQuiet(std::uint64_t lastLift) {
    auto c = channel();
    return c ? c->resumeQuiet(lastLift) : QuietState::loud;
}

bool Client::executionsKept() {
    auto c = channel();
    return c && c->executionsKept();
}

std::vector<AnswerCount> Client::answerCounts() {
    auto c = channel();
    return c ? c->answerCounts() : std::vector<AnswerCount>{};
}

// Removals come first, so a path in both lists ends up muted. Only failed additions are reported:
// adding a and b while removing a, with b failing, returns just b. The result of an unmute is
// ignored.
std::vector<std::string> Channel::changePaths(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove, MutePathType type) {
    for (const auto& p : remove) unmutePath(p, type);
    std::vector<std::string> failed;
    for (const auto& p : add)
        if (!mutePath(p, type)) failed.push_back(p);
    return failed;
}

std::vector<std::string> Client::changePaths(const std::vector<std::string>& add,
                                             const std::vector<std::string>& remove, MutePathType type) {
    auto c = channel();
    // With no channel nothing was muted, so every addition is returned as failed.
    if (!c) return add;
    return c->changePaths(add, remove, type);
}

void Client::setQuickJudge(QuickJudge judge) {
    if (auto c = channel()) c->setQuickJudge(std::move(judge));
}

void Client::setQuickProcessJudge(QuickProcessJudge judge) {
    if (auto c = channel()) c->setQuickProcessJudge(std::move(judge));
}

void Client::setDefaultJudge(DefaultJudge judge) {
    if (auto c = channel()) c->setDefaultJudge(std::move(judge));
}

bool Client::clearCache() {
    auto c = channel();
    return c && c->clearCache();
}
RespondResult Client::respond(const Message& message, Answer answer) {
    auto c = channel();
    // After deletion the answer goes nowhere, and the caller learns it from this error.
    return c ? c->respond(message, answer) : RespondResult::errInvalidArgument;
}
bool Client::noteHeld(const Message& message, std::string note) {
    auto c = channel();
    return c && c->noteHeld(message, std::move(note));
}

std::vector<LeftByEarlierInstance> Client::takeLeftByEarlierInstance() {
    auto c = channel();
    return c ? c->takeLeftByEarlierInstance() : std::vector<LeftByEarlierInstance>{};
}

bool Client::extendDeadline(const Message& message, MonoTime until) {
    auto c = channel();
    return c && c->extendDeadline(message, until);
}
// A message belongs to its handler until released, whatever became of the client: a handler
// that retains it while the client is being deleted keeps it from being judged unanswered
// (the close lets it through, as everything still waiting).
void Client::retainMessage(const Message& message) {
    if (auto c = channel(true)) c->retain(message);
}
void Client::releaseMessage(const Message& message) {
    if (auto c = channel(true)) c->release(message);
}

// May be called more than once, by the owner and then by the destructor: only the first call
// closes the channel.
void Client::deleteClient() {
    std::shared_ptr<Channel> closing;
    {
        std::lock_guard g(lock_);
        if (deleted_) return;
        deleted_ = true;
        // Copied and not moved out, because retainMessage and releaseMessage still need channel_
        // after the deletion.
        closing = channel_;
    }
    // Closed with the lock released: the close waits for a running handler, and that handler may
    // itself need lock_ to answer its message. Holding it here would leave each waiting for the
    // other.
    if (closing) closing->close();
}

}  // namespace quorrin::es
