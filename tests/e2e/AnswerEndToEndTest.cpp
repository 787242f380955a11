// End to end: what a user's answer to a Protection question lets an AI tool do afterwards,
// through every hand-over — the app's own answer code writes a lasting answer into
// "protection.json", the daemon makes rules of it, the root program judges by them. For
// each answer ("once", "Pendant 1 heure", "Toujours") to a question that showed one
// operation (read, write, removal, rename), a later run of the same tool tries each
// operation in the same zone: "once" covers nothing later; a lasting answer covers what the
// one table says (coverageOf): given to a read, reads; to a write, reads and writes; to a
// removal or a rename, everything.
// What is not covered is asked again (and refused here, a removal or rename put back).
#include <algorithm>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/core/PlistSerialization.hpp"
#include "Shared/EndpointSecurity/ESProtectionRules.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "tests/e2e/ProtectionFixture.hpp"

namespace quorrin::e2e {
namespace {

struct Row {
    ESOperation first;
    ESAnswer answer;
};

bool covered(const Row& row, ESOperation later) {
    if (row.answer == ESAnswer::once) return false;
    return covers(coverageOf(row.answer, bit(row.first)), later);
}

std::string name(ESOperation op) { return rawValue(op); }

class AnswerEndToEnd : public ProtectionEndToEnd {
protected:
    std::string zone(std::size_t row) const { return home_ + "/Z" + std::to_string(row); }
    std::string file(std::size_t row, const std::string& what) const { return zone(row) + "/" + what + ".txt"; }

    void makeFile(const std::string& path) {
        std::ofstream(path) << "secret";
        ::lchown(path.c_str(), uid_, gid_);
    }
    // The user's files as the root program protects them before a tool acts on them: it
    // keeps a link of each, which a refused removal is given back from. (It learns of a file
    // made in a protected folder a moment after it is made: one removed before then cannot
    // be given back, nor is its removal asked about.)
    bool kept(const std::vector<std::string>& paths) const {
        const auto links = keptLinks();
        return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
            struct stat st {};
            return ::stat(path.c_str(), &st) == 0 && links.contains(st.st_ino);
        });
    }

    // The user's lasting answer in the rules the root program keeps for the user (its own
    // state, written once the rules are in force).
    std::optional<ESProtectionRules> keptRules() const {
        const auto bytes = test::readFile(root_ + "/state/rules/user-" + std::to_string(uid_) + ".plist");
        if (bytes.empty()) return std::nullopt;
        auto value = PlistSerialization::parse(bytes);
        const PlistValue* kept = value ? value->find("rules") : nullptr;
        if (!kept) return std::nullopt;
        return ESProtectionRules::fromWire(*kept, 600);
    }
    std::optional<ESProtectionRules::Exception> keptException(const std::string& folder) const {
        const auto rules = keptRules();
        if (!rules) return std::nullopt;
        for (const auto& e : rules->exceptions())
            if (e.path == folder) return e;
        return std::nullopt;
    }

    // One step of the tool, done again while it is refused before anybody could be asked (the
    // app's poll had not reached the root program): the lines of the run that got a question.
    std::string firstStep(std::size_t row, ESOperation op, const std::string& path, Program& asker) {
        const std::string step = name(op) + ":" + path;
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (!fs::exists(path)) makeFile(path);
            if (!eventually([&] { return kept({path}); }, 20s)) return "(never kept)";
            auto tool = asUser({root_ + "/bin/claude", "--steps", step});
            auto result = tool->line(step + " ", std::chrono::seconds(kAnswerTime + 5));
            const bool asked = eventually([&] { return questionsFor(asker, zone(row)) > 0; }, 3s);
            if (asked) return result.value_or("(no line)");
            // Refused at once, and put back for a removal or a rename: try again.
            if (op == ESOperation::rename && fs::exists(path + ".renamed")) fs::rename(path + ".renamed", path);
        }
        return "(never asked)";
    }

    // The entry of "exceptions" the app wrote for the row's zone.
    std::optional<nlohmann::json> writtenException(std::size_t row) const {
        const auto root = nlohmann::json::parse(test::readFile(support_ + "/protection.json"), nullptr, false);
        if (!root.is_object() || !root.contains("exceptions") || !root["exceptions"].is_array()) return std::nullopt;
        for (const auto& e : root["exceptions"])
            if (e.is_object() && e.value("path", "") == "~/Z" + std::to_string(row)) return e;
        return std::nullopt;
    }

    static std::size_t questionsFor(const Program& asker, const std::string& folder) {
        const auto lines = asker.lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("question ") && l.find(" " + folder + " ") != std::string::npos;
        }));
    }
    static bool askedAbout(const Program& asker, const std::string& path) {
        const auto lines = asker.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("question ") && (l.find(":" + path + " ") != std::string::npos || l.ends_with(":" + path));
        });
    }
    static bool allAnswered(const Program& asker) {
        std::size_t asked = 0, answered = 0;
        for (const auto& l : asker.lines()) {
            asked += l.starts_with("question ");
            answered += l.starts_with("answered ");
        }
        return asked == answered;
    }
};

