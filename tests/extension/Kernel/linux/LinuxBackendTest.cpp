// The Linux event source on a tmpfs of its own: open authorisations held, answered, refused
// and released; file events with their paths; process launches from the connector.
// These need root and fanotify; elsewhere they are skipped.
#include <gtest/gtest.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/fanotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <fstream>
#include <iostream>
#include <functional>
#include <mutex>
#include <thread>

#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/ProcessReader.hpp"
#include "extension/Kernel/linux/QuietGate.hpp"
#include "platform/process/ProcessInfo.hpp"
#include "tests/extension/Kernel/linux/TestTmpfs.hpp"
#include "tests/support/TestSupport.hpp"

extern char** environ;

namespace quorrin::es {
namespace {

// Kills and reaps a child of the test when the test ends, whatever failed.
struct Reaper {
    pid_t pid;
    ~Reaper() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

using test::ChildOpen;
using test::TestTmpfs;
using namespace std::chrono_literals;

// Messages a client received, waited for with a generous time-out.
class Seen {
public:
    void add(const MessagePtr& m) {
        {
            std::lock_guard g(lock_);
            messages_.push_back(m);
        }
        changed_.notify_all();
    }
    MessagePtr waitFor(const std::function<bool(const Message&)>& match, std::chrono::milliseconds limit = 10s) {
        std::unique_lock g(lock_);
        MessagePtr found;
        changed_.wait_for(g, limit, [&] {
            for (const auto& m : messages_)
                if (match(*m)) {
                    found = m;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::size_t count(const std::function<bool(const Message&)>& match) const {
        std::lock_guard g(lock_);
        return static_cast<std::size_t>(std::count_if(messages_.begin(), messages_.end(),
                                                      [&](const MessagePtr& m) { return match(*m); }));
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<MessagePtr> messages_;
};

// The line that ends each walk of the protected folders.
const LogFields walkedLine = logEvent("protected-files-walked");

class LogLines {
public:
    void add(const std::string& line, const LogFields& fields = {}) {
        std::lock_guard g(lock_);
        lines_.push_back(line);
        fields_.push_back(fields);
    }
    // The options' log, kept here.
    auto sink() {
        return [this](LogLevel, const LogFields& fields, std::string_view f, const std::vector<LogArg>& a) {
            add(LogSink::render(f, a, false), fields);
        };
    }
    // How many lines carry every one of `wanted`.
    std::size_t withFields(const LogFields& wanted) const {
        std::lock_guard g(lock_);
        return static_cast<std::size_t>(
            std::count_if(fields_.begin(), fields_.end(), [&](const LogFields& f) { return f.holds(wanted); }));
    }
    bool has(const std::string& part) const { return count(part) > 0; }
    std::size_t count(const std::string& part) const {
        std::lock_guard g(lock_);
        return static_cast<std::size_t>(
            std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
    }
    std::string all() const {
        std::lock_guard g(lock_);
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
    std::vector<LogFields> fields_;
};

// The service manager's store as the tests see it: what each instance keeps (a copy of each
// descriptor, closed at the end) and the names given back to its close.
struct KeptStore {
    explicit KeptStore(LogLines& logs) : logs(logs) {}
    ~KeptStore() {
        for (const auto& k : groups) ::close(k.fd);
    }
    void attach(LinuxBackend::Options& o) {
        o.authDeadline = Seconds(30);
        o.log = logs.sink();
        o.keepGroup = [this](const std::string& name, int fd) {
            std::lock_guard g(lock);
            groups.push_back({name, ::fcntl(fd, F_DUPFD_CLOEXEC, 0)});
            return true;
        };
        o.forgetKeptGroup = [this](const std::string& name) {
            std::lock_guard g(lock);
            forgotten.push_back(name);
        };
    }
    bool isForgotten(const std::string& name) {
        std::lock_guard g(lock);
        return forgottenLocked(name);
    }
    // What a start takes back: a copy of each descriptor not given back to the store's close.
    std::vector<LinuxBackend::Options::KeptGroup> taken() {
        std::vector<LinuxBackend::Options::KeptGroup> copies;
        std::lock_guard g(lock);
        for (const auto& k : groups)
            if (!forgottenLocked(k.name)) copies.push_back({k.name, ::fcntl(k.fd, F_DUPFD_CLOEXEC, 0)});
        return copies;
    }
    // The names of the open and pre-content groups kept, those `which` selects.
    std::vector<std::string> permissionGroups(const std::function<bool(const std::string&)>& which) {
        std::vector<std::string> names;
        std::lock_guard g(lock);
        for (const auto& k : groups)
            if ((k.name.starts_with("fanotify-opens-") || k.name.starts_with("fanotify-content-")) && which(k.name))
                names.push_back(k.name);
        return names;
    }

    LogLines& logs;
    std::mutex lock;
    std::vector<LinuxBackend::Options::KeptGroup> groups;
    std::vector<std::string> forgotten;

private:
    bool forgottenLocked(const std::string& name) const {
        return std::find(forgotten.begin(), forgotten.end(), name) != forgotten.end();
    }
};

class LinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto a = LinuxBackend::probe();
        if (!a.privileged || !a.permissions || !a.notifications || !a.connector)
            GTEST_SKIP() << "fanotify and the process connector need root: " << a.reason;
        if (!fs.mounted()) GTEST_SKIP() << "cannot mount a test tmpfs: " << std::strerror(fs.error());
    }

    std::shared_ptr<LinuxBackend> backend(double deadline = 10) {
        LinuxBackend::Options o;
        o.authDeadline = Seconds(deadline);
        o.log = logs.sink();
        return LinuxBackend::make(o);
    }

    // One whose groups are kept for the next start, as the service manager would: a copy of
    // each in `kept`.
    std::shared_ptr<LinuxBackend> keepingBackend(std::vector<int>& kept) {
        LinuxBackend::Options o;
        o.authDeadline = Seconds(10);
        o.log = logs.sink();
        o.keepGroup = [&kept](const std::string&, int fd) {
            kept.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            return true;
        };
        o.forgetKeptGroup = [](const std::string&) {};
        return LinuxBackend::make(o);
    }

    // A client whose handler records each message, then runs `then`.
    std::shared_ptr<Client> client(LinuxBackend& b, std::function<void(Client&, const Message&)> then = {}) {
        auto created = Client::create(b, [this, then](Client& c, const MessagePtr& m) {
            seen.add(m);
            if (then) then(c, *m);
        });
        EXPECT_EQ(created.result, NewClientResult::success);
        return created.client;
    }

    // Set up as the extension sets up its authorisation client, with `zone` selected.
    void authorise(LinuxBackend& b, Client& c, const std::string& zone) {
        auto self = b.ownAuditToken();
        ASSERT_TRUE(self);
        EXPECT_EQ(self->pid, ::getpid());
        ASSERT_TRUE(c.muteProcess(*self));
        ASSERT_TRUE(c.unmuteAllTargetPaths());
        ASSERT_TRUE(c.invertTargetPathMuting());
        // Every authorisation type is accepted; only opens can be held here.
        ASSERT_TRUE(c.subscribe({EventType::authOpen, EventType::authRename, EventType::authUnlink,
                                 EventType::authLink, EventType::authMount}));
        ASSERT_TRUE(c.mutePath(zone, MutePathType::targetPrefix));
    }

    // A start whose groups `store` keeps, stopped once it has walked `zone`: its marks stay.
    void startedAndStopped(KeptStore& store, const std::string& zone) {
        const auto walked = logs.withFields(walkedLine);
        LinuxBackend::Options o;
        store.attach(o);
        auto b = LinuxBackend::make(o);
        auto c = client(*b);
        authorise(*b, *c, zone);
        ASSERT_TRUE(test::waitUntil([&] { return logs.withFields(walkedLine) > walked; })) << logs.all();
    }

    static std::function<bool(const Message&)> openOf(const std::string& path) {
        return [path](const Message& m) { return m.type == EventType::authOpen && m.event.file && m.event.file->path == path; };
    }

    TestTmpfs fs;
    Seen seen;
    LogLines logs;
};

// Stopped in order with its groups kept for the next start (an upgrade's restart): an open
// read once the client has closed, or while the source stops, is answered as one nobody
// judged (refused to a process not known to be outside every run), never let through
// because nobody follows opens any more.
TEST_F(LinuxBackendTest, NoOpenIsLetThroughWhileTheSourceStopsWithItsGroupsKept) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    std::vector<int> kept;
    auto b = keepingBackend(kept);
    auto c = client(*b);  // never answers
    authorise(*b, *c, zone);
    c->setQuickProcessJudge([](const Process&) { return false; });

    // Openers in a loop, a byte on the pipe for each open let through.
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK), 0);
    std::vector<pid_t> openers;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipeFds[1], 3);
            ::syscall(SYS_close_range, 4u, ~0u, 0u);
            for (;;) {
                const int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    [[maybe_unused]] auto w = ::write(3, "y", 1);
                    ::close(fd);
                }
            }
        }
        openers.push_back(pid);
    }
    ::close(pipeFds[1]);
    EXPECT_TRUE(test::waitUntil([&] { return seen.count(openOf(secret)) >= 4; })) << logs.all();
    c.reset();  // the source stops, its groups kept
    char buffer[4096];
    const ssize_t through = ::read(pipeFds[0], buffer, sizeof buffer);
    EXPECT_LE(through, 0) << through << " open(s) let through while the source stopped" << logs.all();
    for (const pid_t pid : openers) ::kill(pid, SIGKILL);
    // The groups closed for good: what waits in them goes.
    for (const int fd : kept) ::close(fd);
    for (const pid_t pid : openers) ::waitpid(pid, nullptr, 0);
    ::close(pipeFds[0]);
}

// A group an earlier instance kept is taken back from the store only once every access read
// from it here has its answer: taken back while one waited (a question, a slow judge), the
// group would live on in this program alone, and a kill would let that access through.
TEST_F(LinuxBackendTest, AKeptGroupStaysInTheStoreUntilTheAccessesReadFromItAreAnswered) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    // The store: what each instance keeps, and what the second takes back.
    KeptStore kept(logs);

    // The first instance, stopped with its groups kept: loud, their marks in place.
    startedAndStopped(kept, zone);
    if (HasFatalFailure()) return;
    const auto opens = kept.permissionGroups([](const std::string& name) { return name.starts_with("fanotify-opens-"); });
    ASSERT_EQ(opens.size(), 1u) << logs.all();
    const std::string earlierOpens = opens.front();
    // An open made while no instance runs waits in the kept group.
    ChildOpen held(secret, O_RDONLY);
    EXPECT_FALSE(held.wait(200ms)) << "held by the kept group";

    LinuxBackend::Options o;
    kept.attach(o);
    o.keptGroups = kept.taken();
    auto second = LinuxBackend::make(o);
    auto c = client(*second, [](Client& c, const Message& m) { c.retainMessage(m); });
    authorise(*second, *c, zone);
    c->resumeKeptGroups();
    auto m = seen.waitFor([&](const Message& m) { return openOf(secret)(m) && m.process.token.pid == held.pid(); });
    ASSERT_TRUE(m) << logs.all();
    // This instance's own groups hold what the kept one held, and the kept one would go: it
    // waits for the access it holds instead.
    ASSERT_TRUE(test::waitUntil([&] { return logs.withFields(logEvent("kept-groups-awaiting-answers")) > 0; }, 30s))
        << logs.all();
    EXPECT_FALSE(kept.isForgotten(earlierOpens)) << logs.all();
    EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::refusedByRules)), RespondResult::success);
    EXPECT_EQ(held.wait(), EPERM);
    c->releaseMessage(*m);
    EXPECT_TRUE(test::waitUntil([&] { return kept.isForgotten(earlierOpens); }, 30s)) << logs.all();
    c.reset();
    second.reset();
}

