#pragma once
// The extension started in-process on an in-memory Endpoint Security source, a process
// table and a manual clock; log entries are captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ListenerDelegate.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "extension/Kernel/InMemoryBackend.hpp"
#include "platform/process/ProcessTable.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::test {

// Log entries written while it lives.
class LogCapture {
public:
    LogCapture() {
        LogSink::setObserver([this](const LogEntry& e) {
            std::lock_guard g(lock_);
            entries_.push_back(e);
        });
    }
    ~LogCapture() { LogSink::setObserver({}); }
    std::vector<std::string> messages() const {
        std::lock_guard g(lock_);
        std::vector<std::string> out;
        for (const auto& e : entries_) out.push_back(e.message);
        return out;
    }
    std::size_t count(const std::string& text) const {
        std::size_t n = 0;
        for (const auto& m : messages())
            if (m.find(text) != std::string::npos) ++n;
        return n;
    }
    bool has(const std::string& text) const { return count(text) > 0; }
    // How many entries carry every one of `fields`, whatever their words.
    std::size_t withFields(const LogFields& fields) const {
        std::lock_guard g(lock_);
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) { return e.fields.holds(fields); }));
    }

private:
    mutable std::mutex lock_;
    std::vector<LogEntry> entries_;
};

// Indices of the clients in creation order.
inline constexpr std::size_t fileClient = 0, processClient = 1, authClient = 2;

inline es::Process process(pid_t pid, uid_t uid, std::string executable, std::uint64_t version = 1,
                           pid_t parent = 1, std::optional<uid_t> auid = std::nullopt) {
    es::Process p;
    p.token = es::AuditToken{auid.value_or(uid), uid, pid, version};
    p.parent = es::AuditToken{uid, uid, parent, 1};
    p.responsible = p.token;
    p.executablePath = std::move(executable);
    return p;
}

inline es::File file(std::string path, std::optional<uid_t> owner = 0) { return es::File{std::move(path), owner}; }

// A protected folder, the programs of two AI tools (and the tool name of one) and an
// ordinary program, for the tests of who belongs to a tool's run and of what it may open.
namespace runNames {
inline const std::string secret = "/Users/a/Secret";
inline const std::string claude = "/usr/local/bin/claude";
inline const std::string codex = "/usr/local/bin/codex";
inline const std::string claudeTool = "com.anthropic.claude-code";
inline const std::string vim = "/usr/bin/vim";
}  // namespace runNames

class Harness {
public:
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<es::InMemoryBackend> backend;
    std::shared_ptr<ProcessTable> processes = std::make_shared<ProcessTable>();
    std::shared_ptr<ToolGroups> toolGroups;  // none unless a test sets them
    std::shared_ptr<ProgramFiles> programs;  // none unless a test sets them
    std::string keptRulesFolder;             // none unless a test sets one
    std::optional<std::set<uid_t>> testUsers;  // every process unless a test sets a scope
    std::vector<ExtensionEnvironment::Account> accounts;  // whose settings are read at start
    std::shared_ptr<Extension> ext;
    int exitStatus = 0;
    bool listenerMade = false;
    std::vector<std::string> statusLines;  // what the program gave as the service's status
    LogCapture logs;

    explicit Harness(std::function<void(es::InMemoryBackend&)> prepare = {},
                     std::function<std::shared_ptr<Scheduler>()> makeQueue = {}) {
        es::InMemoryBackend::Options o;
        auto s = scheduler;
        o.monoNow = [s] { return s->now(); };
        o.makeQueue = std::move(makeQueue);
        backend = es::InMemoryBackend::make(o);
        if (prepare) prepare(*backend);
    }
    ~Harness() {
        if (ext) ext->stop();
    }

    ExtensionEnvironment environment() {
        ExtensionEnvironment env;
        env.backend = backend;
        env.processes = processes;
        env.toolGroups = toolGroups;
        env.programs = programs;
        env.keptRulesFolder = keptRulesFolder;
        env.testUsers = testUsers;
        env.serviceStatus = [this](const std::string& line) { statusLines.push_back(line); };
        env.accounts = [list = accounts] { return list; };
        env.clock = scheduler->clock();
        env.utilityQueue = scheduler;
        env.userInitiatedQueue = scheduler;
        env.apps.executablePath = [](pid_t) { return std::optional<std::string>(); };
        env.apps.bundleIdentifier = [](const std::string&) { return std::optional<std::string>(); };
        // The processes are made up: nothing of theirs is read from /proc.
        env.borrowedCode = [](pid_t, const std::string&) { return std::string(); };
        env.filesNamedBy = [](pid_t, const std::vector<std::string>&) { return ESArgumentFiles{}; };
        env.makeListener = [this](const std::string&) {
            listenerMade = true;
            return std::shared_ptr<xpc::Listener>();
        };
        return env;
    }

    bool start() {
        auto started = startExtension(environment());
        if (!started) {
            exitStatus = started.error();
            return false;
        }
        ext = *started;
        return true;
    }

    double now() const { return scheduler->wallNow(); }
    MonoTime in(double seconds) const {
        return scheduler->now() + std::chrono::duration_cast<MonoTime::duration>(Seconds(seconds));
    }
    void advance(double seconds) { scheduler->advance(Seconds(seconds)); }

    std::uint64_t deliver(es::EventType type, es::Process p, es::Event e = {}, double deadline = 30) {
        es::Message m;
        m.type = type;
        m.process = std::move(p);
        m.event = std::move(e);
        m.deadline = in(deadline);
        return backend->deliver(std::move(m));
    }

