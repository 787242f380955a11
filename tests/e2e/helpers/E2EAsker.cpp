// The app's own answer path for the end-to-end tests: the app's ProtectionAsker with its live
// environment (the daemon's client, the user's "protection.json", the main thread), and a
// user who answers from a plan instead of the panel. The owner check of "always" is passed
// as by an owner who types the right password (the password check itself is tested on its
// own); everything after it — what the asker sends, what it writes in the settings file — is
// the app's.
//   e2e_asker <zone>=<answer>…   the first question in each listed zone (its folder as the
//                                question names it) gets that answer, every other question
//                                "refuse"; "always+<seconds>": the owner takes that long to
//                                type the password (the app keeps the question open
//                                meanwhile, as it does while the panel's prompt is open). Lines: "question <id> <zone> <operation>:<path>…"
//                                when one comes in, "answered <id> <answer>" once the asker
//                                is done with it (the settings file written for a lasting
//                                answer).
#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/Services/ProtectionAsker.hpp"

using namespace quorrin;

namespace {

class OwnerWhoConfirms final : public OwnerAuthenticator {
public:
    // How long the next check takes (the password being typed).
    int typingSeconds = 0;

    Withdraw evaluate(const std::string&, Reply reply) override {
        if (typingSeconds <= 0) {
            reply(true);
            return [](const std::string&) {};
        }
        auto pending = std::make_shared<Reply>(std::move(reply));
        QTimer::singleShot(typingSeconds * 1000, [pending] {
            if (auto r = std::exchange(*pending, nullptr)) r(true);
        });
        return [pending](const std::string&) {
            if (auto r = std::exchange(*pending, nullptr)) r(false);
        };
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
    struct Planned {
        ESAnswer answer;
        int typingSeconds = 0;
    };
    std::map<std::string, Planned> plan;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.rfind('=');
        std::string word = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
        int typing = 0;
        if (word.starts_with("always+")) {
            typing = std::atoi(word.c_str() + 7);
            word = "always";
        }
        auto answer = esAnswerFrom(word);
        if (eq == std::string::npos || !answer || typing < 0) {
            std::fprintf(stderr, "usage: %s <zone>=<once|hour|always|always+<seconds>|refuse>…\n", argv[0]);
            return 2;
        }
        plan[arg.substr(0, eq)] = Planned{*answer, typing};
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
            owner.typingSeconds = 0;
            if (auto planned = plan.find(question.zone);
                planned != plan.end() && answeredZones.insert(question.zone).second) {
                answer = planned->second.answer;
                owner.typingSeconds = planned->second.typingSeconds;
            }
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