// Groups of two earlier starts in the store (a start killed after it kept its own and before
// it closed those it had taken back): the older start's lose their marks and go at once,
// before the rules are in place; the newest start's hold the protected files until this
// instance's own do, and nothing is let through meanwhile.
TEST_F(LinuxBackendTest, GroupsOfStartsOlderThanTheNewestKeptGoAtOnce) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    KeptStore kept(logs);
    // The first start, stopped with its groups kept; its groups' names end with its start.
    startedAndStopped(kept, zone);
    if (HasFatalFailure()) return;
    const auto opens = kept.permissionGroups([](const std::string& name) { return name.starts_with("fanotify-opens-"); });
    ASSERT_EQ(opens.size(), 1u) << logs.all();
    const std::string first = opens.front().substr(opens.front().find('-', 9));
    const auto ofFirst = [&](const std::string& name) { return name.ends_with(first); };
    // The second takes them back and keeps its own once they hold, but an access read from
    // the first's waits for its answer when it stops: both sets stay in the store.
    ChildOpen earlier(secret, O_RDONLY);
    EXPECT_FALSE(earlier.wait(200ms)) << "held by the kept group";
    {
        LinuxBackend::Options o;
        kept.attach(o);
        o.keptGroups = kept.taken();
        auto b = LinuxBackend::make(o);
        auto c = client(*b, [](Client& c, const Message& m) { c.retainMessage(m); });
        authorise(*b, *c, zone);
        c->resumeKeptGroups();
        ASSERT_TRUE(test::waitUntil([&] { return logs.withFields(logEvent("kept-groups-awaiting-answers")) > 0; }, 30s))
            << logs.all();
        c.reset();
        b.reset();
    }
    const auto older = kept.permissionGroups(ofFirst);
    const auto newest = kept.permissionGroups([&](const std::string& name) { return !ofFirst(name); });
    ASSERT_FALSE(older.empty());
    ASSERT_FALSE(newest.empty()) << logs.all();
    const auto isForgotten = [&](const std::string& name) { return kept.isForgotten(name); };
    for (const auto& name : older) ASSERT_FALSE(isForgotten(name)) << name;
    LinuxBackend::Options o;
    kept.attach(o);
    o.keptGroups = kept.taken();
    auto third = LinuxBackend::make(o);
    auto c = client(*third, [](Client& c, const Message& m) {
        if (m.type == EventType::authOpen) c.respond(m, Answer::of(AnswerReason::refusedByRules));
    });
    authorise(*third, *c, zone);
    // The rules not in place yet: the older start's groups go, the newest's stay.
    EXPECT_TRUE(test::waitUntil([&] {
        return std::all_of(older.begin(), older.end(), isForgotten);
    }, 20s)) << logs.all();
    EXPECT_EQ(logs.withFields(logEvent("kept-groups-superseded")), 1u) << logs.all();
    for (const auto& name : newest) EXPECT_FALSE(isForgotten(name)) << name << "\n" << logs.all();
    // An open meanwhile waits in the newest start's group (or in this one's, once it holds)
    // and is refused, never let through with the older groups gone.
    ChildOpen held(secret, O_RDONLY);
    const auto early = held.wait(200ms);
    EXPECT_TRUE(!early || *early == EPERM) << "let through with the older groups gone";
    c->resumeKeptGroups();
    EXPECT_EQ(held.wait(), EPERM) << logs.all();
    EXPECT_TRUE(test::waitUntil([&] { return std::all_of(newest.begin(), newest.end(), isForgotten); }, 90s))
        << logs.all();
    c.reset();
    third.reset();
}

// An older start's groups still holding an access when this start's own hold the files: this
// start keeps its own only once those are gone. Killed meanwhile, it would otherwise leave
// three starts' groups in the store, one more at each such kill of a storm of restarts.
TEST_F(LinuxBackendTest, AStartKeepsItsOwnGroupsOnlyOnceTheOlderStartsAreGone) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    KeptStore kept(logs);
    startedAndStopped(kept, zone);
    if (HasFatalFailure()) return;
    const auto first = kept.permissionGroups([](const std::string&) { return true; });
    ASSERT_FALSE(first.empty()) << logs.all();
    const auto ofFirst = [&](const std::string& name) { return std::find(first.begin(), first.end(), name) != first.end(); };
    // An open made while no instance runs waits in the first start's group, unread.
    ChildOpen earlier(secret, O_RDONLY);
    EXPECT_FALSE(earlier.wait(200ms)) << "held by the kept group";
    // The groups of a later start, which took the first one's marks away: none of their own.
    const std::string later =
        "-" + std::to_string(::getpid()) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::vector<std::string> newest;
    for (const auto& name : first) {
        const bool content = name.starts_with("fanotify-content-");
        const int fd = ::fanotify_init((content ? FAN_CLASS_PRE_CONTENT : FAN_CLASS_CONTENT) | FAN_CLOEXEC | FAN_NONBLOCK,
                                       O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        newest.push_back((content ? "fanotify-content" : "fanotify-opens") + later);
        std::lock_guard g(kept.lock);
        kept.groups.push_back({newest.back(), fd});
    }
    const auto ofThird = [&](const std::string& name) {
        return !ofFirst(name) && std::find(newest.begin(), newest.end(), name) == newest.end();
    };

    LinuxBackend::Options o;
    kept.attach(o);
    o.keptGroups = kept.taken();
    auto third = LinuxBackend::make(o);
    auto c = client(*third, [](Client& c, const Message& m) { c.retainMessage(m); });
    authorise(*third, *c, zone);
    c->resumeKeptGroups();
    auto m = seen.waitFor([&](const Message& m) { return openOf(secret)(m) && m.process.token.pid == earlier.pid(); });
    ASSERT_TRUE(m) << logs.all();
    // This start's groups hold the files, and the first start's still hold that access: its
    // own wait outside the store.
    ASSERT_TRUE(test::waitUntil([&] {
        return logs.withFields(logEvent("own-groups-kept-later")) > 0 || !kept.permissionGroups(ofThird).empty();
    }, 30s)) << logs.all();
    EXPECT_TRUE(kept.permissionGroups(ofThird).empty()) << "kept beside two older starts' groups\n" << logs.all();
    EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::refusedByRules)), RespondResult::success);
    EXPECT_EQ(earlier.wait(), EPERM);
    c->releaseMessage(*m);
    // Then the first start's go, this one's join the store, and the later start's go after.
    const auto isForgotten = [&](const std::string& name) { return kept.isForgotten(name); };
    EXPECT_TRUE(test::waitUntil([&] { return !kept.permissionGroups(ofThird).empty(); }, 30s)) << logs.all();
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), isForgotten)) << logs.all();
    EXPECT_TRUE(test::waitUntil([&] { return std::all_of(newest.begin(), newest.end(), isForgotten); }, 90s))
        << logs.all();
    c.reset();
    third.reset();
}

TEST_F(LinuxBackendTest, OpensInTheZoneAreJudgedByTheHandler) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    const std::string plain = fs.file("home/zone/plain");
    const std::string outside = fs.file("home/other/file");
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) {
        const bool refuse = m.event.file && m.event.file->path.ends_with("/secret");
        EXPECT_EQ(c.respond(m, Answer::of(refuse ? AnswerReason::refusedByRules : AnswerReason::notConcerned)), RespondResult::success);
        EXPECT_EQ(c.respond(m, Answer::of(AnswerReason::notConcerned)), RespondResult::errDuplicateResponse);
    });
    authorise(*b, *c, zone);

    struct Case {
        std::string path;
        int flags;
        int result;
        std::uint32_t access;
    };
    for (const auto& k : std::vector<Case>{{secret, O_RDONLY, EPERM, openRead},
                                           {secret, O_WRONLY, EPERM, openWrite},
                                           {plain, O_RDWR, 0, openRead | openWrite},
                                           {plain, O_RDONLY | O_TRUNC, 0, openRead | openWrite},
                                           {zone, O_RDONLY | O_DIRECTORY, 0, openRead}}) {
        ChildOpen child(k.path, k.flags);
        EXPECT_EQ(child.wait(), k.result) << k.path << " " << k.flags;
        auto m = seen.waitFor([&](const Message& m) { return openOf(k.path)(m) && m.process.token.pid == child.pid(); });
        ASSERT_TRUE(m) << k.path;
        EXPECT_EQ(m->event.openFlags, k.access) << k.path << " " << k.flags;
        EXPECT_EQ(m->event.file->owner, std::optional<uid_t>(0));
        EXPECT_EQ(m->process.token.effectiveUID, 0u);
        EXPECT_EQ(m->process.parent.pid, ::getpid());
        EXPECT_EQ(m->process.executablePath, std::filesystem::read_symlink("/proc/self/exe").string());
        EXPECT_GT(m->process.token.pidVersion, 0u);
        EXPECT_GT(m->deadline, std::chrono::steady_clock::now());
    }

    // Outside the zone, and this process's own opens, never wait for the handler.
    ChildOpen away(outside, O_RDONLY);
    EXPECT_EQ(away.wait(), 0);
    const int own = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(own, 0);
    if (own >= 0) ::close(own);
    EXPECT_EQ(seen.count(openOf(outside)), 0u);
    EXPECT_EQ(seen.count([](const Message& m) { return m.process.token.pid == ::getpid(); }), 0u);

    // Once the zone is no longer selected, nothing is held there.
    ASSERT_TRUE(c->unmutePath(zone, MutePathType::targetPrefix));
    ChildOpen after(secret, O_RDONLY);
    EXPECT_EQ(after.wait(), 0);
    EXPECT_EQ(seen.count([&](const Message& m) { return m.process.token.pid == after.pid(); }), 0u);
}

TEST_F(LinuxBackendTest, AHeldOpenWaitsForItsAnswer) {
    const std::string zone = fs.folder("zone");
    const std::string target = fs.file("zone/held");
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) { c.retainMessage(m); });
    authorise(*b, *c, zone);

    ChildOpen child(target, O_RDONLY);
    auto m = seen.waitFor(openOf(target));
    ASSERT_TRUE(m);
    EXPECT_FALSE(child.wait(300ms)) << "the open goes on only once answered";
    EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::refusedByRules)), RespondResult::success);
    EXPECT_EQ(child.wait(), EPERM);
    EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::notConcerned)), RespondResult::errDuplicateResponse);
    c->releaseMessage(*m);
    EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::notConcerned)), RespondResult::errNotFound);
}

// Every answer is counted under the reason it was given with, the handler's as much as the
// source's own, and the first of each reason is kept (its process and file) until the counts
// are taken.
TEST_F(LinuxBackendTest, AnswersAreCountedByTheirReasonWithTheFirstOfEach) {
    const std::string zone = fs.folder("zone");
    const std::string secret = fs.file("zone/secret");
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) { c.respond(m, Answer::of(AnswerReason::toolProcess)); });
    authorise(*b, *c, zone);
    ChildOpen first(secret, O_RDONLY);
    EXPECT_EQ(first.wait(5s), EPERM);
    ChildOpen second(secret, O_RDONLY);
    EXPECT_EQ(second.wait(5s), EPERM);
    auto of = [](const std::vector<AnswerCount>& counts, AnswerReason reason) {
        for (const auto& c : counts)
            if (c.reason == reason) return std::optional<AnswerCount>(c);
        return std::optional<AnswerCount>();
    };
    auto counts = c->answerCounts();
    auto tool = of(counts, AnswerReason::toolProcess);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->refused, 2u);
    EXPECT_EQ(tool->allowed, 0u);
    ASSERT_TRUE(tool->first);
    EXPECT_EQ(tool->first->process, first.pid());
    EXPECT_EQ(tool->first->path, secret);
    EXPECT_FALSE(tool->first->allow);
    // This program's own opens of the folder are counted apart.
    ASSERT_EQ(::close(::open(secret.c_str(), O_RDONLY | O_CLOEXEC)), 0);
    counts = c->answerCounts();
    tool = of(counts, AnswerReason::toolProcess);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->refused, 2u);
    EXPECT_FALSE(tool->first) << "taken by the last call";
    ASSERT_TRUE(of(counts, AnswerReason::ownProcess));
    EXPECT_GE(of(counts, AnswerReason::ownProcess)->allowed, 1u);
}

