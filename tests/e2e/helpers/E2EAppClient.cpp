// Stands in for the app in the end-to-end tests: calls the daemon over its socket, as the
// bundle that holds it records it as the app ("fr.quorrin.app").
//   e2e_app_client ping                       -> "ping <daemon pid>"
//   e2e_app_client protection                 -> "protection linked <yes|no> applied <yes|no|unknown>
//                                                zones <n> daemon <pid>": what the daemon's ping
//                                                says of the root program (its link, and the
//                                                rules it answered it applied), and which daemon
//                                                said it
//   e2e_app_client interruption               -> "interrupted <seconds since 1970>" while the
//                                                daemon says Protection is interrupted, else
//                                                "interrupted no"
//   e2e_app_client question <seconds> [answer [file]] -> "question <id> <tool> <path>", then
//                                                with an answer "answered true|false"; without
//                                                one it stays, as an app whose user has not
//                                                answered yet, until the seconds run out;
//                                                "none" when no question came in time. With a
//                                                file, the user answers once the file exists
//                                                (the test makes it when it wants the answer)
//   e2e_app_client questions <seconds> <answer> -> polls as the app does, answering every
//                                                question that comes, for that long: a
//                                                "question …" and an "answered …" line each
//   e2e_app_client answers <seconds> <answer>…  -> the same, the first question answered with
//                                                the first answer, and so on, the last one
//                                                answering the rest; each question's line
//                                                ends with " items" and its listed
//                                                "<operation>:<path>", then "+<n>" when more
// Any failure of a call prints "error <what>" and exits with 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "Shared/Core/QuorrinDaemonXPCProtocol.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"

using namespace quorrin;

namespace {

template <typename Result, typename Send>
std::optional<Result> call(Send&& send) {
    auto connection = xpc::Connection::create(kQuorrinDaemonMachServiceName);
    if (!XPCSecurity::apply(XPCSecurity::daemonRequirement(), connection)) return std::nullopt;
    connection->resume();
    auto done = std::make_shared<std::promise<std::optional<Result>>>();
    QuorrinDaemonXPCProxy proxy(connection, [done](QuorrinDaemonXPCProxy::Failure) { done->set_value(std::nullopt); },
                                std::chrono::seconds(40));
    send(proxy, [done](Result r) { done->set_value(std::move(r)); });
    auto result = done->get_future().get();
    connection->invalidate();
    return result;
}

int fail(const char* what) {
    std::printf("error %s\n", what);
    std::fflush(stdout);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "ping") {
        auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.pingWithReply(r); });
        if (!reply || !reply->count("pid")) return fail("ping");
        std::printf("ping %lld\n", static_cast<long long>(reply->at("pid").int64().value_or(0)));
        return 0;
    }
    if (command == "protection") {
        auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.pingWithReply(r); });
        if (!reply) return fail("ping");
        const PlistValue whole(*reply);
        const auto yesNo = [](std::optional<bool> b) { return !b ? "unknown" : *b ? "yes" : "no"; };
        std::printf("protection linked %s applied %s zones %lld daemon %lld\n",
                    yesNo(whole.booleanFor("esLinked").value_or(false)), yesNo(whole.booleanFor("protApplied")),
                    static_cast<long long>(whole.int64For("protZones").value_or(0)),
                    static_cast<long long>(whole.int64For("pid").value_or(0)));
        return 0;
    }
    if (command == "interruption") {
        auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.pingWithReply(r); });
        if (!reply) return fail("ping");
        if (const auto since = PlistValue(*reply).numberFor("protInterruptedSince"))
            std::printf("interrupted %.3f\n", *since);
        else
            std::printf("interrupted no\n");
        return 0;
    }
    if (command == "question" && argc >= 3) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
        std::optional<ESQuestion> question;
        std::printf("polling\n");
        std::fflush(stdout);
        while (!question && std::chrono::steady_clock::now() < until) {
            auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.nextProtectionQuestionWithReply(r); });
            if (!reply) return fail("nextProtectionQuestionWithReply:");
            question = ESQuestion::fromPollReply(PlistValue(*reply));
        }
        if (!question) {
            std::printf("none\n");
            return 1;
        }
        std::printf("question %lld %s %s\n", static_cast<long long>(question->id), question->tool.c_str(),
                    question->path.c_str());
        std::fflush(stdout);
        if (argc >= 5) {
            while (::access(argv[4], F_OK) != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (argc >= 4) {
            auto answered = call<bool>([&](auto& p, auto r) { p.answerProtectionQuestion(question->id, argv[3], r); });
            if (!answered) return fail("answerProtectionQuestion:answer:reply:");
            std::printf("answered %s\n", *answered ? "true" : "false");
        } else {
            std::this_thread::sleep_until(until);
        }
        return 0;
    }
    if (command == "questions" && argc >= 4) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
        std::printf("polling\n");
        std::fflush(stdout);
        while (std::chrono::steady_clock::now() < until) {
            auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.nextProtectionQuestionWithReply(r); });
            if (!reply) return fail("nextProtectionQuestionWithReply:");
            auto question = ESQuestion::fromPollReply(PlistValue(*reply));
            if (!question) continue;
            std::printf("question %lld %s %s\n", static_cast<long long>(question->id), question->tool.c_str(),
                        question->path.c_str());
            std::fflush(stdout);
            auto answered = call<bool>([&](auto& p, auto r) { p.answerProtectionQuestion(question->id, argv[3], r); });
            if (!answered) return fail("answerProtectionQuestion:answer:reply:");
            std::printf("answered %s\n", *answered ? "true" : "false");
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "answers" && argc >= 4) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
        std::printf("polling\n");
        std::fflush(stdout);
        int next = 3;
        while (std::chrono::steady_clock::now() < until) {
            auto reply = call<PlistValue::Dictionary>([](auto& p, auto r) { p.nextProtectionQuestionWithReply(r); });
            if (!reply) return fail("nextProtectionQuestionWithReply:");
            auto question = ESQuestion::fromPollReply(PlistValue(*reply));
            if (!question) continue;
            std::string items;
            for (const auto& item : question->items) items += " " + std::string(rawValue(item.operation)) + ":" + item.path;
            if (question->moreItems > 0) items += " +" + std::to_string(question->moreItems);
            std::printf("question %lld %s %s items%s\n", static_cast<long long>(question->id), question->tool.c_str(),
                        question->path.c_str(), items.c_str());
            std::fflush(stdout);
            const char* answer = argv[next];
            if (next + 1 < argc) ++next;
            auto answered = call<bool>([&](auto& p, auto r) { p.answerProtectionQuestion(question->id, answer, r); });
            if (!answered) return fail("answerProtectionQuestion:answer:reply:");
            std::printf("answered %s %s\n", answer, *answered ? "true" : "false");
            std::fflush(stdout);
        }
        return 0;
    }
    std::fprintf(stderr, "usage: %s ping | question <seconds> [answer [file]] | questions <seconds> <answer> | answers <seconds> <answer>…\n", argv[0]);
    return 2;
}
