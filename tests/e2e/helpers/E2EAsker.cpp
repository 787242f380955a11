// The app's own answer path for the end-to-end tests: the app's ProtectionAsker with its live
// environment (the daemon's client, the user's "protection.json", the main thread), and a
// user who answers from a plan instead of the panel. The owner check of "always" is passed
// as by an owner who types the right password (the password check itself is tested on its
// own); everything after it — what the asker sends, what it writes in the settings file — is
// the app's.
//   e2e_asker <zone>=<answer>…   the first question in each listed zone (its folder as the
//                                question names it) gets that answer, every other question
//                                "refuse". Lines: "question <id> <zone> <operation>:<path>…"
//                                when one comes in, "answered <id> <answer>" once the asker
//                                is done with it (the settings file written for a lasting
//                                answer).
#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/Services/ProtectionAsker.hpp"

using namespace quorrin;

namespace {

class OwnerWhoConfirms final : public OwnerAuthenticator {
public:
    Withdraw evaluate(const std::string&, Reply reply) override {
        reply(true);
        return [](const std::string&) {};
    }
};

class NoPanel final : public ProtectionQuestionPanelHost {
public:
    void show() override {}
    void hide() override {}
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::map<std::string, ESAnswer> plan;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.rfind('=');
        auto answer = eq == std::string::npos ? std::nullopt : esAnswerFrom(arg.substr(eq + 1));
        if (!answer) {
            std::fprintf(stderr, "usage: %s <zone>=<once|hour|always|refuse>…\n", argv[0]);
            return 2;
        }
        plan[arg.substr(0, eq)] = *answer;
    }

    OwnerWhoConfirms owner;
    auto environment = ProtectionAsker::Environment::live();
    environment.authenticator = &owner;
    environment.makePanel = [](ProtectionAsker&) { return std::make_unique<NoPanel>(); };
    ProtectionAsker asker(std::move(environment));

    std::set<std::int64_t> seen;
    std::set<std::string> answeredZones;
    QObject::connect(&asker, &ProtectionAsker::questionsChanged, [&] {
        for (const ESQuestion& question : asker.questions()) {
            if (!seen.insert(question.id).second) continue;
            std::string line = "question " + std::to_string(question.id) + " " + question.zone;
            for (const auto& item : question.shownItems())
                line += " " + std::string(rawValue(item.operation)) + ":" + item.path;
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            ESAnswer answer = ESAnswer::refuse;
            if (auto planned = plan.find(question.zone);
                planned != plan.end() && answeredZones.insert(question.zone).second)
                answer = planned->second;
            const std::int64_t id = question.id;
            asker.answer(answer, id, [id, answer] {
                std::printf("answered %lld %s\n", static_cast<long long>(id), std::string(rawValue(answer)).c_str());
                std::fflush(stdout);
            });
        }
    });
    asker.start();
    std::printf("polling\n");
    std::fflush(stdout);
    return app.exec();
}
