// Start-up: the three clients and what survives when one of them cannot be set up.
#include <spawn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "ExtensionHarness.hpp"
#include "platform/core/LogStore.hpp"

extern char** environ;

namespace quorrin::test {
namespace {

using es::EventType;
using R = es::NewClientResult;

TEST(ExtensionStartup, ExplainsEveryCreationResult) {
    const std::vector<std::pair<R, std::string>> table = {
        {R::errInvalidArgument, "argument invalide"},
        {R::errInternal, "erreur interne d'Endpoint Security"},
        {R::errNotEntitled, "pas de droit Endpoint Security (profil ou signature)"},
        {R::errNotPermitted, "accès complet au disque non accordé à l'extension"},
        {R::errNotPrivileged, "pas lancé en root"},
        {R::errTooManyClients, "trop de clients Endpoint Security sur cet ordinateur"},
        {R::errNotSupported, "Endpoint Security non pris en charge sur ce système"},
        {static_cast<R>(42), "résultat inconnu 42"},
    };
    for (const auto& [result, text] : table) EXPECT_EQ(explain(result), text);
}

// The tests' scope of users: a list read whole, and never under systemd.
TEST(ExtensionStartup, TheTestsScopeOfUsersIsReadWholeAndNeverUnderSystemd) {
    using Users = std::optional<std::set<uid_t>>;
    struct Case {
        const char* users;
        const char* invocation;
        Users scope;
        std::optional<LogFields> logged;
    };
    const LogFields unreadable{{"event", "test-scope-ignored"}, {"cause", "unreadable"}};
    const Case table[] = {
        {nullptr, nullptr, std::nullopt, std::nullopt},
        {"", nullptr, std::nullopt, std::nullopt},
        {"1001", nullptr, std::set<uid_t>{1001}, LogFields{{"event", "test-scope"}, {"users", "1001"}}},
        {"1002,0,1002", nullptr, std::set<uid_t>{0, 1002}, LogFields{{"event", "test-scope"}, {"users", "0, 1002"}}},
        {"1001", "5e1a0c7d", std::nullopt, LogFields{{"event", "test-scope-ignored"}, {"cause", "systemd"}}},
        {"1001,", nullptr, std::nullopt, unreadable},
        {"-1", nullptr, std::nullopt, unreadable},
        {" 1001", nullptr, std::nullopt, unreadable},
        {"1001x", nullptr, std::nullopt, unreadable},
        {"4294967295", nullptr, std::nullopt, unreadable},
        {"99999999999999999999", nullptr, std::nullopt, unreadable},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.users ? c.users : "(unset)");
        LogCapture logs;
        EXPECT_EQ(testScopeFrom(c.users, c.invocation), c.scope);
        if (c.logged) EXPECT_EQ(logs.withFields(*c.logged), 1u) << testing::PrintToString(logs.messages());
        else EXPECT_TRUE(logs.messages().empty());
    }
}

TEST(ExtensionStartup, AllThreeClientsAreSetUpAndTheExtensionsOwnChangesAreToldAsItsOwn) {
    Harness h;
    ASSERT_TRUE(h.start());
    EXPECT_TRUE(h.listenerMade);
    const auto self = *h.backend->ownAuditToken();
    for (std::size_t i : {fileClient, processClient, authClient}) {
        auto c = h.backend->client(i);
        EXPECT_TRUE(c.open);
        // Its own processes and authorisations never reach it; its own file changes do.
        EXPECT_EQ(c.mutedProcesses, i == fileClient ? std::vector<es::AuditToken>{} : std::vector<es::AuditToken>{self});
    }
    EXPECT_TRUE(h.backend->client(fileClient).inverted);
    EXPECT_FALSE(h.backend->client(processClient).inverted);
    EXPECT_TRUE(h.backend->client(authClient).inverted);
    EXPECT_EQ(h.backend->client(fileClient).subscriptions.size(), 6u);
    EXPECT_EQ(h.backend->client(processClient).subscriptions.size(), 4u);  // exec, fork, exit, trace
    // The 17 authorisations, and the hard links made to protected files.
    EXPECT_EQ(h.backend->client(authClient).subscriptions.size(), 18u);
    // Its service's status from the start, before any user's rules: what the service manager
    // shows once the program says it is ready.
    EXPECT_EQ(h.statusLines, std::vector<std::string>{"mode Protection : aucun dossier protégé"});

    // The extension's own change in a user's watched folder (an undo: a name given back,
    // whose owner is not known) is stored as its own, with no tool, for that user to see.
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/S"}));
    const auto before = h.ext->store.sequence();
    es::Event e;
    e.file = es::File{"/Users/a/S/doc.txt", std::nullopt};
    es::Process own;
    own.token = self;
    own.executablePath = "/Library/SystemExtensions/fr.quorrin.app.endpointsecurity";
    h.deliver(EventType::notifyUnlink, own, e);
    auto page = h.eventsAfter(501, before);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_TRUE(page.events[0].byEndpointSecurity);
    EXPECT_EQ(page.events[0].tool, std::nullopt);
    EXPECT_EQ(page.events[0].path, "/Users/a/S/doc.txt");
    EXPECT_TRUE(h.eventsAfter(502, before).events.empty()) << "another user watches elsewhere";
}

// A file client refused for what the system lacks ends the program with the status its
// unit does not restart for; any other failure with 1 (a restart may get past it).
TEST(ExtensionStartup, AFileClientFailureEndsWithItsStatusAndNoListener) {
    struct Case {
        const char* name;
        std::function<void(es::InMemoryBackend&)> prepare;
        int status;
        LogFields line;
    };
    const std::vector<Case> cases = {
        {"subscription", [](es::InMemoryBackend& b) { b.setSubscribeFails(fileClient); }, 1,
         {{"event", "subscription-refused"}, {"client", "files"}}},
        {"internal", [](es::InMemoryBackend& b) { b.setOpenResult(fileClient, R::errInternal); }, 1,
         {{"event", "client-unavailable"}, {"client", "files"}, {"result", "internal"}}},
        {"not permitted", [](es::InMemoryBackend& b) { b.setOpenResult(fileClient, R::errNotPermitted); },
         kExitProtectionUnavailable, {{"event", "protection-unavailable"}, {"result", "not-permitted"}}},
        {"not supported", [](es::InMemoryBackend& b) { b.setOpenResult(fileClient, R::errNotSupported); },
         kExitProtectionUnavailable, {{"event", "protection-unavailable"}, {"result", "not-supported"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.prepare);
        EXPECT_FALSE(h.start());
        EXPECT_EQ(h.exitStatus, c.status);
        EXPECT_FALSE(h.listenerMade);
        EXPECT_EQ(h.backend->clientCount(), 1u);
        EXPECT_FALSE(h.backend->client(fileClient).open);
        EXPECT_EQ(h.logs.withFields(c.line), 1u) << testing::PrintToString(h.logs.messages());
    }
}

TEST(ExtensionStartup, WithoutAnAuthorisationClientTheRestRuns) {
    struct Case {
        const char* name;
        std::function<void(es::InMemoryBackend&)> prepare;
        LogFields line;
    };
    const std::vector<Case> cases = {
        {"creation", [](es::InMemoryBackend& b) { b.setOpenResult(authClient, R::errTooManyClients); },
         {{"event", "client-unavailable"}, {"client", "authorisations"}, {"result", "too-many-clients"}}},
        {"inversion", [](es::InMemoryBackend& b) { b.setInversionFails(authClient); },
         {{"event", "path-filter-unavailable"}, {"client", "authorisations"}}},
        {"subscription", [](es::InMemoryBackend& b) { b.setSubscribeFails(authClient); },
         {{"event", "subscription-refused"}, {"client", "authorisations"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.prepare);
        ASSERT_TRUE(h.start());
        EXPECT_EQ(h.logs.withFields(c.line), 1u) << testing::PrintToString(h.logs.messages());
        EXPECT_TRUE(h.listenerMade);
        EXPECT_FALSE(h.ext->sharedAuthClient);
        EXPECT_FALSE(setRules(h, 501, {.paths = {"/Users/a/Secret"}}));
        EXPECT_TRUE(h.ext->protection.rules(501).paths().empty());
        // File and process observation still work.
        h.exec(10, 501, "/usr/local/bin/codex", {"codex"});
        ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
        es::Event e;
        e.file = file("/Users/a/proj/x", 501);
        e.modified = true;
        h.deliver(EventType::notifyClose, process(10, 501, "/usr/local/bin/codex"), e);
        auto page = h.eventsAfter(501, 0);
        ASSERT_EQ(page.events.size(), 2u);
        EXPECT_EQ(page.events[1].tool, "com.openai.codex");
    }
}

TEST(ExtensionStartup, WithoutFolderFilteringFileEventsAreFilteredAfterwards) {
    Harness h([](es::InMemoryBackend& b) { b.setInversionFails(fileClient); });
    ASSERT_TRUE(h.start());
    EXPECT_EQ(h.logs.withFields({{"event", "path-filter-unavailable"}, {"client", "files"}}), 1u);
    ASSERT_TRUE(h.setWatched(501, {"/Users/a/proj"}));
    EXPECT_TRUE(h.backend->client(fileClient).prefixes.empty());  // muting would leave it out
    for (const char* path : {"/Users/a/proj/x", "/Users/a/other/y"}) {
        es::Event e;
        e.file = file(path, 501);
        e.modified = true;
        h.deliver(EventType::notifyClose, process(10, 501, "/bin/ed"), e);
    }
    auto page = h.eventsAfter(501, 0);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].path, "/Users/a/proj/x");
}

TEST(ExtensionStartup, TheMinuteSummaryLogsWhatHappened) {
    Harness h;
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(setRules(h, 501, {.paths = {"/Users/a/Secret"}}));
    es::Event e;
    e.file = file("/Users/a/Secret/x", 501);
    h.deliver(EventType::authOpen, process(10, 501, "/bin/cat"), e, 20);
    h.advance(60);
    // No file event this minute: no count of them; the authorisation's time left is said.
    EXPECT_EQ(h.logs.withFields(logEvent("minute-summary")), 0u);
    EXPECT_EQ(h.logs.withFields({{"event", "deadlines-summary"}, {"deadlines", "open : 20.00 à 20.00 s (1)"}}), 1u);
}

// Runs the root program with this environment and standard error to `stderrFile`; its
// exit status. The environment names the program's state folder: a test never writes the
// machine's own.
int runExtension(std::vector<std::string> envText, const std::string& stderrFile) {
    const std::string program = std::string(QUORRIN_BUILD_DIR) + "/extension/fr.quorrin.app.endpointsecurity";
    std::vector<char*> envp;
    for (auto& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Run from the build, it is not the extension the bundle records: no event source serves
// it, and it ends with the status its unit does not restart for, saying why in its log and
// in the status line systemd shows.
TEST(ExtensionStartup, TheProgramWithoutAnEventSourceEndsForGoodSayingWhy) {
    TempFolder home;
    const std::string logs = home.path() + "/logs";
    const std::string notify = home.path() + "/notify";
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, notify.c_str(), notify.size() + 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(runExtension({"HOME=" + home.path(), "QUORRIN_XPC_PRIVILEGED_DIR=" + home.path() + "/xpc",
                            "QUORRIN_ES_STATE_DIR=" + home.path() + "/state",
                            "QUORRIN_LOG_DIR=" + logs, "NOTIFY_SOCKET=" + notify},
                           home.path() + "/stderr"),
              kExitProtectionUnavailable);
    char status[512] = {};
    const ssize_t received = ::recv(socket, status, sizeof status - 1, MSG_DONTWAIT);
    ::close(socket);
    ASSERT_GT(received, 0) << "no status line";
    EXPECT_TRUE(std::string(status).starts_with("STATUS=Protection indisponible sur ce système : ")) << status;
    EXPECT_EQ(std::string(status).find('\n'), std::string::npos) << status;
    const auto entries = LogStore::read(logs + "/fr.quorrin.app.endpointsecurity.log.jsonl", 0, 1e12);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(entries[entries.size() - 2].fields.holds(
        {{"event", "client-unavailable"}, {"client", "files"}, {"result", "not-supported"}}))
        << entries[entries.size() - 2].message;
    EXPECT_TRUE(entries.back().fields.holds({{"event", "protection-unavailable"}, {"result", "not-supported"}}))
        << entries.back().message;
    EXPECT_EQ(entries.back().subsystem, "fr.quorrin.endpointsecurity");
    EXPECT_EQ(entries.back().category, "client");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/xpc"));
    // A root program keeps nothing in its home folder.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library"));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local"));
}

// Started by systemd, whose journal reads its standard error: one line an entry with its
// level as a syslog priority, and no file anywhere.
TEST(ExtensionStartup, UnderSystemdTheLogGoesToTheJournal) {
    TempFolder home;
    const std::string journal = home.path() + "/journal";
    { std::ofstream(journal).flush(); }
    struct stat st{};
    ASSERT_EQ(::stat(journal.c_str(), &st), 0);
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ASSERT_EQ(runExtension({"HOME=" + home.path(), "QUORRIN_XPC_PRIVILEGED_DIR=" + home.path() + "/xpc",
                            "QUORRIN_ES_STATE_DIR=" + home.path() + "/state",
                            "JOURNAL_STREAM=" + stream},
                           journal),
              kExitProtectionUnavailable);
    const std::string text = readFile(journal);
    EXPECT_NE(text.find("<3>[fr.quorrin.endpointsecurity:client] client Endpoint Security impossible : Endpoint "
                        "Security non pris en charge sur ce système\n"),
              std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library"));
}

}  // namespace
}  // namespace quorrin::test
