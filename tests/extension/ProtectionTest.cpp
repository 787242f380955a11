// Per-user Protection state: installing rules, the authorisation client's selection, the
// refused switch-off, and the 2-second check against each user's settings file.
#include <unistd.h>

#include "ExtensionHarness.hpp"

namespace quorrin::test {
namespace {

using es::EventType;

using runNames::codex;
using runNames::secret;

class ExtensionProtection : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.start());
        h.exec(700, 501, codex, {"codex"}, 600);
        settings = home.write("protection.json", R"({"enabled": true})");
        // The settings folder is the user's: it is read (and guarded) as the user.
        if (::geteuid() == 0) ::chown(home.path().c_str(), 501, 501);
    }
    // The user's own change of the settings file, as the file-event client reports it.
    void userChanged(const std::string& path) {
        es::Event e;
        e.file = file(path, 501);
        e.modified = true;
        h.deliver(EventType::notifyClose, process(800, 501, "/usr/bin/vim"), e);
    }
    es::InMemoryBackend::ClientState auth() { return h.backend->client(authClient); }
    std::uint64_t write(const std::string& path, double deadline = 30) {
        es::Event e;
        e.file = file(path, 501);
        e.openFlags = es::openWrite;
        return h.deliver(EventType::authOpen, process(700, 501, codex), e, deadline);
    }
    Harness h;
    TempFolder home;
    std::string settings;
};

// A folder whose selection fails (a zone under /proc/sys, say) is released: reported as not
// protected and logged once, and neither the checks nor any other user's selection try it
// again while it is wanted. Asked for again after being dropped, it is tried again.
TEST_F(ExtensionProtection, AFolderWhoseSelectionFailsIsReleased) {
    h.backend->setMutePathFails(secret);
    EXPECT_FALSE(setRules(h, 501, {.paths = {secret}}));
    EXPECT_FALSE(auth().prefixes.contains(secret));
    EXPECT_FALSE(h.ext->appliedFilter.prefixes.contains(secret));
    const auto calls = auth().pathCalls;
    h.advance(4);
    EXPECT_EQ(auth().pathCalls, calls);
    EXPECT_FALSE(setRules(h, 501, {.paths = {secret}}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {"/Users/b/Other"}}));
    EXPECT_EQ(auth().pathCalls, calls + 2);  // the other user's folder and its parent /Users/b
    EXPECT_EQ(h.logs.withFields(logEvent("folder-not-selected")), 1u);

    h.backend->setMutePathFails(secret, false);
    ASSERT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_TRUE(setRules(h, 501, {.paths = {secret}}));
    EXPECT_TRUE(auth().prefixes.contains(secret));
    EXPECT_EQ(h.backend->answerFor(write(secret + "/x"))->flags, 0u);
}

// Each user may select a bounded number of folders: the excess is refused (false reply,
// one error line), the first ones listed are protected.
TEST_F(ExtensionProtection, FoldersBeyondTheLimitAreRefused) {
    std::vector<std::string> many;
    for (std::size_t i = 0; i < maxProtectedFolders + 10; ++i) many.push_back("/Users/a/z" + std::to_string(i));
    EXPECT_FALSE(setRules(h, 501, {.paths = many}));
    EXPECT_EQ(h.ext->protection.rules(501).paths().size(), maxProtectedFolders);
    EXPECT_TRUE(auth().prefixes.contains(many.front()));
    EXPECT_FALSE(auth().prefixes.contains(many.back()));
    EXPECT_EQ(h.logs.withFields({{"event", "rules-over-limit"},
                                 {"user", "501"},
                                 {"asked", std::to_string(many.size())},
                                 {"kept", std::to_string(maxProtectedFolders)}}),
              1u);
    EXPECT_EQ(h.backend->answerFor(write(many.front() + "/x"))->flags, 0u);
}

TEST_F(ExtensionProtection, TheSameRulesAgainChangeNothing) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    const auto before = auth();
    EXPECT_EQ(before.prefixes, (std::set<std::string>{secret}));
    EXPECT_EQ(before.literals, (std::set<std::string>{"/Users/a", "/Users"}));
    EXPECT_EQ(before.cacheClears, 1u);
    const auto lines = h.logs.messages().size();
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}}));
    EXPECT_EQ(auth().pathCalls, before.pathCalls);
    EXPECT_EQ(auth().cacheClears, 1u);
    EXPECT_EQ(h.logs.messages().size(), lines);
}

