// Connections and listeners inside one process (the test program is in no bundle, so any
// requirement refuses it). Peer identities of real bundles: TwoProcessTests.cpp.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "XPCTestSupport.hpp"
#include "platform/xpc/XPCWire.hpp"

namespace quorrin::xpc {
namespace {

using namespace test;

constexpr const char* kInProcessService = "fr.quorrin.test.xpc";

// What the handlers of a connection saw; shared with the handlers so that a late handler
// never touches a finished test.
struct Events {
    std::atomic<int> invalidated{0}, interrupted{0};
    Outcome<bool> invalidatedOnce, interruptedOnce;
};

std::shared_ptr<Events> watch(Connection& c) {
    auto events = std::make_shared<Events>();
    c.setInvalidationHandler([events] {
        ++events->invalidated;
        events->invalidatedOnce.set(true);
    });
    c.setInterruptionHandler([events] {
        ++events->interrupted;
        events->interruptedOnce.set(true);
    });
    return events;
}

// Holds calls of "block" until open() so that the connection's queue is busy.
class BlockingObject final : public ExportedObject {
public:
    void handle(const std::string& selector, const PlistValue::Array& args, Reply reply) override {
        if (selector == "block") {
            entered.set(true);
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return open_; });
        }
        reply(args.empty() ? PlistValue(selector) : args.front());
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    Outcome<bool> entered;

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A client speaking the wire form by hand: connected, and told by the service that it is
// served. -1 when either failed.
int rawClient() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath(kInProcessService, {});
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string accepted = wire::encodeError(0, wire::ErrorCode::accepted);
    std::string notice(accepted.size(), '\0');
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::recv(fd, notice.data(), notice.size(), MSG_WAITALL) != static_cast<ssize_t>(notice.size()) ||
        notice != accepted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class XPCConnectionTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (listener_) listener_->invalidate();
        std::vector<std::pair<std::shared_ptr<Connection>, std::shared_ptr<Events>>> all;
        {
            std::lock_guard lock(m_);
            all = servers_;
        }
        all.insert(all.end(), clients_.begin(), clients_.end());
        for (auto& [c, events] : all) {
            c->invalidate();
            EXPECT_TRUE(events->invalidatedOnce.wait());
            EXPECT_EQ(events->invalidated.load(), 1);
        }
    }

    // A listener whose delegate exports `object` (unless refusing or told otherwise).
    void listen(std::shared_ptr<ExportedObject> object, std::optional<std::string> requirement = std::nullopt,
                bool accept = true) {
        listener_ = Listener::create(kInProcessService);
        listener_->setDelegate([this, object, requirement, accept](std::shared_ptr<Connection> c) {
            auto events = watch(*c);
            {
                std::lock_guard lock(m_);
                servers_.emplace_back(c, events);
                acceptedPids_.push_back(c->peer().pid);
            }
            serverCount_.set(true);
            if (!accept) return false;
            bool ok = !requirement || c->setCodeSigningRequirement(*requirement);
            if (object) c->setExportedObject(object);
            c->resume();
            (void)ok;  // resumed either way: a requirement that did not compile must still refuse
            return true;
        });
        ASSERT_TRUE(listener_->resume());
    }

    std::shared_ptr<Connection> client(ConnectionOptions options = {}, std::optional<std::string> requirement = {}) {
        auto c = Connection::create(kInProcessService, std::move(options));
        if (requirement) c->setCodeSigningRequirement(*requirement);
        auto events = watch(*c);
        clients_.emplace_back(c, events);
        c->resume();
        return c;
    }
    std::shared_ptr<Events> eventsOf(const std::shared_ptr<Connection>& c) {
        for (auto& [x, e] : clients_)
            if (x == c) return e;
        std::lock_guard lock(m_);
        for (auto& [x, e] : servers_)
            if (x == c) return e;
        return nullptr;
    }
    std::shared_ptr<Connection> server(std::size_t i) {
        std::lock_guard lock(m_);
        return i < servers_.size() ? servers_[i].first : nullptr;
    }