// What the source answers without a judgement: the default judge's answer, asked with the
// process and why; refused without one.
class Unjudged {
public:
    DefaultJudge judge(bool allow) {
        return [this, allow](pid_t pid, AnswerReason why) {
            std::lock_guard g(lock_);
            calls_.emplace_back(pid, why);
            return allow;
        };
    }
    std::size_t count(pid_t pid, AnswerReason why) const {
        std::lock_guard g(lock_);
        return static_cast<std::size_t>(
            std::count(calls_.begin(), calls_.end(), std::pair<pid_t, AnswerReason>(pid, why)));
    }

private:
    mutable std::mutex lock_;
    std::vector<std::pair<pid_t, AnswerReason>> calls_;
};

TEST_F(LinuxBackendTest, WhatGetsNoJudgementIsAnsweredByTheDefaultJudge) {
    const std::string zone = fs.folder("zone");
    auto b = backend(1.5);
    // "held" is retained to its deadline, "left" neither answered nor retained, "released"
    // retained then let go, and the handler fails on "failing".
    std::shared_ptr<Client> c = client(*b, [](Client& c, const Message& m) {
        const std::string& path = m.event.file->path;
        if (path.ends_with("/held") || path.ends_with("/released")) c.retainMessage(m);
        if (path.ends_with("/failing")) throw std::runtime_error("handler fault");
    });
    authorise(*b, *c, zone);
    Unjudged unjudged;
    c->setDefaultJudge(unjudged.judge(false));

    struct Case {
        const char* name;
        AnswerReason why;
    };
    for (const Case k : {Case{"held", AnswerReason::deadline}, Case{"left", AnswerReason::unanswered},
                         Case{"released", AnswerReason::unanswered}, Case{"failing", AnswerReason::internalError}}) {
        const std::string target = fs.file(std::string("zone/") + k.name);
        const auto start = std::chrono::steady_clock::now();
        ChildOpen child(target, O_RDONLY);
        auto m = seen.waitFor(openOf(target));
        ASSERT_TRUE(m) << k.name;
        if (std::string(k.name) == "released") {
            EXPECT_FALSE(child.wait(200ms));
            c->releaseMessage(*m);
        }
        EXPECT_EQ(child.wait(8s), EPERM) << k.name;
        EXPECT_EQ(unjudged.count(child.pid(), k.why), 1u) << k.name;
        if (k.why == AnswerReason::deadline) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
            c->releaseMessage(*m);
        }
    }
    EXPECT_EQ(logs.withFields(logEvent("handler-failed")), 1u) << logs.all();

    // The judge's answer is the answer; without a judge, a refusal.
    c->setDefaultJudge(unjudged.judge(true));
    ChildOpen allowed(fs.file("zone/left"), O_RDONLY);
    EXPECT_EQ(allowed.wait(5s), 0);
    c->setDefaultJudge({});
    ChildOpen refused(fs.file("zone/left"), O_RDONLY);
    EXPECT_EQ(refused.wait(5s), EPERM);
}

// A held open whose deadline was moved later waits past its first one, and one that comes
// after it is still answered at its own deadline.
TEST_F(LinuxBackendTest, AMovedDeadlineHoldsItsOpenAndNotTheOthers) {
    const std::string zone = fs.folder("zone");
    auto b = backend(1.5);
    std::shared_ptr<Client> c = client(*b, [](Client& c, const Message& m) { c.retainMessage(m); });
    authorise(*b, *c, zone);
    Unjudged unjudged;
    c->setDefaultJudge(unjudged.judge(false));

    ChildOpen kept(fs.file("zone/kept"), O_RDONLY);
    auto k = seen.waitFor(openOf(fs.file("zone/kept")));
    ASSERT_TRUE(k);
    ASSERT_TRUE(c->extendDeadline(*k, std::chrono::steady_clock::now() + 30s));
    ChildOpen next(fs.file("zone/next"), O_RDONLY);
    auto n = seen.waitFor(openOf(fs.file("zone/next")));
    ASSERT_TRUE(n);
    EXPECT_EQ(next.wait(10s), EPERM) << "answered at its own deadline, not the moved one";
    EXPECT_EQ(unjudged.count(next.pid(), AnswerReason::deadline), 1u);
    EXPECT_FALSE(kept.wait(100ms)) << "its deadline was moved";
    EXPECT_EQ(c->respond(*k, Answer::of(AnswerReason::answeredOnce)), RespondResult::success);
    EXPECT_EQ(kept.wait(), 0);
    EXPECT_FALSE(c->extendDeadline(*k, std::chrono::steady_clock::now() + 30s)) << "answered: nothing to move";
    c->releaseMessage(*k);
    c->releaseMessage(*n);
}

// One process, 300 threads opening a protected file at once: the opens past its share are
// refused at once, the others wait for their answers. Once the zone is walked and marked
// (each open then waits for one group), and while a large zone is still being walked (the
// opens then come through the group of whole filesystems).
TEST_F(LinuxBackendTest, AProcessPastItsShareOfWaitingOpensIsAnsweredAtOnce) {
    for (const bool duringWalk : {false, true}) {
        SCOPED_TRACE(duringWalk ? "during the walk" : "once walked");
        const std::string zone = fs.folder(duringWalk ? "large" : "zone");
        const std::string target = fs.file((duringWalk ? "large" : "zone") + std::string("/burst"));
        if (duringWalk)
            for (int i = 0; i < 5'000; ++i) std::ofstream(zone + "/" + std::to_string(i));
        auto b = backend(30);
        std::mutex lock;
        std::vector<MessagePtr> held;
        auto c = client(*b, [&](Client& c, const Message& m) {
            if (m.type != EventType::authOpen) return;
            c.retainMessage(m);
            std::lock_guard g(lock);
            held.push_back(std::make_shared<const Message>(m));
        });
        authorise(*b, *c, zone);
        Unjudged unjudged;
        c->setDefaultJudge(unjudged.judge(false));
        if (!duringWalk) {
            ASSERT_TRUE(test::waitUntil([&] { return logs.withFields(walkedLine) > 0; }, 20s));
        }

        constexpr int threads = 300;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::syscall(SYS_close_range, 3u, ~0u, 0u);
            std::atomic<int> refusedCount{0};
            std::vector<std::thread> all;
            for (int i = 0; i < threads; ++i)
                all.emplace_back([&] {
                    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) ::close(fd);
                    else if (errno == EPERM) ++refusedCount;
                });
            for (auto& t : all) t.join();
            ::_exit(std::min(refusedCount.load(), 255));
        }
        Reaper reaper{pid};
        auto heldCount = [&] {
            std::lock_guard g(lock);
            return held.size();
        };
        // Past its share, refused on the reading thread from what is at hand (its run not
        // known to be outside every tool's), counted under their reason.
        auto refusedPast = [&] {
            for (const auto& a : c->answerCounts())
                if (a.reason == AnswerReason::overflow) return a.refused;
            return std::uint64_t{0};
        };
        ASSERT_TRUE(test::waitUntil([&] { return refusedPast() >= threads - 256; }, 20s, 10ms))
            << "refused at once: " << refusedPast() << ", held: " << heldCount();
        ASSERT_TRUE(test::waitUntil([&] { return heldCount() == 256; }, 20s, 10ms)) << "held: " << heldCount();
        {
            std::lock_guard g(lock);
            for (const auto& m : held) {
                EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::notConcerned)), RespondResult::success);
                c->releaseMessage(*m);
            }
        }
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        reaper.pid = -1;
        EXPECT_EQ(WEXITSTATUS(st), threads - 256) << "held: " << heldCount() << ", past their deadline: "
                                                  << unjudged.count(pid, AnswerReason::deadline);
        EXPECT_EQ(refusedPast(), static_cast<std::uint64_t>(threads - 256));
        EXPECT_EQ(unjudged.count(pid, AnswerReason::overflow), 0u) << "the default judge reads /proc: not on the reading thread";
        c->deleteClient();
    }
}

TEST_F(LinuxBackendTest, DeletingTheClientLetsHeldOpensThrough) {
    // The handler retains the open at once, or only once the client's deletion has begun
    // (still running as it starts).
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "retained as the client is deleted" : "retained at once");
        const std::string zone = fs.folder(late ? "late" : "zone");
        const std::string target = fs.file((late ? "late" : "zone") + std::string("/held"));
        auto b = backend(60);
        std::atomic<bool> deleting{false};
        auto c = client(*b, [&](Client& c, const Message& m) {
            if (late) {
                ASSERT_TRUE(test::waitUntil([&] { return deleting.load(); }, 10s, 1ms));
                // Once deleted, a client takes no more subscriptions.
                ASSERT_TRUE(test::waitUntil([&] { return !c.subscribe({}); }, 10s, 0ms));
            }
            c.retainMessage(m);
        });
        authorise(*b, *c, zone);
        ChildOpen first(target, O_RDONLY);
        auto m = seen.waitFor(openOf(target));
        ASSERT_TRUE(m);
        deleting = true;
        c->deleteClient();
        EXPECT_EQ(first.wait(2s), 0);
        // The filesystem is no longer marked: later opens do not wait either.
        ChildOpen second(target, O_RDONLY);
        EXPECT_EQ(second.wait(2s), 0);
        EXPECT_EQ(c->respond(*m, Answer::of(AnswerReason::refusedByRules)), RespondResult::errInvalidArgument);
        c->releaseMessage(*m);
    }
}

TEST_F(LinuxBackendTest, FileEventsOfTheWatchedFoldersWithTheirPaths) {
    const std::string watched = fs.folder("w");
    const std::string other = fs.folder("other");
    auto b = backend();
    auto c = client(*b);
    ASSERT_TRUE(c->unmuteAllTargetPaths());
    ASSERT_TRUE(c->invertTargetPathMuting());
    ASSERT_TRUE(c->subscribe({EventType::notifyCreate, EventType::notifyClose, EventType::notifyRename,
                              EventType::notifyUnlink, EventType::notifyClone, EventType::notifyCopyfile}));
    ASSERT_TRUE(c->mutePath(watched, MutePathType::targetPrefix));

    auto type = [](EventType t, const std::string& path) {
        return [t, path](const Message& m) { return m.type == t && m.event.file && m.event.file->path == path; };
    };
    const std::string created = watched + "/new.txt";
    int fd = ::open(created.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "hello", 5), 5);
    ::close(fd);
    auto create = seen.waitFor(type(EventType::notifyCreate, created));
    ASSERT_TRUE(create);
    EXPECT_EQ(create->process.token.pid, ::getpid());
    EXPECT_EQ(create->process.token.pidVersion, ProcessInfo::live()->record(::getpid())->startTime);
    EXPECT_EQ(create->event.file->owner, std::optional<uid_t>(0));
    auto write = seen.waitFor([&](const Message& m) { return type(EventType::notifyClose, created)(m) && m.event.modified; });
    EXPECT_TRUE(write);

    fd = ::open(created.c_str(), O_WRONLY | O_CLOEXEC);  // opened for writing, left unchanged
    ::close(fd);
    auto unchanged = seen.waitFor([&](const Message& m) { return type(EventType::notifyClose, created)(m) && !m.event.modified; });
    EXPECT_TRUE(unchanged) << "a close without modification is no write";

    const std::string renamed = watched + "/renamed.txt";
    ASSERT_EQ(::rename(created.c_str(), renamed.c_str()), 0);
    const std::string inward = fs.file("other/in.txt");
    ASSERT_EQ(::rename(inward.c_str(), (watched + "/in.txt").c_str()), 0);
    ASSERT_EQ(::unlink(renamed.c_str()), 0);
    fs.file("other/elsewhere.txt");
    ASSERT_EQ(::mkdir((watched + "/sub").c_str(), 0700), 0);

    auto rename = seen.waitFor(type(EventType::notifyRename, created));
    ASSERT_TRUE(rename);
    ASSERT_TRUE(rename->event.newPath);
    EXPECT_EQ(rename->event.newPath->joined(), renamed);
    // Only the watched folders are marked: a file moved in from elsewhere shows as created.
    auto in = seen.waitFor(type(EventType::notifyCreate, watched + "/in.txt"));
    ASSERT_TRUE(in) << "a rename into a watched folder passes through its destination";
    EXPECT_TRUE(seen.waitFor(type(EventType::notifyUnlink, renamed)));
    EXPECT_TRUE(seen.waitFor(type(EventType::notifyCreate, watched + "/sub")));
    EXPECT_EQ(seen.count([&](const Message& m) { return m.event.file && m.event.file->path.starts_with(other + "/e"); }), 0u);

    // New folders are followed: files made in them at once are seen too.
    ASSERT_EQ(::mkdir((watched + "/sub/deep").c_str(), 0700), 0);
    const std::string deep = fs.file("w/sub/deep/f");
    EXPECT_TRUE(seen.waitFor(type(EventType::notifyCreate, deep)));
    const std::string later = fs.file("w/sub/later");
    EXPECT_TRUE(seen.waitFor(type(EventType::notifyCreate, later)));
}