// The service's status line says each user's protected folders, once per change: a state
// that a check reads whole, where the log folds repeated lines.
TEST_F(ExtensionProtection, TwoUsersShareASelectionAndTheStatusLineSaysBoth) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret, "/Users/a/Other"}}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {secret}}));
    ASSERT_TRUE(setRules(h, 502, {.paths = {secret}}));
    EXPECT_EQ(auth().prefixes, (std::set<std::string>{secret, "/Users/a/Other"}));
    ASSERT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_EQ(auth().prefixes, (std::set<std::string>{secret}));
    EXPECT_GE(h.logs.withFields({{"event", "rules-removed"}, {"user", "501"}}), 1u);
    ASSERT_TRUE(setRules(h, 502, {.paths = {}}));
    EXPECT_TRUE(auth().prefixes.empty());
    EXPECT_TRUE(auth().literals.empty());
    EXPECT_EQ(h.statusLines,
              (std::vector<std::string>{
                  "mode Protection : aucun dossier protégé",  // from the start
                  "mode Protection : utilisateur 501 : 2 dossier(s) protégé(s)",
                  "mode Protection : utilisateur 501 : 2 dossier(s) protégé(s) ; utilisateur 502 : 1 dossier(s) protégé(s)",
                  "mode Protection : utilisateur 502 : 1 dossier(s) protégé(s)",
                  "mode Protection : aucun dossier protégé"}));
}

TEST(ExtensionProtectionStatus, ManyUsersAreCountedBeyondTheListed) {
    std::map<std::uint32_t, ProtectionState::RulesPtr> byUser;
    for (std::uint32_t user = 1000; user < 1020; ++user)
        byUser[user] = std::make_shared<const ESProtectionRules>(
            std::vector<std::string>{"/home/u/a"}, std::vector<std::string>{}, std::vector<ESProtectionRules::Exception>{},
            1e12, false, std::vector<std::string>{}, std::vector<std::string>{}, std::nullopt);
    const std::string line = protectionStatus(byUser);
    EXPECT_TRUE(line.starts_with("mode Protection : utilisateur 1000 : 1 dossier(s) protégé(s) ; ")) << line;
    EXPECT_TRUE(line.ends_with("utilisateur 1015 : 1 dossier(s) protégé(s) ; et 4 autre(s) utilisateur(s)")) << line;
}

TEST_F(ExtensionProtection, ASwitchOffAgainstAnEnabledSettingIsRefusedAndLoggedOnce) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .policyFile = settings}));
    EXPECT_EQ(h.logs.withFields(
                  {{"event", "rules-applied"}, {"user", "501"}, {"folders", "1"}, {"trusted", "0"}, {"exceptions", "0"}}),
              1u);
    const LogFields refusedLine{{"event", "switch-off-refused"}, {"user", "501"}};
    EXPECT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_EQ(h.logs.withFields(refusedLine), 1u);
    EXPECT_EQ(h.ext->protection.rules(501).paths(), std::vector<std::string>{secret});
    // New rules clear the refusal, so the next conflicting switch-off logs again.
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .policyFile = settings}));
    EXPECT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_EQ(h.logs.withFields(refusedLine), 2u);
    // With the setting off, the switch-off goes through.
    home.write("protection.json", R"({"enabled": false})");
    userChanged(settings);
    EXPECT_TRUE(setRules(h, 501, {.paths = {}}));
    EXPECT_TRUE(h.ext->protection.rules(501).paths().empty());
}

