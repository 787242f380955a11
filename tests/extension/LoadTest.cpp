// Many authorisation messages from many threads, with questions open, answered and left
// to close: every message is answered once, before its deadline, and released.
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "ExtensionHarness.hpp"
#include "platform/core/SerialQueue.hpp"

namespace quorrin::test {
namespace {

using es::EventType;

TEST(ExtensionLoad, EveryAuthorisationIsAnsweredBeforeItsDeadline) {
    std::mutex queuesLock;
    std::vector<std::shared_ptr<SerialQueue>> queues;
    Harness h({}, [&] {
        auto q = std::make_shared<SerialQueue>("test.es.client");
        std::lock_guard g(queuesLock);
        queues.push_back(q);
        return q;
    });
    ASSERT_TRUE(h.start());
    auto drain = [&] {
        std::vector<std::shared_ptr<SerialQueue>> copy;
        {
            std::lock_guard g(queuesLock);
            copy = queues;
        }
        for (auto& q : copy) {
            std::promise<void> ran;
            q->async([&ran] { ran.set_value(); });
            ran.get_future().wait();
        }
    };

    const std::vector<std::uint32_t> users = {501, 502, 503, 504};
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"/usr/local/bin/codex", {"codex"}},
        {"/usr/local/bin/claude", {"claude"}},
        {"/usr/local/bin/gemini", {"gemini"}},
        {"/usr/local/bin/ollama", {"ollama"}},
    };
    // Every user protects a folder in Ask mode and runs each tool twice.
    for (std::uint32_t u : users) {
        ASSERT_TRUE(setRules(h, u, {.paths = {"/Users/u" + std::to_string(u) + "/Secret"}, .ask = true}));
        for (std::size_t t = 0; t < tools.size(); ++t)
            for (int copy = 0; copy < 2; ++copy)
                h.exec(static_cast<pid_t>(u * 100 + t * 2 + copy), u, tools[t].first, tools[t].second);
    }
    drain();

    // Each user's daemon keeps one poll waiting; questions go to an answering thread.
    std::mutex questionsLock;
    std::vector<std::pair<std::uint32_t, std::int64_t>> questions;
    std::atomic<int> asked{0};
    std::function<void(std::uint32_t)> poll = [&](std::uint32_t u) {
        h.service(u)->nextQuestionWithReply([&, u](PlistValue::Dictionary d) {
            if (auto q = ESQuestion::fromPollReply(PlistValue(std::move(d)))) {
                ++asked;
                std::lock_guard g(questionsLock);
                questions.emplace_back(u, q->id);
            }
            poll(u);
        });
    };
    for (auto u : users) poll(u);

    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread answerer([&] {
        std::mt19937 rng(7);
        const std::vector<std::string> words = {"refuse", "once", "hour", "always", "Once"};
        while (!done) {
            std::vector<std::pair<std::uint32_t, std::int64_t>> batch;
            {
                std::lock_guard g(questionsLock);
                batch.swap(questions);
            }
            for (auto [u, id] : batch) {
                if (rng() % 3 == 0) continue;  // left to close by itself
                if (answer(h, u, id, words[rng() % words.size()])) ++answered;
            }
            std::this_thread::yield();
        }
    });

    constexpr int threads = 8, perThread = 1250, rounds = 25;
    std::mutex idsLock;
    std::vector<std::uint64_t> ids;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> deliverers;
        for (int t = 0; t < threads; ++t) {
            deliverers.emplace_back([&, t, round] {
                std::mt19937 rng(static_cast<unsigned>(round * 100 + t));
                std::vector<std::uint64_t> mine;
                for (int i = 0; i < perThread / rounds; ++i) {
                    const std::uint32_t u = users[rng() % users.size()];
                    const std::size_t tool = rng() % tools.size();
                    const pid_t pid = static_cast<pid_t>(u * 100 + tool * 2 + rng() % 2);
                    const std::string zone = "/Users/u" + std::to_string(u) + "/Secret";
                    // A sibling folder passes the kernel's prefix selection and is judged outside.
                    const bool inside = rng() % 8 != 0;
                    es::Message m;
                    m.process = process(pid, u, tools[tool].first);
                    m.deadline = h.in(2 + static_cast<double>(rng() % 3800) / 100.0);
                    const std::string path = (inside ? zone : zone + "Other") + "/f" +
                                             std::to_string(rng() % 50);
                    switch (rng() % 3) {
                        case 0:
                            m.type = EventType::authOpen;
                            m.event.file = file(path, u);
                            m.event.openFlags = es::openRead | (rng() % 4 ? es::openWrite : 0);
                            break;
                        case 1:
                            m.type = EventType::authUnlink;
                            m.event.file = file(path, u);
                            break;
                        default:
                            m.type = EventType::authRename;
                            m.event.file = file(path, u);
                            m.event.newPath = es::NewPath{file(zone, u), "renamed"};
                            break;
                    }
                    if (auto id = h.backend->deliver(std::move(m))) mine.push_back(id);
                }
                std::lock_guard g(idsLock);
                ids.insert(ids.end(), mine.begin(), mine.end());
            });
        }
        for (auto& d : deliverers) d.join();
        drain();
        h.advance(0.25);
    }
    // Whatever is still held closes by itself.
    for (int i = 0; i < 200; ++i) {
        drain();
        h.advance(0.25);
    }
    done = true;
    answerer.join();
    drain();

    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads * perThread));
    std::size_t missing = 0, late = 0;
    for (auto id : ids) {
        auto a = h.backend->answerFor(id);
        if (!a) {
            ++missing;
        } else if (a->late()) {
            ++late;
        }
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(late, 0u);
    EXPECT_EQ(h.backend->answers().size(), ids.size());
    EXPECT_EQ(h.backend->retainedCount(), 0u);
    EXPECT_EQ(h.backend->misuseCount(), 0u);
    EXPECT_GT(asked.load(), 0);
    EXPECT_GT(answered.load(), 0);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "no-answer-in-time"}}), 1u);
    EXPECT_FALSE(h.ext->asker->isHolding());
}

}  // namespace
}  // namespace quorrin::test