TEST_F(LinuxBackendTest, LaunchesForksAndExitsFromTheProcessConnector) {
    auto b = backend();
    auto c = client(*b);
    ASSERT_TRUE(c->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit}));
    // Wait until the connector reads: a first process of ours shows it.
    const std::string sleep = std::filesystem::canonical("/bin/sleep").string();
    std::vector<std::string> args = {"sleep", "30"};
    args.resize(65, "0");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, sleep.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    auto exec = seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyExec && m.event.process && m.event.process->token.pid == child;
    });
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->event.process->executablePath, sleep);
    // The program name and the first 63 arguments.
    auto expected = args;
    expected.resize(64);
    EXPECT_EQ(exec->event.arguments, expected);
    EXPECT_EQ(exec->event.process->parent.pid, ::getpid());
    EXPECT_EQ(exec->event.process->parent.pidVersion, ProcessInfo::live()->record(::getpid())->startTime);
    EXPECT_TRUE(exec->event.process->platformBinary);
    auto fork = seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyFork && m.event.process && m.event.process->token.pid == child;
    });
    ASSERT_TRUE(fork);
    EXPECT_EQ(fork->process.token.pid, ::getpid());
    EXPECT_EQ(fork->event.process->token.pidVersion, exec->event.process->token.pidVersion);

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto exit = seen.waitFor([&](const Message& m) { return m.type == EventType::notifyExit && m.process.token.pid == child; });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->process.token.pidVersion, exec->event.process->token.pidVersion);
    EXPECT_EQ(exit->process.executablePath, sleep);
    // Threads are not processes.
    std::thread([] {}).join();
    EXPECT_EQ(seen.count([&](const Message& m) { return m.type == EventType::notifyFork && m.process.token.pid == ::getpid() &&
                                                        m.event.process->token.pid != child; }),
              0u);
}

// The threads that read the process connector and handle its messages run ahead of the
// machine's own work; the caller's own threads keep their priority.
TEST_F(LinuxBackendTest, TheProcessEventsAreReadAndHandledAheadOfTheMachinesOwnWork) {
    const auto niceOf = [](pid_t tid) {
        errno = 0;
        const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        return errno == 0 ? n : 100;
    };
    // Whatever priority the tests were started with (a runner may start them niced).
    const int ownNice = niceOf(static_cast<pid_t>(::syscall(SYS_gettid)));
    std::atomic<int> handlerNice{100};
    std::atomic<pid_t> handlerThread{0};
    auto b = backend();
    auto c = client(*b, [&](Client&, const Message&) {
        handlerThread = static_cast<pid_t>(::syscall(SYS_gettid));
        handlerNice = niceOf(handlerThread);
    });
    ASSERT_TRUE(c->subscribe({EventType::notifyExec}));
    pid_t child = -1;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/true", nullptr, nullptr, argv, environ), 0);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(seen.waitFor([&](const Message& m) { return m.type == EventType::notifyExec; }));
    // The message is seen before the handler's own line runs: its priority, once it has.
    ASSERT_TRUE(test::waitUntil([&] { return handlerNice.load() != 100; }));
    const int paced = std::min(ownNice, paceNice);
    EXPECT_EQ(handlerNice.load(), paced);
    // The connector's reader: another thread of this process at that priority.
    int raised = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        if (tid != handlerThread.load() && niceOf(tid) == paced) ++raised;
    }
    EXPECT_GE(raised, 1);
    EXPECT_EQ(niceOf(static_cast<pid_t>(::syscall(SYS_gettid))), ownNice);
}

// The state letter of /proc/<pid>/stat ('?' when gone).
char stateOf(pid_t pid) {
    auto reader = kernel::ProcessReader(ProcessInfo::live());
    auto group = reader.threadGroup(pid);
    if (!group) return '?';
    return group->leaderEnded ? 'Z' : 'R';
}

// A process lives as long as one of its threads does: the exit of its first thread (the
// group's leader) while another runs is not its end.
TEST_F(LinuxBackendTest, AProcessEndsWithItsLastThread) {
    auto b = backend();
    auto c = client(*b);
    ASSERT_TRUE(c->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit}));
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other thread is made with clone itself and makes only system calls: a forked
        // child of a program with threads cannot safely start one through pthread_create
        // (a sanitizer's lock may be held by a thread that no longer exists here).
        static int readEnd;
        readEnd = release[0];
        ::close(release[1]);
        static char stack[64 * 1024];
        const int made = ::clone(
            [](void*) -> int {
                char byte;
                ::syscall(SYS_read, readEnd, &byte, 1);
                ::syscall(SYS_exit_group, 0);
                return 0;
            },
            stack + sizeof stack, CLONE_VM | CLONE_THREAD | CLONE_SIGHAND | CLONE_FS | CLONE_FILES | CLONE_SYSVSEM,
            nullptr);
        if (made < 0) ::syscall(SYS_exit_group, 1);
        // Only this thread ends.
        ::syscall(SYS_exit, 0);
    }
    // Whatever fails below, the child and its thread end with the test.
    const Reaper reap{child};
    ::close(release[0]);
    auto exitOf = [&](const Message& m) { return m.type == EventType::notifyExit && m.process.token.pid == child; };
    ASSERT_TRUE(seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyFork && m.event.process && m.event.process->token.pid == child;
    }));
    for (int i = 0; i < 500 && stateOf(child) != 'Z'; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stateOf(child), 'Z') << "the leader has ended";
    EXPECT_FALSE(seen.waitFor(exitOf, 300ms)) << "the other thread still runs";

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::close(release[1]);
    auto exit = seen.waitFor(exitOf);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->process.token.pidVersion, ProcessInfo::live()->record(child)->startTime);
}

// /proc as the connector would find it too late: the children of one process are gone.
class HidingChildren final : public ProcessInfo {
public:
    std::atomic<pid_t> parentOfHidden{0};
    std::vector<pid_t> allPids() const override { return live_->allPids(); }
    std::optional<ProcessRecord> record(pid_t pid) const override {
        auto r = live_->record(pid);
        if (r && parentOfHidden.load() != 0 && r->parent == parentOfHidden.load()) return std::nullopt;
        return r;
    }
    std::optional<std::string> executablePath(pid_t pid) const override {
        return record(pid) ? live_->executablePath(pid) : std::nullopt;
    }
    std::optional<ProgramAndArguments> programAndArguments(pid_t pid, std::size_t maxArguments) const override {
        return record(pid) ? live_->programAndArguments(pid, maxArguments) : std::nullopt;
    }

private:
    std::shared_ptr<ProcessInfo> live_ = ProcessInfo::live();
};

// A fork whose child has ended when it is read is still reported, the child with an
// unknown pid version (0), so that the forks of that child, read next, name it.
TEST_F(LinuxBackendTest, AForkWhoseChildIsGoneIsStillReported) {
    auto hiding = std::make_shared<HidingChildren>();
    LinuxBackend::Options o;
    o.processes = hiding;
    o.log = logs.sink();
    auto b = LinuxBackend::make(o);
    auto c = client(*b);
    ASSERT_TRUE(c->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit}));
    int go[2], done[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    hiding->parentOfHidden = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        [[maybe_unused]] auto n = ::read(go[0], &byte, 1);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Until its fork is read: on a busy machine it would otherwise be gone by then.
            ::close(done[1]);
            [[maybe_unused]] auto m = ::read(done[0], &byte, 1);
            ::_exit(0);
        }
        ::close(done[1]);
        ::waitpid(grandchild, nullptr, 0);
        ::_exit(0);
    }
    ::close(done[0]);
    auto forked = seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyFork && m.event.process && m.event.process->token.pid == child;
    });
    ASSERT_TRUE(forked);
    EXPECT_EQ(forked->process.token.pid, ::getpid());
    EXPECT_EQ(forked->event.process->token.pidVersion, 0u);
    EXPECT_EQ(forked->event.process->parent.pid, ::getpid());
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    auto next = seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyFork && m.process.token.pid == child && m.event.process;
    });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->process.token.pidVersion, 0u);
    EXPECT_NE(next->event.process->token.pidVersion, 0u);
    ::close(done[1]);
    ::waitpid(child, nullptr, 0);
    auto exit = seen.waitFor([&](const Message& m) { return m.type == EventType::notifyExit && m.process.token.pid == child; });
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->process.token.pidVersion, 0u);
    ::close(go[0]);
    ::close(go[1]);
}

// Whoever judges a process the tracker does not know first waits for the process events
// the kernel already reported to be handled: a fork read late is not missed.
TEST_F(LinuxBackendTest, ReportedProcessEventsAreHandledBeforeTheWaitEnds) {
    auto b = backend();
    std::atomic<bool> slow{false};
    std::atomic<int> forks{0};
    const pid_t self = ::getpid();
    auto c = client(*b, [&](Client&, const Message& m) {
        if (m.type != EventType::notifyFork || m.process.token.pid != self) return;
        if (slow) std::this_thread::sleep_for(300ms);
        ++forks;
    });
    ASSERT_TRUE(c->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit}));
    auto forkAndReap = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
    };
    forkAndReap();  // seen once the connector reads
    ASSERT_TRUE(test::waitUntil([&] { return forks.load() == 1; }, 10s));

    slow = true;
    forkAndReap();
    EXPECT_FALSE(b->awaitProcessEvents(std::chrono::milliseconds(50)));
    EXPECT_TRUE(b->awaitProcessEvents(std::chrono::seconds(10)));
    EXPECT_EQ(forks.load(), 2);
    // Delivery ends here, while what the handler uses still exists.
    c->deleteClient();
}

// An attach reports the tracer as the acting process and the traced process as the
// event's process, with its tracer.
TEST_F(LinuxBackendTest, AnAttachIsReportedWithItsTracer) {
    auto b = backend();
    auto c = client(*b);
    ASSERT_TRUE(c->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit,
                              EventType::notifyTrace}));
    const pid_t target = ::fork();
    ASSERT_GE(target, 0);
    if (target == 0) {
        ::pause();
        ::_exit(0);
    }
    const Reaper ender{target};
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) ::_exit(::ptrace(PTRACE_SEIZE, target, nullptr, nullptr) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(tracer, &status, 0), tracer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto traced = seen.waitFor([&](const Message& m) {
        return m.type == EventType::notifyTrace && m.event.process && m.event.process->token.pid == target;
    });
    ASSERT_TRUE(traced);
    EXPECT_EQ(traced->process.token.pid, tracer);
    ASSERT_TRUE(traced->event.process);
    EXPECT_EQ(traced->event.process->token.pid, target);
    EXPECT_EQ(traced->event.process->tracer, tracer);
    EXPECT_EQ(traced->event.process->token.pidVersion, ProcessInfo::live()->record(target)->startTime);
}