    // A process that execs a program (with the tracker told through the process client).
    std::uint64_t exec(pid_t pid, uid_t uid, const std::string& executable, std::vector<std::string> args,
                       pid_t parent = 1, std::uint64_t version = 1) {
        // It runs, as /proc would show it (unless the test put it there already).
        if (!processes->record(pid)) processes->add(pid, parent, executable, args, uid, version);
        es::Event e;
        e.process = process(pid, uid, executable, version, parent);
        e.arguments = std::move(args);
        es::Message m;
        m.type = es::EventType::notifyExec;
        m.process = process(pid, uid, "/bin/sh", version, parent);
        m.event = std::move(e);
        m.deadline = in(30);
        m.seenAt = scheduler->now();  // reported now, after what the test executed before
        return backend->deliver(std::move(m));
    }

    // A service object of a user, as an accepted connection would have.
    std::shared_ptr<Service> service(std::uint32_t uid) { return std::make_shared<Service>(ext, uid); }

    bool setWatched(std::uint32_t uid, std::vector<std::string> paths) {
        PlistValue::Array a;
        for (auto& p : paths) a.emplace_back(p);
        bool result = false;
        service(uid)->setWatchedPaths(a, [&](bool ok) { result = ok; });
        return result;
    }
    Store::Page eventsAfter(std::uint32_t uid, std::int64_t seq) {
        Store::Page page;
        service(uid)->fileEventsAfter(seq, [&](PlistValue::Dictionary d) {
            auto r = ESEventsReply::from(PlistValue(std::move(d)));
            if (r) page = Store::Page{r->events, r->last, r->lost};
        });
        return page;
    }
};

// A temporary home with a settings file.
class TempFolder : public TempDir {
public:
    TempFolder() : TempDir("/tmp/quorrin-ext-XXXXXX") {}
    std::string write(const std::string& name, const std::string& text) const {
        const std::string p = path() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

}  // namespace quorrin::test

namespace quorrin::test {

struct RulesSpec {
    std::vector<std::string> paths;
    bool ask = false;
    std::vector<std::string> trusted = {};
    std::optional<std::string> policyFile = std::nullopt;
    std::vector<std::string> guarded = {};
    std::vector<ESProtectionRules::Exception> exceptions = {};
    std::optional<std::string> journalFile = std::nullopt;
};

inline PlistValue::Dictionary rulesDictionary(const RulesSpec& s) {
    PlistValue::Dictionary d;
    auto strings = [](const std::vector<std::string>& v) {
        PlistValue::Array a;
        for (const auto& x : v) a.emplace_back(x);
        return PlistValue(a);
    };
    d["paths"] = strings(s.paths);
    d["trusted"] = strings(s.trusted);
    d["guarded"] = strings(s.guarded);
    d["ancestors"] = strings({});
    d["ask"] = PlistValue(s.ask);
    PlistValue::Array ex;
    for (const auto& e : s.exceptions)
        ex.emplace_back(PlistValue::Dictionary{{"tool", PlistValue(e.tool)}, {"path", PlistValue(e.path)},
                                               {"until", PlistValue(e.until)}});
    d["exceptions"] = PlistValue(ex);
    if (s.policyFile) d["policyFile"] = PlistValue(*s.policyFile);
    if (s.journalFile) d["journalFile"] = PlistValue(*s.journalFile);
    return d;
}

inline bool setRules(Harness& h, std::uint32_t uid, const RulesSpec& s, double validFor = 120) {
    bool result = false;
    h.service(uid)->setProtection(rulesDictionary(s), validFor, [&](bool ok) { result = ok; });
    return result;
}

// A daemon's waiting poll and what it received.
struct Poll {
    bool replied = false;
    std::optional<ESQuestion> question;
    void wait(Harness& h, std::uint32_t uid) {
        h.service(uid)->nextQuestionWithReply([this](PlistValue::Dictionary d) {
            replied = true;
            question = ESQuestion::fromPollReply(PlistValue(std::move(d)));
        });
    }
};

inline bool answer(Harness& h, std::uint32_t uid, std::int64_t id, const std::string& text) {
    bool found = false;
    h.service(uid)->answerQuestion(id, text, [&](bool ok) { found = ok; });
    return found;
}

// An accepted connection without a socket: the peer is whatever the test says.
class FakeConnection final : public xpc::Connection {
public:
    explicit FakeConnection(xpc::PeerIdentity peer) : peer_(std::move(peer)) {}
    bool setCodeSigningRequirement(const std::string& text) override {
        requirement = text;
        return xpc::Requirement::compile(text).has_value();
    }
    void setExportedObject(std::shared_ptr<xpc::ExportedObject> object) override { exported = std::move(object); }
    void setInvalidationHandler(std::function<void()> handler) override { onInvalidate = std::move(handler); }
    void setInterruptionHandler(std::function<void()>) override {}
    void resume() override { resumed = true; }
    void invalidate() override {
        if (auto h = std::exchange(onInvalidate, nullptr)) h();
    }
    void send(const std::string&, const PlistValue::Array&, xpc::Reply, std::function<void(xpc::CallError)> onError,
              std::optional<std::chrono::duration<double>>) override {
        onError(xpc::CallError::connectionInvalid);
    }
    xpc::PeerIdentity peer() const override { return peer_; }

    std::string requirement;
    std::shared_ptr<xpc::ExportedObject> exported;
    std::function<void()> onInvalidate;
    bool resumed = false;

private:
    xpc::PeerIdentity peer_;
};

}  // namespace quorrin::test