    static CallOutcome roundTrip(Connection& c, const std::string& selector, PlistValue::Array args = {}) {
        Outcome<CallOutcome> out;
        call(c, selector, std::move(args), out);
        auto r = out.wait();
        EXPECT_TRUE(r.has_value()) << selector << " never ended";
        return r.value_or(CallOutcome{});
    }

    ServiceFolders folders_;
    std::shared_ptr<TestObject> object_ = std::make_shared<TestObject>();
    std::shared_ptr<Listener> listener_;
    std::mutex m_;
    std::vector<std::pair<std::shared_ptr<Connection>, std::shared_ptr<Events>>> servers_, clients_;
    std::vector<pid_t> acceptedPids_;
    Outcome<bool> serverCount_;
};

TEST_F(XPCConnectionTest, ACallGetsItsReplyAndBothSidesKnowTheirPeer) {
    listen(object_);
    auto c = client();
    PlistValue::Dictionary snapshot{{"events", PlistValue::Array{PlistValue("a"), PlistValue(2)}},
                                    {"when", PlistDate{1760000000.5}}};
    auto r = roundTrip(*c, "echo", {snapshot});
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(*r.reply, PlistValue(snapshot));
    EXPECT_EQ(c->peer().pid, ::getpid());
    EXPECT_EQ(c->peer().uid, ::geteuid());
    EXPECT_FALSE(c->peer().recorded);
    EXPECT_EQ(server(0)->peer().pid, ::getpid());

    // Socket file lives in the private per-user folder.
    EXPECT_TRUE(std::filesystem::exists(folders_.user + "/" + kInProcessService));
}

TEST_F(XPCConnectionTest, EveryCallEndsExactlyOnce) {
    listen(object_);
    auto c = client();
    Outcome<CallOutcome> twice, dropped;
    call(*c, "twice", {}, twice);
    call(*c, "drop", {}, dropped);
    auto r = roundTrip(*c, "echo", {PlistValue("after")});  // the queue is serial: the others are done
    ASSERT_TRUE(r.reply);
    ASSERT_TRUE(twice.wait());
    EXPECT_EQ(twice.wait()->reply, PlistValue("first"));
    ASSERT_TRUE(dropped.wait());
    EXPECT_EQ(dropped.wait()->error, CallError::invalidMessage);
    roundTrip(*c, "echo");
    EXPECT_EQ(twice.count(), 1);
    EXPECT_EQ(dropped.count(), 1);
}