// A process whose record is known is judged on the reading thread (no queue, no /proc
// read, no open modes); a new one goes to the handler, which makes it known. A process the
// process judgement lets open any file is let through before its file is even told.
TEST_F(LinuxBackendTest, AKnownProcessIsJudgedOnTheReadingThread) {
    const std::string zone = fs.folder("zone");
    const std::string secret = fs.file("zone/secret");
    auto b = backend();
    auto processes = client(*b);
    ASSERT_TRUE(processes->subscribe({EventType::notifyExec, EventType::notifyFork, EventType::notifyExit}));
    auto c = client(*b, [](Client& c, const Message& m) { c.respond(m, Answer::of(AnswerReason::notConcerned)); });
    authorise(*b, *c, zone);
    for (const bool anyFile : {false, true}) {
        SCOPED_TRACE(anyFile ? "the process may open any file" : "the file is judged");
        std::atomic<pid_t> child{0};
        std::atomic<int> judged{0}, processJudged{0};
        std::atomic<bool> modesUnread{true};
        c->setQuickJudge([&](const Message& m, OpenedFileStatus&) -> std::optional<Answer> {
            if (m.process.token.pid != child.load()) return std::nullopt;
            ++judged;
            if (m.event.openFlags != 0) modesUnread = false;
            return Answer::of(AnswerReason::toolProcess);
        });
        c->setQuickProcessJudge([&](const Process& p) {
            if (p.token.pid != child.load()) return false;
            ++processJudged;
            return anyFile;
        });

        // The child opens until it is refused: the first open is the handler's (allowed), a
        // later one the quick judgement's. Exit status: the attempts, 0 for never refused.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int attempt = 1; attempt < 100; ++attempt) {
                int fd = ::open(secret.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) ::_exit(attempt);
                ::close(fd);
                ::usleep(10000);
            }
            ::_exit(0);
        }
        child = pid;
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_GE(seen.count([&](const Message& m) { return openOf(secret)(m) && m.process.token.pid == pid; }), 1u);
        EXPECT_GE(processJudged.load(), 1);
        if (anyFile) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "refused after " << WEXITSTATUS(status) << " opens";
            EXPECT_EQ(judged.load(), 0) << "its file was judged all the same";
        } else {
            EXPECT_GT(WEXITSTATUS(status), 1) << "the first open goes to the handler; 0: never judged quickly";
            EXPECT_GE(judged.load(), 1);
            EXPECT_TRUE(modesUnread.load());
        }
    }
}

// A change judged after the fact whose turn comes once its folder is no longer selected
// (Protection turned off meanwhile) concerns no rule: it is not undone. Before, it was let go
// unanswered, and refused by default: a user's own change undone as Protection went off.
TEST_F(LinuxBackendTest, AChangeNoLongerSelectedWhenItsTurnComesIsNotUndone) {
    const std::string zone = fs.folder("home/zone");
    const std::string held = fs.file("home/zone/held");
    const std::string before = fs.file("home/zone/before");
    const std::string after = fs.path("home/zone/after");
    auto b = backend();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    auto c = client(*b, [released](Client& c, const Message& m) {
        // The first open keeps the client's queue busy until the zone is unselected.
        if (m.type == EventType::authOpen) {
            released.wait();
            c.respond(m, Answer::of(AnswerReason::notConcerned));
        } else {
            c.respond(m, Answer::of(AnswerReason::refusedByRules));
        }
    });
    authorise(*b, *c, zone);
    ASSERT_TRUE(c->subscribe({EventType::authOpen, EventType::authRename, EventType::authUnlink, EventType::authCreate,
                              EventType::authLink, EventType::authMount}));
    ChildOpen opener(held, O_RDONLY);
    ASSERT_TRUE(seen.waitFor(openOf(held)));
    const pid_t renamer = ::fork();
    ASSERT_GE(renamer, 0);
    if (renamer == 0) ::_exit(::rename(before.c_str(), after.c_str()) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(renamer, &status, 0), renamer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::this_thread::sleep_for(300ms);  // the rename is read and waits behind the open
    ASSERT_TRUE(c->unmutePath(zone, MutePathType::targetPrefix));
    go.set_value();
    EXPECT_EQ(opener.wait(), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(std::filesystem::exists(after)) << "the rename was undone";
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_EQ(seen.count([](const Message& m) { return m.type == EventType::authRename; }), 0u);
}

// A file of the zone is judged as itself whatever path reaches it: a hard link made before
// the zone was selected, the file moved out, a folder moved out with a file made in it
// since; a hard link made later beside the zone is reported with the process that made it. Files that were
// never in the zone, and every file once the zone is unselected, are not held.
TEST_F(LinuxBackendTest, AFileOfTheZoneIsJudgedByItsInodeWhateverPathReachesIt) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    const std::string moved = fs.file("home/zone/moved");
    const std::string deep = fs.file("home/zone/sub/deep");
    const std::string plain = fs.file("home/plain");
    fs.folder("home/away");
    const std::string early = fs.path("home/away/early");
    ASSERT_EQ(::link(secret.c_str(), early.c_str()), 0);
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) {
        if (m.type == EventType::authOpen) c.respond(m, Answer::of(AnswerReason::refusedByRules));
    });
    authorise(*b, *c, zone);
    ASSERT_TRUE(c->subscribe({EventType::notifyLink}));
    const auto refusedAs = [&](const std::string& path, const std::string& as) {
        // The zone is walked after it is selected, and moves are followed after the fact.
        for (int attempt = 0; attempt < 100; ++attempt) {
            ChildOpen child(path, O_RDONLY);
            if (child.wait() == EPERM)
                return seen.waitFor([&](const Message& m) { return openOf(as)(m) && m.process.token.pid == child.pid(); }) !=
                       nullptr;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    EXPECT_TRUE(refusedAs(early, secret));

    const std::string out = fs.path("home/away/out");
    ASSERT_EQ(::rename(moved.c_str(), out.c_str()), 0);
    EXPECT_TRUE(refusedAs(out, moved));
    const std::string folder = fs.path("home/away/sub");
    ASSERT_EQ(::rename(fs.path("home/zone/sub").c_str(), folder.c_str()), 0);
    EXPECT_TRUE(refusedAs(folder + "/deep", deep));
    const std::string made = fs.file("home/away/sub/made");
    EXPECT_TRUE(refusedAs(made, zone + "/sub/made"));

    const std::string later = fs.path("home/later");
    const pid_t linker = ::fork();
    ASSERT_GE(linker, 0);
    if (linker == 0) ::_exit(::link(secret.c_str(), later.c_str()) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(linker, &status, 0), linker);
    auto link = seen.waitFor([&](const Message& m) { return m.type == EventType::notifyLink; });
    ASSERT_TRUE(link);
    EXPECT_EQ(link->event.file->path, secret);
    ASSERT_TRUE(link->event.newPath);
    EXPECT_EQ(link->event.newPath->joined(), later);
    EXPECT_EQ(link->process.token.pid, linker);
    EXPECT_TRUE(refusedAs(later, secret));

    ChildOpen ordinary(plain, O_RDONLY);
    EXPECT_EQ(ordinary.wait(), 0);
    EXPECT_EQ(seen.count([&](const Message& m) { return m.process.token.pid == ordinary.pid(); }), 0u);

    ASSERT_TRUE(c->unmutePath(zone, MutePathType::targetPrefix));
    ChildOpen after(out, O_RDONLY);
    EXPECT_EQ(after.wait(), 0);
}

// The marks of this process's fanotify groups whose mask has one of `events`, read from their
// fdinfo: on whole filesystems, and on single folders or files.
struct Marks {
    int whole = 0, inodes = 0, mounts = 0;
};
Marks marksOf(std::uint64_t events) {
    Marks marks;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() != "anon_inode:[fanotify]") continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            const auto at = line.find(" mask:");
            if (!line.starts_with("fanotify ") || at == std::string::npos) continue;
            if (!(std::stoull(line.substr(at + 6), nullptr, 16) & events)) continue;
            if (line.starts_with("fanotify ino:")) ++marks.inodes;
            if (line.starts_with("fanotify sdev:")) ++marks.whole;
            if (line.starts_with("fanotify mnt_id:")) ++marks.mounts;
        }
    }
    return marks;
}
Marks openMarks() { return marksOf(FAN_OPEN_PERM); }
// How many filesystems this process's groups hold the executions of.
int executionMarks() { return marksOf(FAN_OPEN_EXEC_PERM).whole; }

// Opens elsewhere on the zone's filesystem never reach this program: once the zone is
// walked, only its folders and files are marked. Until then, and as soon as another folder is
// selected, the whole filesystem is, so that nothing selected goes unjudged meanwhile.
TEST_F(LinuxBackendTest, OnlyTheZonesAreMarkedOnceWalked) {
    const std::string zone = fs.folder("home/zone");
    const std::string secret = fs.file("home/zone/secret");
    const std::string deep = fs.file("home/zone/sub/deep");
    const std::string plain = fs.file("home/plain");
    fs.folder("home/second");
    const std::string second = fs.file("home/second/key");
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) {
        if (m.type == EventType::authOpen) c.respond(m, Answer::of(AnswerReason::refusedByRules));
    });
    authorise(*b, *c, zone);
    const auto narrowed = [] {
        return test::waitUntil([] { return openMarks().whole == 0 && openMarks().inodes > 0; }, 10s);
    };
    ASSERT_TRUE(narrowed());
    EXPECT_GE(openMarks().inodes, 4);  // the zone, its folder, its two files
    for (const auto& path : {secret, deep, zone + "/sub"}) {
        ChildOpen child(path, O_RDONLY);
        EXPECT_EQ(child.wait(), EPERM) << path;
    }
    ChildOpen ordinary(plain, O_RDONLY);
    EXPECT_EQ(ordinary.wait(), 0);
    EXPECT_EQ(seen.count([&](const Message& m) { return m.process.token.pid == ordinary.pid(); }), 0u);

    // Judged from the moment it is selected, before any walk.
    ASSERT_TRUE(c->mutePath(fs.path("home/second"), MutePathType::targetPrefix));
    ChildOpen first(second, O_RDONLY);
    EXPECT_EQ(first.wait(), EPERM);
    ASSERT_TRUE(narrowed());
    for (const auto& path : {second, secret}) {
        ChildOpen child(path, O_RDONLY);
        EXPECT_EQ(child.wait(), EPERM) << path;
    }

    // What is made in a zone later is marked there too.
    const std::string made = fs.file("home/zone/new/made");
    EXPECT_TRUE(test::waitUntil([&] { return ChildOpen(made, O_RDONLY).wait() == EPERM; }, 10s));

    // No zone left: no mark left, nor any of the folders' watch (their changes are no longer
    // followed once their filesystem is no longer marked).
    ASSERT_TRUE(c->unmuteAllTargetPaths());
    EXPECT_TRUE(test::waitUntil([] { const auto m = openMarks(); return m.whole == 0 && m.inodes == 0; }, 10s));
    EXPECT_TRUE(test::waitUntil([] { return marksOf(FAN_CREATE | FAN_DELETE | FAN_RENAME).inodes == 0; }, 10s))
        << marksOf(FAN_CREATE | FAN_DELETE | FAN_RENAME).inodes << " folders still watched";
    ChildOpen after(secret, O_RDONLY);
    EXPECT_EQ(after.wait(), 0);
}