TEST_F(ExtensionProtection, ASettingSwitchedOffLiftsTheRulesAndRefusesHeldAccesses) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true, .policyFile = settings}));
    Poll poll;
    poll.wait(h, 501);
    const auto held = write(secret + "/x");
    ASSERT_FALSE(h.backend->answerFor(held));
    // Deleted: the accepted setting stays in force.
    std::filesystem::remove(settings);
    userChanged(settings);
    h.advance(2);
    EXPECT_EQ(h.logs.withFields(logEvent("protection-lifted")), 0u);
    EXPECT_FALSE(h.ext->protection.rules(501).paths().empty());
    // Switched off: lifted.
    home.write("protection.json", R"({"enabled": false})");
    userChanged(settings);
    EXPECT_GE(h.logs.withFields({{"event", "protection-lifted"}, {"user", "501"}}), 1u);
    EXPECT_GE(h.logs.withFields({{"event", "rules-removed"}, {"user", "501"}}), 1u);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "ask-stopped"}}), 1u);
    EXPECT_EQ(h.backend->answerFor(held)->flags, 0u);
    EXPECT_TRUE(auth().prefixes.empty());
}

TEST_F(ExtensionProtection, ASettingsFileThatIsNotARegularFileKeepsTheRules) {
    std::filesystem::remove(settings);
    const std::string off = home.write("off.json", R"({"enabled": false})");
    std::filesystem::create_symlink(off, settings);
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .policyFile = settings}));
    h.advance(2);
    EXPECT_FALSE(h.ext->protection.rules(501).paths().empty());
}

TEST_F(ExtensionProtection, ASilentDaemonsRulesAreKeptFromTheSetting) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .policyFile = settings}, 10));
    const double start = h.now();
    h.advance(4);
    EXPECT_DOUBLE_EQ(h.ext->protection.rules(501).until(), start + 10);  // 6 s left: nothing yet
    h.advance(2);
    EXPECT_DOUBLE_EQ(h.ext->protection.rules(501).until(), start + 6 + 30);
    h.advance(120);
    EXPECT_GT(h.ext->protection.rules(501).until(), h.now() + 4);
    EXPECT_EQ(h.logs.withFields({{"event", "rules-kept-while-silent"}, {"user", "501"}}), 1u);
    EXPECT_EQ(h.backend->answerFor(write(secret + "/x"))->flags, 0u);
    // Rules without a settings file simply expire and let everything through.
    ASSERT_TRUE(setRules(h, 502, {.paths = {"/Users/b/S"}}, 10));
    h.advance(12);
    EXPECT_FALSE(h.ext->protection.rules(502).paths().empty());
    EXPECT_LT(h.ext->protection.rules(502).until(), h.now());
}

TEST_F(ExtensionProtection, GrantsAreResetWhenAnExceptionIsWithdrawnOrChanged) {
    const ESProtectionRules::Exception other{"com.google.gemini-cli", "/Users/a/Other", h.now() + 3600};
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true, .exceptions = {other}}));
    auto grantOnce = [&] {
        Poll poll;
        poll.wait(h, 501);
        write(secret + "/x");
        ASSERT_TRUE(poll.question);
        ASSERT_TRUE(answer(h, 501, poll.question->id, "once"));
    };
    auto allowedAtOnce = [&] {
        auto id = write(secret + "/y");
        auto a = h.backend->answerFor(id);
        if (!a) h.ext->asker->refuseAll(501, es::AnswerReason::askStopped);
        return a && a->flags == es::allFlags;
    };
    grantOnce();
    auto added = other;
    added.path = "/Users/a/Third";
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true, .exceptions = {other, added}}));
    EXPECT_TRUE(allowedAtOnce());  // only added: grants kept
    auto later = other;
    later.until += 60;
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true, .exceptions = {later, added}}));
    EXPECT_FALSE(allowedAtOnce());  // one changed: grants reset
}

TEST_F(ExtensionProtection, RulesWithoutAskRefuseWhatIsHeld) {
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = true}));
    Poll poll;
    poll.wait(h, 501);
    const auto held = write(secret + "/x");
    ASSERT_TRUE(poll.question);
    ASSERT_TRUE(setRules(h, 501, {.paths = {secret}, .ask = false}));
    EXPECT_EQ(h.backend->answerFor(held)->flags, 0u);
    EXPECT_GE(h.logs.withFields({{"event", "answer"}, {"verdict", "refused"}, {"reason", "ask-stopped"}}), 1u);
    EXPECT_EQ(h.backend->retainedCount(), 0u);
}

}  // namespace
}  // namespace quorrin::test