// Keeps the reply of every call, to be sent later.
class Holder final : public ExportedObject {
public:
    void handle(const std::string&, const PlistValue::Array&, Reply reply) override {
        std::lock_guard lock(m_);
        replies_.push_back(std::move(reply));
        cv_.notify_all();
    }
    // The reply of the n-th call (from 0), once it came.
    std::optional<Reply> reply(std::size_t n) {
        std::unique_lock lock(m_);
        if (!cv_.wait_for(lock, 10s, [&] { return replies_.size() > n; })) return std::nullopt;
        return replies_[n];
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Reply> replies_;
};

TEST_F(XPCConnectionTest, AReplySaysWhetherItReachedTheCaller) {
    auto holder = std::make_shared<Holder>();
    listen(holder);
    auto c = client();
    Outcome<CallOutcome> out;
    call(*c, "hold", {}, out);
    auto reply = holder->reply(0);
    ASSERT_TRUE(reply);
    EXPECT_TRUE((*reply)(PlistValue("now")));
    ASSERT_TRUE(out.wait());
    EXPECT_FALSE((*reply)(PlistValue("again"))) << "only the first reply is sent";

    // The caller has gone: a reply sent afterwards reaches nobody, and says so.
    auto gone = client();
    Outcome<CallOutcome> never;
    call(*gone, "hold", {}, never);
    auto late = holder->reply(1);
    ASSERT_TRUE(late);
    gone->invalidate();
    ASSERT_TRUE(never.wait());
    EXPECT_TRUE(never.wait()->error);
    ASSERT_TRUE(eventsOf(server(1))->invalidatedOnce.wait());
    EXPECT_FALSE((*late)(PlistValue("late")));
}

TEST_F(XPCConnectionTest, ACallWithoutExportedObjectOrWithAnUnsendableValueEndsInError) {
    listen(nullptr);
    auto c = client();
    EXPECT_EQ(roundTrip(*c, "echo").error, CallError::invalidMessage);
    PlistValue deep = PlistValue::Array{};
    for (int i = 0; i < wire::kMaxDepth + 1; ++i) deep = PlistValue::Array{deep};
    EXPECT_EQ(roundTrip(*c, "echo", {deep}).error, CallError::invalidMessage);
}

TEST_F(XPCConnectionTest, ATimedOutCallEndsOnceAndItsLateReplyIsDropped) {
    listen(object_);
    auto scheduler = std::make_shared<HandScheduler>();
    auto c = client({.timeoutScheduler = scheduler});
    Outcome<CallOutcome> held;
    call(*c, "hold", {}, held, std::chrono::seconds(15));
    ASSERT_TRUE(object_->waitHeld(1));
    EXPECT_EQ(held.count(), 0);
    EXPECT_EQ(scheduler->fireAll(), 1);
    ASSERT_TRUE(held.wait());
    EXPECT_EQ(held.wait()->error, CallError::timedOut);

    object_->release(PlistValue("late"));
    // Replies arrive in order: once this one is in, the late one has been read and dropped.
    EXPECT_EQ(roundTrip(*c, "echo", {PlistValue("next")}).reply, PlistValue("next"));
    EXPECT_EQ(held.count(), 1);
    EXPECT_FALSE(held.wait()->reply);

    // A reply in time cancels its timer.
    Outcome<CallOutcome> quick;
    call(*c, "echo", {PlistValue(1)}, quick, std::chrono::seconds(15));
    ASSERT_TRUE(quick.wait());
    EXPECT_EQ(scheduler->fireAll(), 0);
    EXPECT_EQ(quick.count(), 1);
}

TEST_F(XPCConnectionTest, TheConnectionsOwnClockEndsCallsPastTheirTimeOut) {
    listen(object_);
    auto c = client();
    Outcome<CallOutcome> held;
    call(*c, "hold", {}, held, std::chrono::seconds(0));
    ASSERT_TRUE(held.wait());
    EXPECT_EQ(held.wait()->error, CallError::timedOut);
    ASSERT_TRUE(object_->waitHeld(1));
    object_->release(PlistValue("late"));
    EXPECT_TRUE(roundTrip(*c, "echo").reply);
    EXPECT_EQ(held.count(), 1);
}

TEST_F(XPCConnectionTest, InvalidationEndsPendingCallsAndRunsItsHandlerOnce) {
    listen(object_);
    auto c = client();
    Outcome<CallOutcome> held;
    call(*c, "hold", {}, held);
    ASSERT_TRUE(object_->waitHeld(1));
    c->invalidate();
    c->invalidate();
    ASSERT_TRUE(held.wait());
    EXPECT_EQ(held.wait()->error, CallError::connectionInvalid);
    EXPECT_EQ(roundTrip(*c, "echo").error, CallError::connectionInvalid);
    auto events = eventsOf(c);
    ASSERT_TRUE(events->invalidatedOnce.wait());
    EXPECT_EQ(events->interrupted.load(), 0);
    // The server side ends too once its client has gone.
    ASSERT_TRUE(eventsOf(server(0))->invalidatedOnce.wait());
    object_->release(PlistValue("nobody listens"));
}

TEST_F(XPCConnectionTest, APeerThatGoesAwayInterruptsAndTheNextCallReconnects) {
    listen(object_);
    auto c = client();
    Outcome<CallOutcome> held;
    call(*c, "hold", {}, held);
    ASSERT_TRUE(object_->waitHeld(1));
    server(0)->invalidate();  // the service drops this client
    ASSERT_TRUE(held.wait());
    EXPECT_EQ(held.wait()->error, CallError::connectionInterrupted);
    auto events = eventsOf(c);
    ASSERT_TRUE(events->interruptedOnce.wait());
    EXPECT_EQ(events->invalidated.load(), 0);

    EXPECT_EQ(roundTrip(*c, "echo", {PlistValue("again")}).reply, PlistValue("again"));
    EXPECT_NE(server(1), nullptr);

    // With the service gone for good, the next call ends the connection.
    listener_->invalidate();
    server(1)->invalidate();
    ASSERT_TRUE(eventsOf(server(1))->invalidatedOnce.wait());
    EXPECT_TRUE(events->interrupted.load() >= 1);
    auto r = roundTrip(*c, "echo");
    EXPECT_TRUE(r.error == CallError::connectionInterrupted || r.error == CallError::connectionInvalid);
    if (r.error == CallError::connectionInterrupted) {
        EXPECT_EQ(roundTrip(*c, "echo").error, CallError::connectionInvalid);
    }
    EXPECT_TRUE(events->invalidatedOnce.wait());
    object_->release(PlistValue());
}

TEST_F(XPCConnectionTest, AnUnreachableServiceInvalidatesTheConnection) {
    auto c = client();
    EXPECT_EQ(roundTrip(*c, "echo").error, CallError::connectionInvalid);
    EXPECT_TRUE(eventsOf(c)->invalidatedOnce.wait());
}

TEST_F(XPCConnectionTest, EachConnectionHasItsOwnSerialQueue) {
    auto gate = std::make_shared<BlockingObject>();
    listen(gate);
    auto a = client(), b = client();
    Outcome<CallOutcome> blocked, behind;
    call(*a, "block", {}, blocked);
    ASSERT_TRUE(gate->entered.wait());
    call(*a, "echo", {PlistValue("behind")}, behind);
    // Another connection is served while the first one's queue is busy.
    EXPECT_EQ(roundTrip(*b, "echo", {PlistValue("b")}).reply, PlistValue("b"));
    EXPECT_EQ(behind.count(), 0);
    gate->open();
    EXPECT_EQ(blocked.wait()->reply, PlistValue("block"));
    EXPECT_EQ(behind.wait()->reply, PlistValue("behind"));
}

TEST_F(XPCConnectionTest, AGarbageFrameClosesOnlyItsOwnConnection) {
    listen(object_);
    auto good = client();
    ASSERT_TRUE(roundTrip(*good, "echo").reply);

    const std::string valid = *wire::encodeReply(1, PlistValue(1));
    // Large frames are read into their message as they come: garbage there, and a frame cut
    // short by a client that stops sending, end the connection too.
    const std::string large = *wire::encodeReply(1, PlistValue(std::string(300 * 1024, 'x')));
    std::string largeGarbage = large;
    largeGarbage[wire::kFrameHeaderSize + 2] = '\x63';
    struct Case {
        std::string name, bytes;
        bool thenStops = false;  // the client stops sending (shuts its side) after these bytes
    };
    const std::vector<Case> garbage = {
        {"noise", std::string("\x07\x00\x00\x00" "garbage", 11)},
        {"announced 4 GiB", std::string("\xFF\xFF\xFF\xFF", 4) + "x"},
        {"unknown value tag", std::string("\x03\x00\x00\x00\x02\x01\x63", 7)},
        {"trailing byte", valid.substr(0, 4).replace(0, 1, 1, static_cast<char>(valid[0] + 1)) + valid.substr(4) + "!"},
        {"large frame, unknown value tag", largeGarbage},
        {"large frame cut short", large.substr(0, 200 * 1024), true},
    };
    for (const auto& [name, bytes, thenStops] : garbage) {
        const int fd = rawClient();
        ASSERT_GE(fd, 0) << name;
        char sink[64];
        // The service may close before all of it went: a large frame is refused as soon as
        // its garbage shows.
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (thenStops) ::shutdown(fd, SHUT_WR);
        // The service closes this socket: reading ends.
        ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << name;
        ::close(fd);
        // The other connection and new ones are still served.
        EXPECT_EQ(roundTrip(*good, "echo", {PlistValue(name)}).reply, PlistValue(name));
        auto fresh = client();
        EXPECT_TRUE(roundTrip(*fresh, "echo").reply) << name;
    }
    EXPECT_EQ(eventsOf(good)->interrupted.load(), 0);
}

TEST_F(XPCConnectionTest, ARefusedClientIsInvalidatedNotInterrupted) {
    listen(object_, std::nullopt, /*accept=*/false);
    auto c = client();
    EXPECT_EQ(roundTrip(*c, "echo").error, CallError::peerRefused);
    auto events = eventsOf(c);
    EXPECT_TRUE(events->invalidatedOnce.wait());
    EXPECT_EQ(events->interrupted.load(), 0);
}

TEST_F(XPCConnectionTest, ARequirementRefusesAPeerOutsideAnyBundleOnEitherSide) {
    // Server side: this test program is recorded by no bundle.
    listen(object_, requirementText("fr.quorrin.app"));
    auto c = client();
    EXPECT_EQ(roundTrip(*c, "echo").error, CallError::peerRefused);
    listener_->invalidate();

    // A requirement that does not compile refuses, even when the delegate goes on.
    listen(object_, "identifier \"fr.quorrin.app and anchor apple generic");
    auto d = client();
    EXPECT_EQ(roundTrip(*d, "echo").error, CallError::peerRefused);
    listener_->invalidate();

    // Client side: the service is this program, which no bundle records.
    listen(object_);
    auto e = client({}, requirementText("QuorrinDaemon"));
    EXPECT_EQ(roundTrip(*e, "echo").error, CallError::peerRefused);
    auto f = client({}, "identifier \"x\" and");
    EXPECT_EQ(roundTrip(*f, "echo").error, CallError::peerRefused);
    EXPECT_FALSE(Connection::create(kInProcessService)->setCodeSigningRequirement("identifier \"x\" and"));

    // Set once the service has answered: the next call is refused.
    auto g = client();
    ASSERT_TRUE(roundTrip(*g, "echo").reply);
    EXPECT_TRUE(g->setCodeSigningRequirement(requirementText("QuorrinDaemon")));
    EXPECT_EQ(roundTrip(*g, "echo").error, CallError::peerRefused);
    EXPECT_TRUE(eventsOf(g)->invalidatedOnce.wait());
    EXPECT_EQ(object_->handled.load(), 1);  // only g's first call got through
}

TEST_F(XPCConnectionTest, LargeValuesCrossWhole) {
    listen(object_);
    auto c = client();
    PlistValue::Data data(8 * 1024 * 1024);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    auto r = roundTrip(*c, "echo", {PlistValue(data)});
    ASSERT_TRUE(r.reply);
    EXPECT_EQ(*r.reply->data(), data);
}

// Both ends call each other with values larger than a socket buffer, each next call sent
// from the previous call's reply callback: neither side may stop reading while it writes.
TEST_F(XPCConnectionTest, LargeCallsChainedFromReplyCallbacksInBothDirectionsComplete) {
    listen(object_);
    auto c = client();
    c->setExportedObject(std::make_shared<TestObject>());
    ASSERT_TRUE(roundTrip(*c, "echo").reply);  // the service side now exists
    auto s = server(0);
    const PlistValue big(PlistValue::Data(3 * 1024 * 1024, 0x5A));

    struct Chain {
        Chain(std::shared_ptr<Connection> c, PlistValue v) : on(std::move(c)), value(std::move(v)) {}
        std::shared_ptr<Connection> on;
        PlistValue value;
        std::atomic<int> left{4};
        Outcome<bool> done;
        void next() {
            on->send(
                "echo", {value},
                [this](const PlistValue& v) {
                    if (v != value) {
                        done.set(false);
                    } else if (--left == 0) {
                        done.set(true);
                    } else {
                        next();
                    }
                },
                [this](CallError) { done.set(false); });
        }
    };
    Chain fromClient{c, big}, fromService{s, big};
    fromClient.next();
    fromService.next();
    EXPECT_EQ(fromClient.done.wait(std::chrono::seconds(60)), true);
    EXPECT_EQ(fromService.done.wait(std::chrono::seconds(60)), true);
}

// Sends each argument back as it was received (its bytes, not a value built again).
class ViewEcho final : public ExportedObject {
public:
    void handle(const std::string&, const PlistValue::Array&, Reply reply) override { reply(PlistValue()); }
    void handleView(const std::string&, const wire::ValueView& arguments, Reply reply) override {
        reply(*arguments.begin());
    }
};

// A request is handled on the reader when the queue is idle. Its reply here is larger than the
// socket takes and the client reads nothing for a while: the reader must go on reading (the
// client's next requests go through), and every reply must come whole and in order.
TEST_F(XPCConnectionTest, AReplyTheSocketCannotTakeNeverStopsTheReader) {
    listen(std::make_shared<ViewEcho>());
    const int fd = rawClient();
    ASSERT_GE(fd, 0);
    PlistValue::Data large(8 * 1024 * 1024);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + 3);
    std::vector<PlistValue> sent{PlistValue(large)};
    for (int i = 0; i < 200; ++i) sent.emplace_back(std::string(1000, static_cast<char>('a' + i % 26)));
    // More than a socket buffer holds after the large reply (each send is a buffer of its
    // own), yet fewer requests than the service queues: these sends would stop (and time out)
    // if the service had stopped reading.
    for (std::size_t id = 0; id < sent.size(); ++id) {
        const std::string frame = *wire::encodeRequest(id + 1, "echo", {sent[id]});
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size())) << id;
    }
    for (std::size_t id = 0; id < sent.size(); ++id) {
        std::uint8_t header[wire::kFrameHeaderSize];
        ASSERT_EQ(::recv(fd, header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header)) << id;
        std::vector<std::uint8_t> body(wire::frameBodyLength(header));
        ASSERT_EQ(::recv(fd, body.data(), body.size(), MSG_WAITALL), static_cast<ssize_t>(body.size())) << id;
        auto reply = wire::DecodedMessage::decode(std::move(body));
        ASSERT_TRUE(reply) << id << ": " << reply.error();
        ASSERT_EQ(reply->kind, wire::MessageKind::reply);
        ASSERT_EQ(reply->callId, id + 1);
        ASSERT_EQ(reply->value().toValue(), sent[id]) << id;
    }
    ::close(fd);
}