// An event that names its process by a pidfd: whether that process has ended, so that /proc,
// read for its pid, is not taken for it; the reader closes the pidfd.
TEST(FanotifyRecords, AnEventsPidfdTellsWhetherItsProcessHasEnded) {
    struct Buffer {
        fanotify_event_metadata md;
        fanotify_event_info_pidfd info;
    };
    const auto eventWith = [](std::optional<int> pidfd) {
        Buffer b{};
        b.md.vers = FANOTIFY_METADATA_VERSION;
        b.md.metadata_len = sizeof b.md;
        b.md.event_len = pidfd ? sizeof b : sizeof b.md;
        b.md.fd = -1;
        b.info.hdr.info_type = FAN_EVENT_INFO_TYPE_PIDFD;
        b.info.hdr.len = sizeof b.info;
        b.info.pidfd = pidfd.value_or(0);
        return b;
    };
    const auto ended = [&](std::optional<int> pidfd) {
        const Buffer b = eventWith(pidfd);
        return kernel::endedSince(kernel::parse(reinterpret_cast<const char*>(&b), b.md));
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    EXPECT_FALSE(ended(pidfd));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(ended(pidfd));
    EXPECT_TRUE(ended(FAN_NOPIDFD));  // gone before the event was read
    EXPECT_FALSE(ended(std::nullopt));  // a group that reports no pidfd

    const Buffer b = eventWith(pidfd);
    int visited = 0;
    kernel::forEachEvent(reinterpret_cast<const char*>(&b), sizeof b, [&](const char*, const fanotify_event_metadata&) {
        ++visited;
    });
    EXPECT_EQ(visited, 1);
    EXPECT_EQ(::fcntl(pidfd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// A change that names its process by its pid alone is judged by what the connector told of
// the last holder of that pid only when it told of its fork, before the change was read, and
// of its end, having listened all along and lost nothing meanwhile.
TEST(ProcessDirectory, TheLastHolderOfAPidIsKnownEndedOnlyWhenItsForkAndEndWereToldWithNothingLost) {
    using namespace std::chrono_literals;
    LinuxBackend::Directory directory;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    std::atomic<bool> busy{false};
    const auto stampOf = [](MonoTime t) {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    Process p;
    p.token.pid = 51;
    const auto lossless = std::chrono::duration_cast<std::chrono::steady_clock::duration>(150s);
    // Nobody listening: nothing can be told.
    directory.put(p, stampOf(std::chrono::steady_clock::now()));
    directory.exited(51, std::chrono::steady_clock::now());
    EXPECT_FALSE(directory.sawEnded(51, std::chrono::steady_clock::now() + 1s, lossless));

    directory.listening(pair[0], &busy);
    const auto forked = std::chrono::steady_clock::now() + 1ms;
    directory.put(p, stampOf(forked));
    const auto read = forked + 5ms;
    EXPECT_FALSE(directory.sawEnded(51, read, lossless)) << "still running";
    directory.exited(51, read + 1s);  // its end applied after the change was read
    EXPECT_TRUE(directory.sawEnded(51, read, lossless));
    EXPECT_FALSE(directory.sawEnded(51, forked - 1ms, lossless)) << "forked after the change was read: a later holder";
    EXPECT_FALSE(directory.sawEnded(52, read, lossless)) << "never told of";
    Process put = p;
    put.token.pid = 53;
    directory.put(put);  // not from a fork (running when the program started, say)
    directory.exited(53, read);
    EXPECT_FALSE(directory.sawEnded(53, read, lossless));
    // Events lost: nothing told since can be taken for all there was.
    directory.lost();
    EXPECT_FALSE(directory.sawEnded(51, std::chrono::steady_clock::now() + 1s, lossless));
    directory.relinked();
    EXPECT_FALSE(directory.sawEnded(51, std::chrono::steady_clock::now() + 1s, lossless));
    EXPECT_TRUE(directory.sawEnded(51, std::chrono::steady_clock::now() + 151s, lossless)) << "the loss long before";
    ::close(pair[0]);
    ::close(pair[1]);
}

// A process that ended before its exec was read is named by the execution held while it
// waited: the last one after its fork (or its last exec read) and before the exec being read;
// none from an earlier holder of its pid, nor any once events were lost.
TEST(ProcessDirectory, AnExecReadAfterItsEndIsNamedByTheExecutionHeldBetweenItsForkAndIt) {
    LinuxBackend::Directory directory;
    using Held = LinuxBackend::Directory::HeldExecution;
    Process p;
    p.token.pid = 61;
    directory.held(61, Held{50, "/usr/bin/earlier", false});  // an earlier holder's
    directory.put(p, 100);                                                    // its fork, stamped 100
    directory.held(61, Held{110, "/usr/bin/dash", false});
    directory.held(61, Held{130, "/usr/bin/rm", false});
    EXPECT_FALSE(directory.heldBefore(61, 105)) << "nothing held between its fork and that exec";
    auto first = directory.heldBefore(61, 120);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->program, "/usr/bin/dash");
    directory.executed(61, 120);
    auto second = directory.heldBefore(61, 140);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->program, "/usr/bin/rm");
    directory.executed(61, 140);
    EXPECT_FALSE(directory.heldBefore(61, 150)) << "each held execution names one exec";
    EXPECT_FALSE(directory.heldBefore(62, 150)) << "a process never told of";
    // One that started a run keeps the run's tool, judged while it waited.
    Process started;
    started.token.pid = 66;
    directory.put(started, 500);
    directory.held(66, Held{510, "/home/u/.local/bin/agent", true, "com.anthropic.claude-code"});
    const auto run = directory.heldBefore(66, 520);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->runStarted, "com.anthropic.claude-code");

    // Not from a fork, nor an exec read: an execution held under its pid may be anyone's.
    Process seeded;
    seeded.token.pid = 63;
    directory.put(seeded);
    directory.held(63, Held{200, "/usr/bin/rm", false});
    EXPECT_FALSE(directory.heldBefore(63, 210));
    // Its last holder known ended (its own fork not read): the same.
    Process ended;
    ended.token.pid = 64;
    directory.put(ended, 300);
    directory.exited(64, std::chrono::steady_clock::now());
    directory.held(64, Held{310, "/usr/bin/rm", false});
    EXPECT_FALSE(directory.heldBefore(64, 320));
    // Events lost: what was read of its fork may not be all.
    Process lost;
    lost.token.pid = 65;
    directory.put(lost, 400);
    directory.held(65, Held{410, "/usr/bin/rm", false});
    ASSERT_TRUE(directory.heldBefore(65, 420));
    directory.lost();
    EXPECT_FALSE(directory.heldBefore(65, 420));
}

TEST(ProcessDirectory, RecordsAreGivenOutOnlyWhileTheConnectorIsCaughtUp) {
    LinuxBackend::Directory directory;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    std::atomic<bool> busy{false};
    auto record = [](pid_t pid) {
        Process p;
        p.token.pid = pid;
        p.executablePath = "/usr/bin/env";
        return p;
    };
    // Nobody listening: nothing is kept.
    directory.remember(record(42), directory.changes());
    EXPECT_FALSE(directory.cached(42));

    directory.listening(pair[0], &busy);
    directory.remember(record(42), directory.changes());
    ASSERT_TRUE(directory.cached(42));
    EXPECT_EQ(directory.cached(42)->executablePath, "/usr/bin/env");

    // Read before a change of that process (an exec, say): not kept; another's change does
    // not matter.
    auto before = directory.changes();
    directory.changed(43);
    directory.changed(7);
    directory.remember(record(43), before);
    directory.remember(record(44), before);
    EXPECT_FALSE(directory.cached(43));
    EXPECT_TRUE(directory.cached(44));

    // Something unread on the connector, or taken and not applied yet: nothing given out.
    // Unconfirmed (to refuse on), a record is given out with something unread, never
    // confirmed until it is read.
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_FALSE(directory.cached(42));
    const auto unconfirmed = directory.cachedUnconfirmed(42);
    ASSERT_TRUE(unconfirmed);
    EXPECT_FALSE(directory.confirms(*unconfirmed));
    char byte;
    ASSERT_EQ(::read(pair[0], &byte, 1), 1);
    busy = true;
    EXPECT_FALSE(directory.cached(42));
    EXPECT_FALSE(directory.cachedUnconfirmed(42));
    EXPECT_FALSE(directory.confirms(*unconfirmed));
    busy = false;
    EXPECT_TRUE(directory.cached(42));
    EXPECT_TRUE(directory.confirms(*unconfirmed));
    auto other = *unconfirmed;
    other.executablePath = "/usr/bin/node";
    EXPECT_FALSE(directory.confirms(other)) << "not the record held";
    // A message posted to the clients and not handled yet: what they worked out about a
    // process may be from before its exec.
    const auto number = directory.posting();
    EXPECT_FALSE(directory.cached(42));
    EXPECT_FALSE(directory.cachedUnconfirmed(42));
    EXPECT_FALSE(directory.confirms(*unconfirmed));
    directory.handled(number);
    EXPECT_TRUE(directory.cached(42));

    // An exec or exit drops the record; lost messages drop them all.
    directory.changed(42);
    EXPECT_FALSE(directory.cached(42));
    directory.lost();
    EXPECT_FALSE(directory.cached(44));
    directory.remember(record(44), before);
    EXPECT_FALSE(directory.cached(44));
    directory.notListening();
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ProcessReader, ReadsSystemCallsAndFlags) {
    using kernel::ProcessReader;
    auto call = ProcessReader::parseSystemCall("257 0xffffff9c 0x7ffd5d1e1000 0x80241 0x1b6 0x0 0x0 0x7ffd 0x7f12\n");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->number, 257);
    EXPECT_EQ(call->args[2], 0x80241u);
    EXPECT_FALSE(ProcessReader::parseSystemCall("running\n"));
    EXPECT_FALSE(ProcessReader::parseSystemCall("-1 0x7ffd 0x7f12\n"));
    EXPECT_FALSE(ProcessReader::parseSystemCall("257 0xzz"));

    struct Case {
        int flags;
        std::uint32_t access;
    };
    for (const auto& k : std::vector<Case>{{O_RDONLY, openRead},
                                           {O_WRONLY, openWrite},
                                           {O_RDWR, openRead | openWrite},
                                           {O_RDONLY | O_CREAT, openRead | openWrite},
                                           {O_RDONLY | O_TRUNC, openRead | openWrite},
                                           {O_RDONLY | O_DIRECTORY | O_CLOEXEC, openRead}})
        EXPECT_EQ(ProcessReader::accessOf(static_cast<std::uint64_t>(k.flags)), k.access) << k.flags;

#if defined(__x86_64__)
    auto flagsOf = [](long number, std::uint64_t a1, std::uint64_t a2) {
        ProcessReader::SystemCall c;
        c.number = number;
        c.args[1] = a1;
        c.args[2] = a2;
        return ProcessReader::openFlagsOf(c);
    };
    EXPECT_EQ(flagsOf(257, 0, O_RDWR), std::optional<std::uint64_t>(O_RDWR));          // openat
    EXPECT_EQ(flagsOf(2, O_WRONLY, 0), std::optional<std::uint64_t>(O_WRONLY));        // open
    // openat2's flags lie in memory that another thread may change: never taken from there.
    EXPECT_EQ(flagsOf(437, 0, 0x1000), std::nullopt);
    EXPECT_EQ(flagsOf(59, 0, O_RDWR), std::optional<std::uint64_t>(O_RDONLY));         // execve
    EXPECT_EQ(flagsOf(426, 0, 0), std::nullopt);                                       // io_uring_enter
    // A read of a descriptor is told from any other access to its file's contents.
    auto readOf = [](long number, std::uint64_t fd) {
        ProcessReader::SystemCall c;
        c.number = number;
        c.args[0] = fd;
        return ProcessReader::readDescriptorOf(c);
    };
    for (long read : {0L, 17L, 19L, 295L, 327L}) EXPECT_EQ(readOf(read, 7), std::optional<int>(7)) << read;
    // write, pwrite64, truncate, ftruncate, sendfile, copy_file_range, splice, io_uring_enter
    for (long other : {1L, 18L, 76L, 77L, 40L, 326L, 275L, 426L}) EXPECT_EQ(readOf(other, 7), std::nullopt) << other;
    EXPECT_EQ(readOf(0, 0xffffffffffffff9cULL), std::nullopt);
#endif
    EXPECT_EQ(ProcessReader::parseThreadGroup("Name:\tnode\nUmask:\t0022\nState:\tS\nTgid:\t4242\nNgid:\t0\n"), 4242);
    EXPECT_EQ(ProcessReader::parseThreadGroup("Name:\tx\n"), std::nullopt);
    // A name with spaces and parentheses; a zombie leader with 3 threads left.
    using Group = ProcessReader::ThreadGroup;
    const std::string stat = "77 (a) b (c) Z 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 3 0 123456 0 0\n";
    EXPECT_EQ(ProcessReader::parseThreadGroupStat(stat), (Group{true, 3, 123456}));
    EXPECT_EQ(ProcessReader::parseThreadGroupStat("77 (a) S 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 9 0"),
              (Group{false, 1, 9}));
    EXPECT_EQ(ProcessReader::parseThreadGroupStat("77 (a) S 1 77"), std::nullopt);
    EXPECT_EQ(ProcFileSystem::parseTracer("Name:\tx\nState:\tS\nTracerPid:\t4242\nUid:\t1\t1\t1\t1\n"), 4242);
    EXPECT_EQ(ProcFileSystem::parseTracer("Name:\tx\nTracerPid:\t0\n"), 0);
    EXPECT_EQ(ProcessReader::parseLoginUID("1000"), std::optional<uid_t>(1000));
    EXPECT_EQ(ProcessReader::parseLoginUID("4294967295"), std::optional<uid_t>(4294967295u));
    EXPECT_EQ(ProcessReader::parseLoginUID("x"), std::nullopt);

    kernel::ProcessReader reader(ProcessInfo::live());
    EXPECT_EQ(reader.threadGroupOf(::getpid()), ::getpid());
    pid_t threadID = 0;
    std::thread([&] { threadID = static_cast<pid_t>(::gettid()); }).join();
    std::thread([&] { EXPECT_EQ(reader.threadGroupOf(static_cast<pid_t>(::gettid())), ::getpid()); }).join();
    EXPECT_EQ(reader.threadGroupOf(threadID), std::nullopt) << "an ended thread";
}

}  // namespace
}  // namespace quorrin::es

