// The in-memory Endpoint Security source: selection as the kernel does it, and the rules of
// answers and message lifetime.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/core/SerialQueue.hpp"
#include "extension/Kernel/InMemoryBackend.hpp"

namespace quorrin::es {
namespace {

Message openOf(const std::string& path, pid_t pid = 10, std::uint64_t version = 1) {
    Message m;
    m.type = EventType::authOpen;
    m.process.token = AuditToken{501, 501, pid, version};
    m.event.file = File{path, 501};
    m.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    return m;
}

struct Recorder {
    std::vector<MessagePtr> seen;
    std::shared_ptr<Client> client;
    bool retain = false;
};

std::shared_ptr<Client> open(Backend& backend, Recorder& r) {
    auto created = Client::create(backend, [&r](Client& c, const MessagePtr& m) {
        r.seen.push_back(m);
        if (r.retain) c.retainMessage(*m);
    });
    EXPECT_EQ(created.result, NewClientResult::success);
    r.client = created.client;
    return created.client;
}

TEST(InMemoryBackend, SelectsLikeTheKernel) {
    auto backend = InMemoryBackend::make({});
    Recorder r;
    auto client = open(*backend, r);
    EXPECT_EQ(backend->deliver(openOf("/a/x")), 0u);  // not subscribed
    ASSERT_TRUE(client->subscribe({EventType::authOpen}));
    EXPECT_NE(backend->deliver(openOf("/a/x")), 0u);  // not inverted: everything
    ASSERT_TRUE(client->invertTargetPathMuting());
    EXPECT_EQ(backend->deliver(openOf("/a/x")), 0u);  // inverted: nothing selected yet
    ASSERT_TRUE(client->mutePath("/data/proj", MutePathType::targetPrefix));
    ASSERT_TRUE(client->mutePath("/data/lit", MutePathType::targetLiteral));
    struct Case {
        std::string path;
        bool selected;
    };
    for (const auto& c : std::vector<Case>{{"/data/proj", true},
                                           {"/data/proj/x", true},
                                           {"/data/project2/x", true},  // a plain prefix
                                           {"/data/lit", true},
                                           {"/data/lit/x", false},
                                           {"/data/other", false}}) {
        EXPECT_EQ(backend->deliver(openOf(c.path)) != 0, c.selected) << c.path;
    }
    ASSERT_TRUE(client->muteProcess(AuditToken{501, 501, 10, 1}));
    EXPECT_EQ(backend->deliver(openOf("/data/proj/x", 10, 1)), 0u);
    EXPECT_NE(backend->deliver(openOf("/data/proj/x", 10, 2)), 0u);  // another process with that pid
    ASSERT_TRUE(client->unmuteAllTargetPaths());
    EXPECT_EQ(backend->deliver(openOf("/data/proj/x", 11)), 0u);
}

TEST(InMemoryBackend, AnswersAndLifetimesAreChecked) {
    auto backend = InMemoryBackend::make({});
    Recorder r;
    auto client = open(*backend, r);
    client->subscribe({EventType::authOpen, EventType::authUnlink, EventType::notifyClose});

    // Not retained: valid only while the handler runs.
    backend->deliver(openOf("/x"));
    EXPECT_EQ(client->respond(*r.seen.back(), Answer::of(AnswerReason::notConcerned)), RespondResult::errNotFound);
    EXPECT_EQ(backend->misuseCount(), 1u);

    r.retain = true;
    backend->deliver(openOf("/x"));
    const auto& open = *r.seen.back();
    EXPECT_EQ(backend->retainedCount(), 1u);
    EXPECT_EQ(client->respond(open, Answer::of(AnswerReason::refusedByRules)), RespondResult::success);
    EXPECT_EQ(client->respond(open, Answer::of(AnswerReason::refusedByRules)), RespondResult::errDuplicateResponse);
    client->releaseMessage(open);
    EXPECT_EQ(backend->retainedCount(), 0u);
    client->releaseMessage(open);
    EXPECT_EQ(backend->misuseCount(), 2u);
    auto a = backend->answerFor(open.id);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->allow);
    EXPECT_EQ(a->flags, 0u);

    Message close;
    close.type = EventType::notifyClose;
    close.event.file = File{"/x", 0};
    backend->deliver(close);
    EXPECT_EQ(client->respond(*r.seen.back(), Answer::of(AnswerReason::notConcerned)), RespondResult::errEventType);
    client->releaseMessage(*r.seen.back());

    // A deleted client receives nothing more, but what it retained can still be released.
    Message unlink = openOf("/y");
    unlink.type = EventType::authUnlink;
    backend->deliver(unlink);
    const auto held = r.seen.back();
    client->deleteClient();
    EXPECT_FALSE(backend->client(0).open);
    EXPECT_EQ(backend->deliver(openOf("/z")), 0u);
    EXPECT_EQ(client->respond(*held, Answer::of(AnswerReason::notConcerned)), RespondResult::errInvalidArgument);
    client->releaseMessage(*held);
    EXPECT_EQ(backend->retainedCount(), 0u);
    EXPECT_EQ(backend->misuseCount(), 2u);
}

TEST(InMemoryBackend, FailuresAreInjectedByCreationOrder) {
    auto backend = InMemoryBackend::make({});
    backend->setOpenResult(1, NewClientResult::errNotPrivileged);
    backend->setSubscribeFails(2);
    Recorder a, b, c;
    open(*backend, a);
    auto second = Client::create(*backend, [](Client&, const MessagePtr&) {});
    EXPECT_EQ(second.result, NewClientResult::errNotPrivileged);
    EXPECT_FALSE(second.client);
    open(*backend, c);
    EXPECT_FALSE(c.client->subscribe({EventType::authOpen}));
    EXPECT_EQ(backend->clientCount(), 3u);
    EXPECT_EQ(UnsupportedBackend().open({}).error(), NewClientResult::errNotSupported);
}

TEST(InMemoryBackend, HandlersRunOnTheClientsSerialQueue) {
    auto queue = std::make_shared<SerialQueue>("test.es");
    InMemoryBackend::Options o;
    o.makeQueue = [queue] { return queue; };
    auto backend = InMemoryBackend::make(o);
    std::vector<std::thread::id> threads;
    auto created = Client::create(*backend, [&](Client&, const MessagePtr&) { threads.push_back(std::this_thread::get_id()); });
    created.client->subscribe({EventType::authOpen});
    for (int i = 0; i < 10; ++i) backend->deliver(openOf("/x"));
    std::promise<void> ran;
    queue->async([&ran] { ran.set_value(); });
    ran.get_future().wait();
    ASSERT_EQ(threads.size(), 10u);
    for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
    created.client->deleteClient();
}

}  // namespace
}  // namespace quorrin::es