// A client that sends requests without ever reading the answers: past a bounded queue the
// service stops reading it (the client's own writes wait), and serves everyone else meanwhile.
TEST_F(XPCConnectionTest, AClientThatNeverReadsIsNoLongerReadOnceItsRequestsPileUp) {
    listen(std::make_shared<ViewEcho>());
    const int fd = rawClient();
    ASSERT_GE(fd, 0);
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::string frame = *wire::encodeRequest(1, "echo", {PlistValue(PlistValue::Data(1024 * 1024, 0x42))});
    std::size_t sentBytes = 0;
    bool stopped = false;
    while (!stopped && sentBytes < 512u * 1024 * 1024) {
        const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n > 0) sentBytes += static_cast<std::size_t>(n);
        stopped = n != static_cast<ssize_t>(frame.size());
    }
    EXPECT_TRUE(stopped) << sentBytes << " bytes were read without an answer being read";
    EXPECT_LT(sentBytes, 256u * 1024 * 1024);
    auto other = client();
    EXPECT_EQ(roundTrip(*other, "echo", {PlistValue("served")}).reply, PlistValue("served"));
    ::close(fd);
}

TEST_F(XPCConnectionTest, OneListenerPerServiceAndAStaleSocketIsReplaced) {
    listen(object_);
    auto second = Listener::create(kInProcessService);
    EXPECT_FALSE(second->resume());
    listener_->invalidate();
    EXPECT_FALSE(std::filesystem::exists(socketPath(kInProcessService, {})));

    // A socket file left by a listener that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath(kInProcessService, {});
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    listen(object_);
    auto c = client();
    EXPECT_TRUE(roundTrip(*c, "echo").reply);
}

}  // namespace
}  // namespace quorrin::xpc