namespace quorrin::es::kernel {
namespace {

// Runs `argv` in a child (none of this process's descriptors kept), from folder `in` where
// one is given; its pid once it ended.
pid_t runToEnd(const std::vector<std::string>& argv, const std::string& in = {}) {
    std::vector<char*> pointers;
    for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        if (!in.empty() && ::chdir(in.c_str()) != 0) ::_exit(126);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}
pid_t runToEnd(const std::string& program) { return runToEnd(std::vector<std::string>{program}); }

TEST_F(LinuxBackendTest, TheQuietLetsTheZoneGoUntilAProgramThatMayStartARunExecutes) {
    const std::string zone = fs.folder("zone");
    const std::string secret = fs.file("zone/secret");
    fs.folder("bin");
    const std::string mayStart = fs.root() + "/bin/maystart", other = fs.root() + "/bin/other";
    for (const auto& copy : {mayStart, other}) {
        std::filesystem::copy_file("/bin/true", copy);
        ::chmod(copy.c_str(), 0755);
    }
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) { c.respond(m, Answer::of(AnswerReason::notConcerned)); });
    authorise(*b, *c, zone);
    std::mutex lock;
    std::vector<pid_t> lifted;
    c->setQuietWatch(QuietWatch{[](pid_t, std::string_view program, int) { return program.ends_with("/maystart"); },
                                [&](pid_t process, const std::string&, std::uint64_t lift) {
                                    std::lock_guard g(lock);
                                    lifted.push_back(process);
                                    EXPECT_EQ(lift, lifted.size());
                                },
                                {}});
    const auto heard = [&](pid_t pid) { return seen.count([&](const Message& m) { return m.process.token.pid == pid; }); };

    // Never quiet without the executions watched first.
    EXPECT_EQ(c->setQuiet(QuietState::quiet), QuietState::loud);
    ASSERT_EQ(c->setQuiet(QuietState::watching), QuietState::watching);
    EXPECT_TRUE(test::waitUntil([] { return openMarks().inodes > 0 && openMarks().whole == 0; }))
        << "the walk marked the zone's folder and file";
    ASSERT_EQ(c->setQuiet(QuietState::quiet), QuietState::quiet) << logs.all();
    // Quiet, the zone's accesses walk no mark of this program's.
    EXPECT_EQ(openMarks().inodes, 0);
    const std::string made = fs.file("zone/made while quiet");
    EXPECT_TRUE(test::waitUntil([] { return openMarks().inodes > 0; })) << "a file made is marked";
    EXPECT_EQ(c->setQuiet(QuietState::quiet), QuietState::quiet);
    EXPECT_EQ(openMarks().inodes, 0) << "and hushed again at the next look";
    // A folder protected while quiet: walked, and its marks gone with the walk's end.
    fs.file("other zone/file");
    const auto walked = logs.withFields(walkedLine);
    ASSERT_TRUE(c->mutePath(fs.root() + "/other zone", MutePathType::targetPrefix));
    EXPECT_TRUE(test::waitUntil([&] { return logs.withFields(walkedLine) > walked; })) << logs.all();
    EXPECT_TRUE(test::waitUntil([] { return openMarks().inodes == 0 && openMarks().whole == 0; }));
    ChildOpen unheard(secret, O_RDONLY);
    EXPECT_EQ(unheard.wait(), 0);
    EXPECT_EQ(heard(unheard.pid()), 0u);

    // A program that may start no run lifts nothing; one that may does, before it runs.
    runToEnd(other);
    EXPECT_EQ(c->quietState(), QuietState::quiet);
    const auto walksBefore = logs.withFields(walkedLine);
    const pid_t starter = runToEnd(mayStart);
    EXPECT_EQ(c->quietState(), QuietState::watching);
    {
        std::lock_guard g(lock);
        EXPECT_EQ(lifted, std::vector<pid_t>{starter});
    }
    // Out of the quiet before the program ran: the whole filesystem holds its opens at once,
    // until the zone's folder and files are marked again, by handle: no walk (a tool's first
    // act may be a removal, which a walk's end must not race).
    ChildOpen held(secret, O_RDONLY);
    EXPECT_EQ(held.wait(), 0);
    EXPECT_TRUE(seen.waitFor([&](const Message& m) { return m.process.token.pid == held.pid(); }));
    EXPECT_TRUE(test::waitUntil([] { return openMarks().inodes > 0 && openMarks().whole == 0; })) << logs.all();
    EXPECT_EQ(logs.withFields(walkedLine), walksBefore);
    ChildOpen second(made, O_RDONLY);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(seen.waitFor([&](const Message& m) { return m.process.token.pid == second.pid(); }));

    // Quiet again at once when that execution is known to start no run: not for a caller that
    // was not told of it, nor after a loud, where executions went unheld.
    EXPECT_EQ(c->resumeQuiet(0), QuietState::watching);
    EXPECT_EQ(c->resumeQuiet(1), QuietState::quiet);
    EXPECT_TRUE(test::waitUntil([] { return openMarks().inodes == 0 && openMarks().whole == 0; })) << logs.all();
    const pid_t again = runToEnd(mayStart);
    EXPECT_EQ(c->quietState(), QuietState::watching);
    {
        std::lock_guard g(lock);
        EXPECT_EQ(lifted, (std::vector<pid_t>{starter, again}));
    }

    // Not quiet again until watched anew since that execution; loud holds everything.
    EXPECT_EQ(c->setQuiet(QuietState::quiet), QuietState::watching);
    ASSERT_EQ(c->setQuiet(QuietState::watching), QuietState::watching);
    EXPECT_EQ(c->setQuiet(QuietState::quiet), QuietState::quiet);
    EXPECT_EQ(c->setQuiet(QuietState::loud), QuietState::loud);
    runToEnd(mayStart);
    {
        std::lock_guard g(lock);
        EXPECT_EQ(lifted.size(), 2u) << "an execution was held while loud";
    }
    ASSERT_EQ(c->setQuiet(QuietState::watching), QuietState::watching);
    EXPECT_EQ(c->resumeQuiet(2), QuietState::watching) << "watched anew: only after a while";
    EXPECT_EQ(c->setQuiet(QuietState::loud), QuietState::loud);
    ChildOpen loud(secret, O_RDONLY);
    EXPECT_EQ(loud.wait(), 0);
    EXPECT_TRUE(seen.waitFor([&](const Message& m) { return m.process.token.pid == loud.pid(); }));
}

// In a child process: a backend protecting `zone`, watching quietly (no tool runs), then
// `check` on what it marked: 0 when it holds, 1 when not, 2 no backend here, 3 never watching.
// `held` is told of each execution held (its program, where it can be named).
int watchingQuietly(const std::string& zone, const std::function<bool()>& check,
                    const std::function<void(std::string_view)>& held = {}) {
    auto b = LinuxBackend::make(LinuxBackend::Options{});
    auto created =
        Client::create(*b, [](Client& c, const MessagePtr& m) { c.respond(*m, Answer::of(AnswerReason::notConcerned)); });
    if (!created.client) return 2;
    auto& c = *created.client;
    if (auto self = b->ownAuditToken()) c.muteProcess(*self);
    c.unmuteAllTargetPaths();
    c.invertTargetPathMuting();
    c.subscribe({EventType::authOpen});
    c.mutePath(zone, MutePathType::targetPrefix);
    c.setQuietWatch(QuietWatch{[held](pid_t, std::string_view program, int) {
                                   if (held) held(program);
                                   return false;
                               },
                               [held](pid_t, const std::string& program, std::uint64_t) {
                                   if (held) held(program);
                               },
                               {}});
    if (c.setQuiet(QuietState::watching) != QuietState::watching) return 3;
    return check() ? 0 : 1;
}

// In a root changed into a folder (a container or a chroot made in a folder of the host),
// the mounts' list leaves out the filesystem of that root: its programs' executions are held
// while quiet all the same.
TEST_F(LinuxBackendTest, InARootChangedIntoAFolderItsExecutionsAreHeldWhileQuiet) {
    const std::string jail = fs.folder("jail");
    fs.folder("jail/proc");
    fs.file("jail/zone/secret");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 0: held; 1: not held; 2: no such root here; 3: never watching.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/proc", (jail + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            ::chroot(jail.c_str()) != 0 || ::chdir("/") != 0)
            ::_exit(2);
        ::_exit(watchingQuietly("/zone", [] { return executionMarks() > 0; }));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no root can be changed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the root's filesystem is not held; 3: never watching";
}