TEST_F(AnswerEndToEnd, EachAnswerCoversWhatItWasGivenForFromTheAppThroughTheSettingsToTheRootProgram) {
    std::vector<Row> rows;
    for (ESAnswer answer : {ESAnswer::once, ESAnswer::hour, ESAnswer::always})
        for (ESOperation first : allESOperations) rows.push_back({first, answer});

    // Ask mode over one zone per row, and one where the app's answer path is tried first.
    nlohmann::json settings = {{"enabled", true}, {"ask", true}};
    settings["paths"] = nlohmann::json::array({"~/Secrets"});
    for (std::size_t r = 0; r < rows.size(); ++r) {
        fs::create_directories(zone(r));
        settings["paths"].push_back("~/Z" + std::to_string(r));
    }
    giveToUser(home_);
    startPrograms();
    if (HasFatalFailure()) return;
    writeSettings(settings.dump());
    // In force once the root program keeps them: every zone, in Ask mode.
    ASSERT_TRUE(eventually(
        [&] {
            const auto rules = keptRules();
            return rules && rules->ask() && rules->paths().size() == rows.size() + 1;
        },
        30s))
        << extensionLog();

    std::vector<std::string> plan = {QUORRIN_E2E_ASKER, home_ + "/Secrets=once"};
    for (std::size_t r = 0; r < rows.size(); ++r) plan.push_back(zone(r) + "=" + rawValue(rows[r].answer));
    auto asker = asUser(plan);
    ASSERT_TRUE(asker->line("polling"));
    // The app's poll has reached the root program once a read of the first zone is let
    // through by its answer.
    auto warm = asUser({root_ + "/bin/claude", "--steps", "retry-read:" + secret_});
    ASSERT_EQ(warm->line("retry-read:").value_or(""), "retry-read:" + secret_ + " ok") << extensionLog();

    std::map<std::pair<std::size_t, ESOperation>, std::string> laterLines;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(name(row.first) + " answered " + rawValue(row.answer));
        const std::string first = file(r, "first");
        const std::string line = firstStep(r, row.first, first, *asker);
        EXPECT_EQ(line, name(row.first) + ":" + first + " ok") << extensionLog();
        ASSERT_TRUE(eventually([&] { return allAnswered(*asker); }, 15s))
            << ::testing::PrintToString(asker->lines());

        if (row.answer != ESAnswer::once) {
            // The app wrote the answer with what it covers (once its answer is in, the writing
            // follows); the root program holds it so.
            std::optional<nlohmann::json> written;
            ASSERT_TRUE(eventually([&] { return (written = writtenException(r)).has_value(); }, 20s))
                << test::readFile(support_ + "/protection.json");
            const ESGrantScope scope = lastingScopeOf(bit(row.first));
            EXPECT_EQ(written->value("readOnly", false), scope != ESGrantScope::all) << written->dump();
            EXPECT_EQ(written->value("scope", ""), scope == ESGrantScope::write ? "write" : "") << written->dump();
            EXPECT_EQ(written->contains("until"), row.answer == ESAnswer::hour) << written->dump();
            ASSERT_TRUE(eventually([&] { return keptException(zone(r)).has_value(); }, 20s))
                << "the rules with the answer never reached the root program\n"
                << extensionLog();
            EXPECT_EQ(keptException(zone(r))->scope, scope);
        }

        // A later run of the tool: each operation on a file of its own.
        std::vector<std::string> steps = {"--steps"}, made;
        for (ESOperation later : allESOperations) {
            const std::string path = file(r, "later-" + name(later));
            makeFile(path);
            made.push_back(path);
            steps.push_back(name(later) + ":" + path);
        }
        ASSERT_TRUE(eventually([&] { return kept(made); }, 20s)) << extensionLog();
        std::vector<std::string> argv = {root_ + "/bin/claude"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto tool = asUser(argv);
        for (ESOperation later : allESOperations) {
            const std::string step = name(later) + ":" + file(r, "later-" + name(later));
            laterLines[std::pair{r, later}] = tool->line(step + " ", std::chrono::seconds(kAnswerTime + 5)).value_or("(none)");
        }
        // Every question of the run answered, and a removal or rename refused put back.
        for (auto quiet = Clock::now() + 2s; Clock::now() < quiet;)
            if (!eventually([&] { return allAnswered(*asker); }, 15s)) break;
        for (ESOperation later : {ESOperation::remove, ESOperation::rename})
            if (!covered(row, later))
                eventually([&] { return fs::exists(file(r, "later-" + name(later))); }, 15s);
    }

    // The table, read once every question has come in and been answered.
    ASSERT_TRUE(eventually([&] { return allAnswered(*asker); }, 15s));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (ESOperation later : allESOperations) {
            const Row& row = rows[r];
            SCOPED_TRACE(name(row.first) + " answered " + rawValue(row.answer) + ", later " + name(later));
            const std::string path = file(r, "later-" + name(later));
            const bool allow = covered(row, later);
            EXPECT_EQ(askedAbout(*asker, path), !allow) << ::testing::PrintToString(asker->lines());
            const std::string step = name(later) + ":" + path;
            const std::string said = laterLines[std::pair{r, later}];
            switch (later) {
                case ESOperation::read:
                case ESOperation::write:
                    EXPECT_EQ(said, step + (allow ? " ok" : " " + kRefused));
                    EXPECT_EQ(test::readFile(path), later == ESOperation::write && allow ? "secrettool\n" : "secret");
                    break;
                case ESOperation::remove:
                    EXPECT_EQ(fs::exists(path), !allow);
                    break;
                case ESOperation::rename:
                    EXPECT_EQ(fs::exists(path), !allow);
                    EXPECT_EQ(fs::exists(path + ".renamed"), allow);
                    break;
            }
        }
    }

    // The journal is the record of each answer: the first access let through by the answer
    // given, named; each later one let through by what that answer left (the lasting
    // permission, or its grace), or refused by the user's later "Refuser" — never relabelled.
    const auto answeredAs = [&](const std::string& path, const std::vector<std::string>& reasons, bool allowed) {
        const std::string shown = "~/" + fs::path(path).lexically_relative(home_).string();
        for (const auto& r : records()) {
            if (r.target != shown || !r.facts || r.facts->action != ActivityFacts::Action::access) continue;
            if ((r.facts->outcome == ActivityFacts::Outcome::allowed) != allowed) continue;
            if (r.facts->reason && std::find(reasons.begin(), reasons.end(), *r.facts->reason) != reasons.end())
                return true;
        }
        return false;
    };
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        SCOPED_TRACE(name(row.first) + " answered " + rawValue(row.answer) + ", in the journal");
        const std::string given = std::string("answered-") + rawValue(row.answer);
        EXPECT_TRUE(eventually([&] { return answeredAs(file(r, "first"), {given}, true); }, 15s)) << journal();
        for (ESOperation later : allESOperations) {
            SCOPED_TRACE("later " + name(later));
            const std::string path = file(r, "later-" + name(later));
            if (covered(row, later))
                EXPECT_TRUE(eventually([&] { return answeredAs(path, {"tool-exception", "already-answered"}, true); }, 15s))
                    << journal() << extensionLog();
            else
                EXPECT_TRUE(eventually([&] { return answeredAs(path, {"user-refused"}, false); }, 15s)) << journal();
        }
    }
}

}  // namespace
}  // namespace quorrin::e2e
