// Launches and exits of AI tools, the processes their processes trace, the tools already
// running at start, and the tool of any process: the tracker's, once the process events
// already reported are applied, else found through its ancestors and their tracers.
#include <algorithm>
#include <atomic>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "Shared/Core/AIToolTable.hpp"
#include "Shared/EndpointSecurity/ESToolRules.hpp"
#include "extension/Kernel/Utf8.hpp"
#include "extension/Kernel/linux/ProvenanceWatch.hpp"

namespace quorrin {
namespace {

constexpr std::size_t maxArguments = ESToolRules::maximumArguments;
constexpr int resolveLimit = 16;  // the process itself and 15 ancestors
constexpr int seedDepth = 64;

ESProcessKey keyOf(const es::AuditToken& t) { return ESProcessKey{t.pid, t.pidVersion}; }

ESExecutable executableFrom(std::string path, const ProgramFile& file) {
    return ESExecutable{std::move(path), file.sameAs, file.loader, file.unread, file.madeBy};
}

// What else process `pid` starts with, as it reaches it: NODE_OPTIONS (`environment`, or its
// own), and the files its arguments name, links resolved and marked or not by a tool's run.
ESStartContext startOf(Extension& ext, pid_t pid, const es::QuietWatch::Environment& environment = {}) {
    ESStartContext context;
    context.nodeOptions = [&ext, pid, environment]() -> std::optional<std::string> {
        if (environment) return environment("NODE_OPTIONS");
        if (!ext.env.processes) return std::nullopt;
        return ext.env.processes->environmentValue(pid, "NODE_OPTIONS");
    };
    if (!ext.env.programs) return context;
    context.resolved = [&ext, pid](std::string_view path) { return ext.env.programs->resolvedPath(pid, path); };
    context.madeBy = [&ext, pid](std::string_view path) { return ext.env.programs->atPath(pid, path).madeBy; };
    return context;
}

std::optional<std::string> identify(Extension& ext, pid_t pid, const ProgramAndArguments& pa) {
    return identifyProcess(ext, pid, pa.program, pa.arguments);
}

// A run started by a tool's own program (a file named as its command, or in its programs'
// folder; not one run by an interpreter or the loader, nor any other program of its
// package): copies of that program, run from a memfd or under another name, are the tool too.
void learnToolProgram(Extension& ext, pid_t pid, const std::string& executable, const std::string& tool,
                      int held = -1) {
    if (!ext.env.programs || executable.starts_with("/memfd:") || executable.ends_with(" (deleted)")) return;
    const auto* row = AIToolTable::tool(tool);
    if (!row || row->commandNames.empty()) return;
    const auto name = ESToolRules::nameOf(executable);
    const auto lists = [&](const std::vector<std::string_view>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const bool own = lists(row->commandNames) || lists(row->otherProgramNames) ||
                     std::any_of(row->programFolders.begin(), row->programFolders.end(),
                                 [&](std::string_view folder) { return executable.find(folder) != std::string::npos; });
    if (!own) return;
    if (held >= 0) ext.env.programs->learnHeld(held, std::string(row->commandNames.front()));
    else ext.env.programs->learn(pid, std::string(row->commandNames.front()));
}

// The package folder of a tool's script a run started with (its code is then held wherever
// that folder lies), as the run's process reaches it.
void learnScriptPackage(Extension& ext, pid_t pid, const std::string& executable,
                        const std::vector<std::string>& arguments) {
    for (const auto& loaded : ESToolRules::loadedBy(ESToolRules::nameOf(executable), arguments)) {
        if (!loaded.path || loaded.text.empty()) continue;
        const std::string real = ext.env.programs ? ext.env.programs->resolvedPath(pid, loaded.text) : loaded.text;
        if (auto package = ESToolRules::packageOf(real)) learnToolPackage(ext, package->tool, package->folder);
    }
}

// A descriptor closed at the end of its scope.
struct Held {
    explicit Held(int held) : fd(held) {}
    int fd = -1;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

// A process of a user outside the tests' scope: its owner as its event gave it (`owner`,
// read while it ran), else as read now; one whose owner cannot be read any more is taken as
// inside (a tool of the test's user that ended at once is still recognised).
bool outsideTestScope(Extension& ext, pid_t pid, std::optional<uid_t> owner = std::nullopt) {
    if (!ext.env.testUsers) return false;
    if (!owner && ext.env.processes)
        if (const auto record = ext.env.processes->record(pid)) owner = record->effectiveUID;
    return owner && !ext.env.testUsers->contains(*owner);
}

// The tool of a process: the tracker's, else found from /proc (its ancestors, and with
// `followTracers` the processes tracing them). Never waits.
std::optional<std::string> resolve(Extension& ext, ESProcessKey process, bool followTracers);

}  // namespace

std::optional<ProgramAndArguments> programAndArguments(Extension& ext, pid_t of) {
    if (!ext.env.processes) return std::nullopt;
    auto pa = ext.env.processes->programAndArguments(of, maxArguments);
    if (!pa) return std::nullopt;
    pa->program = es::utf8Repaired(pa->program);
    if (pa->arguments.size() > maxArguments) pa->arguments.resize(maxArguments);
    for (auto& a : pa->arguments) a = es::utf8Repaired(a);
    return pa;
}

std::optional<std::string> identifyProcess(Extension& ext, pid_t pid, const std::string& program,
                                           const std::vector<std::string>& arguments, std::optional<uid_t> owner,
                                           std::string* markedFile) {
    if (outsideTestScope(ext, pid, owner)) return std::nullopt;
    ESStartContext context = startOf(ext, pid);
    if (!ext.env.programs) return ESToolRules::identify(ESExecutable{program}, arguments, {}, context);
    const auto& programs = *ext.env.programs;
    // The file that made it a tool's, when a run wrote it.
    if (markedFile && context.madeBy)
        context.madeBy = [&, madeBy = context.madeBy](std::string_view path) {
            auto tool = madeBy(path);
            if (tool) *markedFile = std::string(path);
            return tool;
        };
    ESExecutable executable = executableFrom(program, programs.ofProcess(pid));
    if (markedFile && executable.madeBy) *markedFile = program;
    return ESToolRules::identify(
        executable, arguments,
        [&](std::string_view path) {
            auto file = executableFrom(std::string(path), programs.atPath(pid, path));
            if (markedFile && file.madeBy) *markedFile = std::string(path);
            return file;
        },
        context);
}

namespace {

// A file a run wrote may not be marked yet (its write unread, or its writer's run not known
// yet): an execution of that file, or one that hands it to an interpreter, is then judged by
// whether its own files' writes are all read (mayBeMarkedYet).
bool writesBehind(Extension& ext) { return ext.writes && ext.writes->behind(); }

// While some write may not be marked yet: whether one of these files' may not (the program
// open as `file`, and `paths` as `pid` reaches them); every write queued so far is read
// first. One that cannot be looked at may be.
bool mayBeMarkedYet(Extension& ext, pid_t pid, int file, const std::vector<std::string>& paths) {
    if (!ext.writes || !ext.env.programs) return true;
    std::vector<std::pair<dev_t, ino_t>> files;
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return true;
    files.emplace_back(st.st_dev, st.st_ino);
    for (const auto& path : paths)
        if (auto at = ext.env.programs->fileAt(pid, path)) files.push_back(*at);
    return ext.writes->mayStillMark(files);
}

}  // namespace

bool mayStartRun(Extension& ext, pid_t process, std::string_view program, int file) {
    // Scoped to its test's users, a program leaves every other execution alone before it
    // looks at its file (reading it may take a mark away, the other program's to say).
    if (outsideTestScope(ext, process)) return false;
    // Its own file written by a run, not marked yet: a tool's program. What was queued is read
    // first (mayBeMarkedYet), so that its file is marked by the time it is looked at, where its
    // writer is known.
    if (writesBehind(ext) && mayBeMarkedYet(ext, process, file, {})) return true;
    return !ext.env.programs || file < 0
               ? ESToolRules::mayStartRun(program)
               : ESToolRules::mayStartRun(executableFrom(std::string(program), ext.env.programs->ofDescriptor(file)));
}

namespace {

// A process held at an execution that starts a run of `tool`'s is put in that run's group
// before it runs: a child it makes at once with clone(CLONE_PARENT), which the kernel gives
// another parent, is the run's, however late the start is read. One already in a run (its
// own process, or a child of one not read yet) stays in its run. The tool's own program
// (open as `file`) is learned then: a run that ends before its start is read leaves no
// program to learn it from.
void joinAtExecution(Extension& ext, pid_t process, const ESExecutable& executable,
                     const std::vector<std::string>& arguments, const ESStartContext& context, int file) {
    ESToolRules::FileAt fileAt;
    if (ext.env.programs)
        fileAt = [&ext, process](std::string_view path) {
            return executableFrom(std::string(path), ext.env.programs->atPath(process, path));
        };
    const auto tool = ESToolRules::identify(executable, arguments, fileAt, context);
    if (!tool) return;
    if (file >= 0) learnToolProgram(ext, process, executable.path, *tool, file);
    if (!ext.runGroups.available() || !ext.env.processes) return;
    const auto record = ext.env.processes->record(process);
    if (!record) return;
    const ESProcessKey key{process, record->startTime};
    if (ext.tools.tool(key) || ext.runGroups.runOf(process)) return;
    if (const auto up = ext.env.processes->parent(process))
        if (const auto parentRecord = ext.env.processes->record(*up);
            parentRecord && ext.tools.tool(ESProcessKey{*up, parentRecord->startTime}))
            return;
    ext.runGroups.join(key, *tool, process);
}

}  // namespace

bool startsRun(Extension& ext, pid_t process, std::string_view program, int file,
               const std::vector<std::string>& arguments, const es::QuietWatch::Environment& environment) {
    if (outsideTestScope(ext, process)) return false;
    // Read as the process events' arguments are, so that both judge the same text.
    std::vector<std::string> repaired;
    for (std::size_t i = 0; i < arguments.size() && i < maxArguments; ++i) repaired.push_back(es::utf8Repaired(arguments[i]));
    // A file it runs or loads written by a run may not be marked yet: what was queued is read
    // first, and the files the judgement asks the writer of are looked at once it is made.
    const bool behind = writesBehind(ext);
    if (behind) ext.writes->readQueued();
    ESStartContext context = startOf(ext, process, environment);
    const ESExecutable executable = !ext.env.programs || file < 0
                                        ? ESExecutable{std::string(program)}
                                        : executableFrom(std::string(program), ext.env.programs->ofDescriptor(file));
    std::vector<std::string> asked;
    if (behind && context.madeBy)
        context.madeBy = [&asked, madeBy = context.madeBy](std::string_view path) {
            asked.emplace_back(path);
            return madeBy(path);
        };
    bool starts = ESToolRules::startsRun(executable, repaired, context);
    if (!starts && behind) starts = !context.madeBy || mayBeMarkedYet(ext, process, file, asked);
    if (starts) joinAtExecution(ext, process, executable, repaired, context, file);
    return starts;
}

std::optional<std::string> runStartedAtExecution(Extension& ext, pid_t process) {
    if (!ext.env.processes) return std::nullopt;
    const auto record = ext.env.processes->record(process);
    if (!record) return std::nullopt;
    const auto member = ext.runGroups.runOf(process);
    if (!member || !(member->run == ESProcessKey{process, record->startTime})) return std::nullopt;
    return member->tool;
}

bool openedToolCode(Extension& ext, pid_t pid, int file) {
    struct stat st {};
    if (file < 0 || ::fstat(file, &st) != 0) return false;
    std::optional<std::string> tool;
    {
        std::lock_guard g(ext.toolCodeLock);
        if (auto it = ext.toolCodeFiles.find({st.st_dev, st.st_ino}); it != ext.toolCodeFiles.end()) tool = it->second;
    }
    if (!tool || !ext.env.processes || outsideTestScope(ext, pid)) return false;
    const auto record = ext.env.processes->record(pid);
    if (!record) return false;
    const ESProcessKey key{pid, record->startTime};
    // A process of a run stays that run's, whatever it loads.
    if (ext.tools.tool(key) || ext.runGroups.runOf(pid)) return false;
    // What loads code to run it: not an editor, nor grep, reading the file.
    const auto pa = programAndArguments(ext, pid);
    const std::string program = pa ? pa->program : std::string();
    const ESExecutable runs =
        ext.env.programs ? executableFrom(program, ext.env.programs->ofProcess(pid)) : ESExecutable{program};
    if (!ESToolRules::runsCode(runs)) return false;
    ext.tools.seed(key, *tool, true);
    ext.runGroups.join(key, *tool, pid);
    ext.processFacts.forget(pid);
    // Said, stored and its writes heard off the reading thread.
    const auto started = [weak = ext.weak_from_this(), key, tool = *tool, program, path = pathOfOpenFile(file),
                          uid = record->effectiveUID] {
        auto e = weak.lock();
        if (!e) return;
        watchWrites(*e, true);
        extensionLog().notice(LogFields{{"event", "tool-code-opened"}, {"tool", tool}, {"pid", std::to_string(key.pid)}},
                              "code installé de {} ouvert par {} (pid {}) : {}, session de {} dès cette ouverture",
                              {pub(tool), pub(program), pub(key.pid), priv(path), pub(tool)});
        e->store.add(e->wallNow(), ESFileEvent::Kind::launch, program, key.pid, tool, uid, uid);
    };
    if (ext.env.utilityQueue) ext.env.utilityQueue->async(started);
    else started();
    return true;
}

std::optional<pid_t> parent(Extension& ext, pid_t of) {
    if (!ext.env.processes) return std::nullopt;
    return ext.env.processes->parent(of);
}

void handleProcessEvent(Extension& ext, es::Client&, const es::Message& message) {
    switch (message.type) {
        case es::EventType::notifyExec: {
            if (!message.event.process) return;
            const es::Process& target = *message.event.process;
            const ESProcessKey key = keyOf(target.token);
            std::vector<std::string> arguments;
            const std::size_t count = std::min(message.event.arguments.size(), maxArguments);
            for (std::size_t i = 0; i < count; ++i) arguments.push_back(es::utf8Repaired(message.event.arguments[i]));
            ext.processFacts.forget(key.pid);
            ext.asker->forget(key.pid);
            // What it ran could not be read (it ended first): neither it nor what it forks is
            // known to be outside every run.
            if (target.executablePath.empty()) {
                ext.tools.markUnknown(key);
                return;
            }
            const std::string executable = es::utf8Repaired(target.executablePath);
            // Every file a run wrote before this execution is marked by now.
            flushWrites(ext);
            std::string marked;
            auto tool = identifyProcess(ext, key.pid, executable, arguments, target.token.effectiveUID, &marked);
            // Ended before this was read: the run its held execution started, judged then.
            if (message.event.runStarted) tool = es::utf8Repaired(*message.event.runStarted);
            // Kept in a run's group: the run its held execution started (whatever it runs by
            // the time this is read), or a run it belongs to (a child the kernel gave
            // another parent, say).
            if (!ext.tools.tool(key))
                if (auto member = ext.runGroups.runOf(key.pid)) {
                    if (member->run == key) {
                        if (!tool) tool = member->tool;
                    } else {
                        ext.tools.seed(key, member->tool, false, member->run);
                    }
                }
            // Its program held before the process is known as the tool's: from then on its
            // accesses are refused, and it may end before its program is learned.
            const Held program{tool && ext.env.programs ? ext.env.programs->holdProgram(key.pid) : -1};
            auto launched = ext.tools.exec(key, keyOf(target.parent), tool);
            // A new run: its processes are kept in its group by the kernel from now on (one
            // that ended first was put there at its held execution).
            if (launched && !message.event.runStarted) ext.runGroups.join(key, *launched, key.pid);
            if (launched) learnToolProgram(ext, key.pid, executable, *launched, program.fd);
            if (launched) learnScriptPackage(ext, key.pid, executable, arguments);
            if (launched) {
                watchWrites(ext, true);
                if (!marked.empty())
                    extensionLog().notice(LogFields{{"event", "launched-from-tool-file"},
                                                    {"tool", *launched},
                                                    {"writer", *tool},
                                                    {"pid", std::to_string(key.pid)}},
                                          "lancement de {} depuis un fichier écrit par une session de {} : {} (pid {})",
                                          {pub(*launched), pub(*tool), priv(marked), pub(key.pid)});
                leaveQuiet(ext, "lancement de " + *launched);
                ext.store.add(ext.wallNow(), ESFileEvent::Kind::launch, executable, key.pid, launched,
                              target.token.effectiveUID, target.token.auditUID);
            } else {
                knownNoRun(ext, key.pid, message.seenAt);
            }
            // A run that talks to a terminal multiplexer: the server, started before, runs
            // what it is sent outside the run. Said, since nothing else will say it.
            if (const auto name = ESToolRules::nameOf(executable); name == "tmux" || name == "screen" || name == "zellij")
                if (auto run = ext.tools.tool(key))
                    unfoldedLog().notice(LogFields{{"event", "multiplexer-started"},
                                                   {"multiplexer", std::string(name)},
                                                   {"tool", *run},
                                                   {"pid", std::to_string(key.pid)}},
                                         "multiplexeur {} lancé par une session de {} (pid {}) : ce que son serveur "
                                         "exécute n'est pas suivi comme de cet outil",
                                         {pub(std::string(name)), pub(*run), pub(key.pid)});
            return;
        }
        case es::EventType::notifyFork: {
            if (!message.event.process) return;
            const es::Process& child = *message.event.process;
            ext.tools.fork(keyOf(message.process.token), keyOf(child.token));
            ext.processFacts.forget(child.token.pid);
            return;
        }
        case es::EventType::notifyTrace: {
            // A process traced by a tool's process is that tool's until it ends.
            if (!message.event.process) return;
            const es::Process& target = *message.event.process;
            const ESProcessKey tracer = keyOf(message.process.token);
            const auto tool = resolve(ext, tracer, false);
            if (!tool) return;
            if (ext.tools.trace(tracer, keyOf(target.token))) {
                ext.processFacts.forget(target.token.pid);
                extensionLog().notice(LogFields{{"event", "traced-by-tool"},
                                                {"pid", std::to_string(target.token.pid)},
                                                {"tool", *tool},
                                                {"tracer", std::to_string(tracer.pid)}},
                                      "processus {} tracé par un processus de l'outil IA {} (pid {}) : rattaché à l'outil",
                                      {pub(target.token.pid), pub(*tool), pub(tracer.pid)});
            }
            return;
        }
        case es::EventType::notifyExit: {
            const auto& token = message.process.token;
            ext.responsibleApps.forget(token.pid);
            ext.processFacts.forget(token.pid);
            ext.asker->forget(token.pid);
            ext.asker->processEnded(keyOf(token));
            // The tool stays known for a short while: file events of the process's last
            // moments may be read after its exit.
            if (auto ended = ext.tools.exit(keyOf(token), monoSeconds(ext.monoNow()))) {
                ext.runGroups.ended(keyOf(token));
                ext.store.addTool(ESFileEvent::Kind::exit, *ended, es::utf8Repaired(message.process.executablePath),
                                  token.pid, token, ext.wallNow());
            }
            knownNoRun(ext, token.pid, message.seenAt);
            return;
        }
        default:
            return;
    }
}

void forgetEndedToolProcesses(Extension& ext) {
    if (!ext.env.processes) return;
    // Only what was tracked before the process events now reported were handled: a process
    // whose fork is still unread is not looked for yet.
    if (!ext.env.backend || !ext.env.backend->processEventsHandledUpTo(ext.monoNow())) return;
    long forgotten = 0;
    for (const ESProcessKey& key : ext.tools.tracked()) {
        const auto record = ext.env.processes->record(key.pid);
        if (record && (key.version == 0 || record->startTime == key.version)) continue;
        // Kept as ended from now, as an exit read now would be: a change it made, judged
        // after this, is still the run's.
        ext.tools.exit(key, monoSeconds(ext.monoNow()));
        ++forgotten;
    }
    if (forgotten > 0)
        extensionLog().notice(LogFields{{"event", "ended-tool-processes-forgotten"}, {"processes", std::to_string(forgotten)}},
                              "processus d'outils IA terminés sans fin reçue, oubliés : {}", {pub(forgotten)});
}

void seedRunningTools(Extension& ext) {
    if (!ext.env.processes) return;
    const auto pids = ext.env.processes->allPids();
    if (pids.empty()) return;
    std::map<pid_t, ProcessRecord> records;
    std::map<pid_t, std::string> identified;
    for (pid_t pid : pids) {
        if (pid <= 0) continue;
        auto r = ext.env.processes->record(pid);
        if (!r) continue;
        records[pid] = *r;
        if (auto pa = programAndArguments(ext, pid))
            if (auto t = identify(ext, pid, *pa)) {
                identified[pid] = *t;
                learnToolProgram(ext, pid, pa->program, *t);
            }
    }
    std::map<pid_t, std::optional<std::string>> resolved;
    // The tool of the nearest identified ancestor (the process itself first), memoised.
    std::function<std::optional<std::string>(pid_t, int)> toolOf = [&](pid_t pid, int depth) -> std::optional<std::string> {
        if (auto m = resolved.find(pid); m != resolved.end()) return m->second;
        if (depth >= seedDepth) return std::nullopt;
        std::optional<std::string> t;
        if (auto i = identified.find(pid); i != identified.end()) {
            t = i->second;
        } else if (auto r = records.find(pid); r != records.end() && r->second.parent >= 2) {
            t = toolOf(r->second.parent, depth + 1);
        }
        resolved[pid] = t;
        return t;
    };
    auto isRoot = [&](pid_t pid, const ProcessRecord& record, const std::optional<std::string>& t) {
        std::optional<std::string> parentTool;
        if (record.parent >= 2) parentTool = toolOf(record.parent, 0);
        return identified.contains(pid) && parentTool != t;
    };
    // The root of the run a process belongs to: the nearest root among it and its ancestors.
    std::map<pid_t, ESProcessKey> sessions;
    std::function<ESProcessKey(pid_t, const ProcessRecord&, const std::string&, int)> sessionOf =
        [&](pid_t pid, const ProcessRecord& record, const std::string& t, int depth) -> ESProcessKey {
        const ESProcessKey self{pid, record.startTime};
        if (auto m = sessions.find(pid); m != sessions.end()) return m->second;
        ESProcessKey run = self;
        if (depth < seedDepth && !isRoot(pid, record, t) && record.parent >= 2) {
            if (auto p = records.find(record.parent); p != records.end() && toolOf(record.parent, 0) == t)
                run = sessionOf(record.parent, p->second, t, depth + 1);
        }
        sessions[pid] = run;
        return run;
    };
    long attached = 0;
    for (const auto& [pid, record] : records) {
        auto t = toolOf(pid, 0);
        if (!t) {
            // A run's group that outlived the last start, its tool kept with it (a run begun
            // by opening a tool's code, whose programs tell nothing).
            if (auto member = ext.runGroups.runOf(pid)) {
                ext.tools.seed(ESProcessKey{pid, record.startTime}, member->tool, member->run.pid == pid, member->run);
                ++attached;
            }
            continue;
        }
        const bool root = isRoot(pid, record, t);
        const ESProcessKey session = sessionOf(pid, record, *t, 0);
        ext.tools.seed(ESProcessKey{pid, record.startTime}, *t, root, session);
        ext.runGroups.join(session, *t, pid);
        ++attached;
    }
    extensionLog().notice(LogFields{{"event", "running-tools-attached"}, {"processes", std::to_string(attached)}},
                          "outils IA déjà lancés : {} processus rattachés", {pub(attached)});
}

namespace {

// The tool of a tracing process (whose own tracer is not followed).
std::optional<std::string> toolOfTracer(Extension& ext, pid_t tracer) {
    if (tracer <= 0 || !ext.env.processes) return std::nullopt;
    auto record = ext.env.processes->record(tracer);
    if (!record) return std::nullopt;
    return resolve(ext, ESProcessKey{tracer, record->startTime}, false);
}

std::optional<std::string> resolve(Extension& ext, ESProcessKey process, bool followTracers) {
    if (auto t = ext.tools.tool(process)) return t;
    // In a run's group: that run's, whoever the kernel says its parent is.
    if (auto member = ext.runGroups.runOf(process.pid)) {
        ext.tools.seed(process, member->tool, false, member->run);
        return member->tool;
    }
    if (!ext.env.processes) return std::nullopt;
    // The run a process belongs to is the outermost one among its ancestors: inside a run,
    // a program recognised as another tool stays the run's. A tracked ancestor settles it.
    ESProcessKey examined = process;
    std::optional<ProcessRecord> current;  // the examined process's record, once read
    std::optional<std::pair<ESProcessKey, std::string>> found;  // the outermost recognised
    std::string foundProgram;
    for (int i = 0; i < resolveLimit; ++i) {
        if (auto t = ext.tools.tool(examined)) {
            ext.tools.seed(process, *t, false, ext.tools.session(examined));
            return t;
        }
        if (auto pa = programAndArguments(ext, examined.pid))
            if (auto t = identify(ext, examined.pid, *pa)) {
                found.emplace(examined, *t);
                foundProgram = pa->program;
            }
        if (!current) current = ext.env.processes->record(examined.pid);
        if (!current) break;
        // Traced by a tool's process: that tool drives it.
        if (followTracers && current->tracer > 0)
            if (auto t = toolOfTracer(ext, current->tracer)) {
                found.emplace(examined, *t);
                foundProgram.clear();
            }
        if (i + 1 == resolveLimit) break;
        if (current->parent < 2 || current->parent == examined.pid) break;
        auto parentRecord = ext.env.processes->record(current->parent);
        if (!parentRecord) break;
        examined = ESProcessKey{current->parent, parentRecord->startTime};
        current = parentRecord;
    }
    if (!found) return std::nullopt;
    // Its program is learned before the process is known as the tool's, while it runs.
    if (!foundProgram.empty()) learnToolProgram(ext, found->first.pid, foundProgram, found->second);
    ext.tools.seed(found->first, found->second, false);
    if (!(found->first == process)) ext.tools.seed(process, found->second, false, ext.tools.session(found->first));
    return found->second;
}

}  // namespace

ESLineage lineageOf(Extension& ext, ESProcessKey process, MonoTime asOf) {
    // An ended process is given the tool it had when its event was read, however late it is
    // judged (a flood of short processes puts the judgements behind their exits).
    double at = monoSeconds(ext.monoNow());
    if (asOf != MonoTime{}) at = std::min(at, monoSeconds(asOf));
    if (auto t = ext.tools.toolAt(process, at)) return ESLineage{t, true};
    // /proc speaks of this very process only while it runs under that pid.
    std::optional<ProcessRecord> record;
    if (ext.env.processes) record = ext.env.processes->record(process.pid);
    const bool alive = record && record->startTime == process.version;
    // A process whose fork was read after it had ended is tracked with an unknown pid
    // version, while its own event, read before it ended, knows its version: an ended
    // process is taken for that entry (the last to hold the pid; at worst a tool's process
    // is refused once more, never one let through).
    const auto toolAt = [&]() -> std::optional<std::string> {
        if (auto t = ext.tools.toolAt(process, at)) return t;
        if (!alive && process.version != 0) return ext.tools.toolAt(ESProcessKey{process.pid, 0}, at);
        return std::nullopt;
    };
    if (!alive)
        if (auto t = toolAt()) return ESLineage{t, true};
    if (alive)
        if (auto t = resolve(ext, process, true)) return ESLineage{t, true};
    // Outside every run as far as the groups and /proc tell: so it is once the process
    // events reported before `asOf` are applied (a run started a moment before is then
    // known), and not known until then. Never waited for.
    if (ext.env.backend && !ext.env.backend->processEventsHandledUpTo(asOf))
        return ESLineage{std::nullopt, false, kProcessEventsBehind};
    if (auto t = toolAt()) return ESLineage{t, true};
    // An ended process named with a version its run does not know, while a tool's process
    // holds its pid, or held it a moment ago, under another: the event's version may be an
    // earlier holder's (the one the connector still kept for the pid when the event was read,
    // the fork of the process that made it unread yet). Which of them acted cannot be told.
    if (!alive && ext.tools.toolOfId(process.pid, at)) return ESLineage{std::nullopt, false, "pid-of-a-run"};
    // Forked from a process whose program could not be read: it may be a run's. Marked, for
    // an ended process, under the unknown version too (its fork read after its end).
    if (ext.tools.unknown(process) || (!alive && process.version != 0 && ext.tools.unknown(ESProcessKey{process.pid, 0})))
        return ESLineage{std::nullopt, false, "forked-from-an-unread-program"};
    // Ended after executing a program that could not be read (its exec read after its end,
    // and not held while it waited): that program may have been a tool's, whose changes
    // these are.
    if (!alive && (ext.tools.programUnread(process) ||
                   (process.version != 0 && ext.tools.programUnread(ESProcessKey{process.pid, 0}))))
        return ESLineage{std::nullopt, false, "program-unread"};
    // An ended process that nothing identifies (its change read after it ended, before its
    // fork was) may be any earlier holder of its pid. With the process events before its
    // change handled, it is of no run when no process of a run, nor of a run not known, held
    // that pid while ended processes are remembered (a user's own short command on a busy
    // machine); otherwise it cannot be told from them.
    if (!alive && process.version == 0) {
        const double window = at - ESToolTracker::rememberedAfterExit;
        // (Lost process events over that time may have hidden the process that made it.)
        if (!ext.env.backend ||
            !ext.env.backend->processSeenEnded(process.pid, asOf, Seconds(ESToolTracker::rememberedAfterExit)))
            return ESLineage{std::nullopt, false, "ended-unseen"};
        if (ext.tools.heldByARunSince(process.pid, window)) return ESLineage{std::nullopt, false, "pid-of-a-run"};
        if (ext.tools.mayHaveForgotten(window + ESToolTracker::keptAfterExit))
            return ESLineage{std::nullopt, false, "runs-forgotten"};
        return ESLineage{std::nullopt, true};
    }
    // Nor can one whose tool may have been forgotten since (more ended than are remembered),
    // or one whose start and end the process events may have lost (a storm of processes
    // overflowing them): a run's process they never told of would be taken for the user's.
    if (!alive && ext.tools.mayHaveForgotten(at)) return ESLineage{std::nullopt, false, "runs-forgotten"};
    if (!alive && ext.env.backend &&
        ext.env.backend->processEventsLostWithin(asOf, Seconds(ESToolTracker::rememberedAfterExit)))
        return ESLineage{std::nullopt, false, "process-events-lost"};
    return ESLineage{std::nullopt, true};
}

ESLineage lineageOfChange(Extension& ext, const es::Message& message) {
    const auto& token = message.process.token;
    ESLineage lineage = lineageOf(ext, ESProcessKey{token.pid, token.pidVersion}, message.seenAt);
    if (lineage.tool || token.pid <= 0 || message.process.parent.pid <= 1 || !ext.env.processes) return lineage;
    // Ended before anything tracked it as a run's (a quick `mv` or `ln`, its start not
    // handled as one even with the process events before the change handled): the run of
    // the process it was forked from, while that one still runs.
    if (const auto record = ext.env.processes->record(token.pid); record && record->startTime == token.pidVersion)
        return lineage;
    if (auto parent = lineageOf(ext, message.process.parent.pid).tool) return ESLineage{parent, true};
    return lineage;
}

std::optional<Seconds> lookAgainIn(Extension& ext, MonoTime seenAt, MonoTime until) {
    // The short while, how often within it, and how often past it.
    constexpr double grace = 3;
    constexpr double retry = 0.01;
    constexpr double retryBehind = 0.05;
    if (seenAt == MonoTime{}) return std::nullopt;
    const double now = monoSeconds(ext.monoNow());
    if (now >= monoSeconds(until)) return std::nullopt;
    if (now < monoSeconds(seenAt) + grace) return Seconds(retry);
    if (ext.env.backend && !ext.env.backend->processEventsHandledUpTo(seenAt)) return Seconds(retryBehind);
    return std::nullopt;
}

ESLineage lineageOf(Extension& ext, pid_t pid) {
    if (!ext.env.processes) return ESLineage{std::nullopt, false};
    auto record = ext.env.processes->record(pid);
    // Gone: what the tracker kept of it, else not known.
    if (!record) return ESLineage{std::nullopt, false};
    return lineageOf(ext, ESProcessKey{pid, record->startTime}, MonoTime{});
}

std::optional<std::string> joinTracer(Extension& ext, ESProcessKey target, pid_t tracer) {
    if (tracer <= 0 || !ext.env.processes) return std::nullopt;
    auto record = ext.env.processes->record(tracer);
    if (!record) return std::nullopt;
    const ESProcessKey tracerKey{tracer, record->startTime};
    auto t = toolOfTracer(ext, tracer);
    if (!t) return std::nullopt;
    if (!ext.tools.trace(tracerKey, target)) return ext.tools.tool(target);
    ext.processFacts.forget(target.pid);
    return t;
}

}  // namespace quorrin