// A root made of a folder of a bigger filesystem (a container's, booted from a folder of the
// host's): in a PID namespace of its own, the executions are held on that mount alone, never
// on the whole filesystem, whose other programs (the host's) this program does not follow;
// in the initial namespace (a service's private view), on the whole filesystem as ever.
TEST_F(LinuxBackendTest, AContainersRootMadeOfAFolderHoldsItsOwnExecutionsOnly) {
    const std::string jail = fs.folder("container");
    fs.folder("container/proc");
    fs.file("container/zone/secret");
    for (const bool ownNamespace : {true, false}) {
        SCOPED_TRACE(ownNamespace ? "in a PID namespace of its own" : "in the initial PID namespace");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // 0: as expected; 1: marked otherwise; 2: no such root here; 3: never watching.
            if ((ownNamespace && ::unshare(CLONE_NEWPID) != 0) || ::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(jail.c_str(), jail.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount("/proc", (jail + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                ::_exit(2);
            // The namespace's first process is the one forked next.
            const pid_t inside = ::fork();
            if (inside < 0) ::_exit(2);
            if (inside > 0) {
                int st = 0;
                ::waitpid(inside, &st, 0);
                ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 2);
            }
            if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0) ::_exit(2);
            ::_exit(watchingQuietly("/zone", [ownNamespace] {
                const auto marks = marksOf(FAN_OPEN_EXEC_PERM);
                const bool as = ownNamespace ? marks.mounts > 0 && marks.whole == 0 : marks.whole > 0 && marks.mounts == 0;
                if (!as) {
                    std::ifstream mounts("/proc/self/mountinfo");
                    std::cerr << "marks: " << marks.mounts << " mount(s), " << marks.whole << " whole\n" << mounts.rdbuf();
                }
                return as;
            }));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no namespace or root can be made here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: marked otherwise; 3: never watching";
    }
}

// The same root, with this program in a mount namespace of its own, as a service's sandbox
// is: the container's users run programs through the mounts of its first process's namespace
// (copies of their own, which a mark on this program's copies does not hold), and those
// executions are held while quiet all the same.
TEST_F(LinuxBackendTest, ASandboxedProgramInAContainerHoldsTheExecutionsOfItsUsersNamespace) {
    const std::string jail = fs.folder("container");
    fs.folder("container/proc");
    fs.file("container/zone/secret");
    const std::string program = fs.file("container/program", "not a program");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 0: held; 1: not held; 2: no such container here; 3: never watching.
        const auto statusOf = [](pid_t child) {
            int st = 0;
            return ::waitpid(child, &st, 0) == child && WIFEXITED(st) ? WEXITSTATUS(st) : 2;
        };
        if (::unshare(CLONE_NEWPID) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(jail.c_str(), jail.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        // The container's first process, its root the folder, with a /proc of its own.
        const pid_t first = ::fork();
        if (first < 0) ::_exit(2);
        if (first > 0) ::_exit(statusOf(first));
        if (::chroot(jail.c_str()) != 0 || ::chdir("/") != 0 || ::mount("proc", "/proc", "proc", 0, nullptr) != 0)
            ::_exit(2);
        const pid_t service = ::fork();
        if (service < 0) ::_exit(2);
        if (service == 0) {
            if (::unshare(CLONE_NEWNS) != 0) ::_exit(2);
            std::atomic<bool> heldIt{false};
            ::_exit(watchingQuietly(
                "/zone",
                [&] {
                    [[maybe_unused]] auto n = ::write(ready[1], "w", 1);
                    return test::waitUntil([&] { return heldIt.load(); }, 10s);
                },
                [&](std::string_view executed) {
                    if (executed.empty() || executed.ends_with("/program")) heldIt = true;
                }));
        }
        ::close(ready[1]);
        // Once the service watches, a user's program starts in the first process's namespace.
        char c = 0;
        if (::read(ready[0], &c, 1) == 1) {
            const pid_t user = ::fork();
            if (user == 0) {
                ::execl("/program", "program", nullptr);
                ::_exit(127);
            }
            if (user > 0) statusOf(user);
        }
        ::_exit(statusOf(service));
    }
    ::close(ready[0]);
    ::close(ready[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no namespace or root can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the user's execution was not held; 3: never watching";
}

// Stopped in order right after a quiet, its groups kept for the next start: the protected
// files' marks that the end of the quiet puts back are all in the kept open group before the
// source ends, however the stop meets the thread that puts them back (tried many times: the
// two race).
TEST_F(LinuxBackendTest, AStopRightAfterAQuietLeavesTheKeptOpenGroupHoldingTheZone) {
    const std::string zone = fs.folder("zone");
    for (int i = 0; i < 40; ++i) fs.file("zone/file " + std::to_string(i));
    for (int round = 0; round < 25; ++round) {
        std::vector<int> kept;
        auto b = keepingBackend(kept);
        auto c = client(*b, [](Client& c, const Message& m) { c.respond(m, Answer::of(AnswerReason::notConcerned)); });
        authorise(*b, *c, zone);
        c->setQuietWatch(QuietWatch{[](pid_t, std::string_view, int) { return false; }, [](pid_t, const std::string&, std::uint64_t) {}, {}});
        ASSERT_EQ(c->setQuiet(QuietState::watching), QuietState::watching);
        ASSERT_TRUE(test::waitUntil([] { return openMarks().inodes > 40 && openMarks().whole == 0; })) << logs.all();
        ASSERT_EQ(c->setQuiet(QuietState::quiet), QuietState::quiet) << logs.all();
        c.reset();
        b.reset();
        // Only the kept groups are left: the zone's folder and each of its files are marked.
        EXPECT_GT(openMarks().inodes, 40) << "round " << round << ": " << logs.all();
        for (const int fd : kept) ::close(fd);
        if (HasFailure()) break;
    }
}


// Other programs executing the whole time, as on a busy machine: each answer to one of their
// holds wakes every process waiting on the group for a moment.
class ExecutionsElsewhere {
public:
    explicit ExecutionsElsewhere(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::syscall(SYS_close_range, 3u, ~0u, 0u);
                for (;;) {
                    const pid_t one = ::fork();
                    if (one == 0) {
                        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
                        ::_exit(127);
                    }
                    if (one < 0 || ::waitpid(one, nullptr, 0) < 0) ::_exit(1);
                }
            }
            if (pid > 0) loops_.push_back(pid);
        }
    }
    ~ExecutionsElsewhere() {
        for (const pid_t pid : loops_) ::kill(pid, SIGKILL);
        for (const pid_t pid : loops_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> loops_;
};

TEST_F(LinuxBackendTest, AScriptsInterpreterIsJudgedByTheArgumentsItsHashBangLineGivesIt) {
    const std::string zone = fs.folder("zone");
    fs.file("zone/secret");
    const std::string bin = fs.folder("bin");
    // The interpreter that may start a run, and a second name of it.
    std::filesystem::copy_file("/bin/true", bin + "/python3");
    ::chmod((bin + "/python3").c_str(), 0755);
    std::filesystem::create_symlink("python3", bin + "/py");
    const auto script = [&](const std::string& name, const std::string& line) {
        std::ofstream(bin + "/" + name) << line << "\nprint('hi')\n";
        ::chmod((bin + "/" + name).c_str(), 0755);
        return bin + "/" + name;
    };
    const std::string plain = script("plain", "#!" + bin + "/python3"),
                      spaced = script("spaced", "#!  " + bin + "/py  -u -X dev \t"),
                      throughEnv = script("env", "#!/usr/bin/env " + bin + "/python3"),
                      tool = script("tool", "#!" + bin + "/python3 tool"),
                      wrapper = script("wrapper", "#!" + bin + "/python3"),
                      nested = script("nested", "#!" + bin + "/wrapper");
    auto b = backend();
    auto c = client(*b, [](Client& c, const Message& m) { c.respond(m, Answer::of(AnswerReason::notConcerned)); });
    authorise(*b, *c, zone);
    std::mutex lock;
    std::vector<pid_t> lifted;
    std::vector<std::vector<std::string>> judged;
    c->setQuietWatch(QuietWatch{
        // This test's own interpreter only: other programs run on the machine meanwhile.
        [&](pid_t, std::string_view program, int) { return program == bin + "/python3"; },
        [&](pid_t process, const std::string&, std::uint64_t) {
            std::lock_guard g(lock);
            lifted.push_back(process);
        },
        [&](pid_t, std::string_view, int, const std::vector<std::string>& arguments, const QuietWatch::Environment&) {
            std::lock_guard g(lock);
            judged.push_back(arguments);
            return std::find(arguments.begin(), arguments.end(), "tool") != arguments.end();
        }});
    ASSERT_EQ(c->setQuiet(QuietState::watching), QuietState::watching);
    ASSERT_TRUE(test::waitUntil([] { return openMarks().inodes > 0 && openMarks().whole == 0; }));
    ASSERT_EQ(c->setQuiet(QuietState::quiet), QuietState::quiet) << logs.all();
    const auto lastJudged = [&] {
        std::lock_guard g(lock);
        return judged.empty() ? std::vector<std::string>{} : judged.back();
    };
    const auto lifts = [&] {
        std::lock_guard g(lock);
        return lifted;
    };
    const auto judgedCount = [&] {
        std::lock_guard g(lock);
        return judged.size();
    };

    // The kernel's arguments: the line's path as written, its one argument (the rest of the
    // line), the script as named (from the working folder too), then the script's own.
    const ExecutionsElsewhere busy(3);
    runToEnd({plain, "a", "b"});
    EXPECT_EQ(lastJudged(), (std::vector<std::string>{bin + "/python3", plain, "a", "b"}));
    runToEnd({"./spaced", "a"}, bin);
    EXPECT_EQ(lastJudged(), (std::vector<std::string>{bin + "/py", "-u -X dev", "./spaced", "a"}));
    // Through env, which executes the interpreter straight.
    runToEnd({throughEnv, "a"});
    EXPECT_EQ(lastJudged(), (std::vector<std::string>{bin + "/python3", throughEnv, "a"}));
    EXPECT_EQ(c->quietState(), QuietState::quiet) << "no run started";
    EXPECT_TRUE(lifts().empty());

    // A line or a script's arguments that start a run lift the quiet before it runs.
    const pid_t byLine = runToEnd({tool});
    EXPECT_EQ(lastJudged(), (std::vector<std::string>{bin + "/python3", "tool", tool}));
    const pid_t byArgument = runToEnd({plain, "tool"});
    EXPECT_EQ(lifts(), (std::vector<pid_t>{byLine, byArgument}));
    EXPECT_EQ(c->quietState(), QuietState::watching);

    // More arguments than are read: the tool's could stand past them; not judged, it lifts.
    ASSERT_EQ(c->resumeQuiet(2), QuietState::quiet);
    std::vector<std::string> many{plain};
    for (int i = 0; i < 100; ++i) many.push_back("-x" + std::to_string(i));
    many.push_back("tool");
    const auto judgedBeforeMany = judgedCount();
    const pid_t pastWhatIsRead = runToEnd(many);
    EXPECT_EQ(lifts().back(), pastWhatIsRead);
    EXPECT_EQ(judgedCount(), judgedBeforeMany);
    EXPECT_EQ(c->quietState(), QuietState::watching);

    // A script run through another script: not told apart, it lifts the quiet as before.
    ASSERT_EQ(c->resumeQuiet(3), QuietState::quiet);
    const auto judgedBefore = judgedCount();
    const pid_t throughWrapper = runToEnd({nested, "a"});
    EXPECT_EQ(lifts().back(), throughWrapper);
    EXPECT_EQ(judgedCount(), judgedBefore) << "no arguments made up for it";
    EXPECT_EQ(c->quietState(), QuietState::watching);
}

TEST(MountInfo, EachLineGivesItsDeviceMountPointAndType) {
    const auto mounts = parseMountInfo(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "35 22 0:32 / /home/u/my\\040disk rw,nosuid master:2 shared:3 - tmpfs tmpfs rw\n"
        "36 22 0:5 / /proc rw - proc proc rw\n"
        "garbage line\n"
        "37 22 0:50 / /home/u/mnt rw - fuse.sshfs host: rw\n");
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[0].device, makedev(8, 1));
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].type, "ext4");
    EXPECT_EQ(mounts[1].mountPoint, "/home/u/my disk");
    EXPECT_EQ(mounts[1].type, "tmpfs");
    EXPECT_EQ(mounts[1].id, 35);
    EXPECT_EQ(mounts[1].root, "/");
    EXPECT_TRUE(holdsExecutionsOn("ext4"));
    EXPECT_TRUE(holdsExecutionsOn("tmpfs"));
    EXPECT_TRUE(holdsExecutionsOn("overlay"));
    EXPECT_FALSE(holdsExecutionsOn("proc"));
    EXPECT_FALSE(holdsExecutionsOn("fuse.sshfs"));
}

// Marked by mount: only in a container, and only a filesystem none of whose mounts shows it
// whole (a root made of a folder of the host's; its private /tmp shown whole elsewhere is not).
TEST(MountInfo, OnlyAContainersFilesystemShownAsFoldersIsMarkedByMount) {
    const auto mounts = parseMountInfo(
        "400 380 8:1 /var/lib/machines/deb / rw - ext4 /dev/sda1 rw\n"
        "401 400 8:1 /var/lib/machines/deb/srv /srv rw - ext4 /dev/sda1 rw\n"
        "402 400 0:60 / /tmp rw - tmpfs tmpfs rw\n"
        "403 400 0:61 /private-tmp /var/tmp rw - tmpfs tmpfs rw\n"
        "404 400 0:61 / /data rw - tmpfs tmpfs rw\n");
    ASSERT_EQ(mounts.size(), 5u);
    EXPECT_EQ(mounts[0].root, "/var/lib/machines/deb");
    EXPECT_EQ(markedByMount(mounts, true), std::vector<bool>(5, false)) << "in the initial namespace";
    EXPECT_EQ(markedByMount(mounts, false), (std::vector<bool>{true, true, false, false, false})) << "in a container";
}

}  // namespace
}  // namespace quorrin::es::kernel
