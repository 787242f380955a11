#pragma once
// What the Endpoint Security bridge is given: its clocks and queue, how it reaches the
// extension, where the events go, and the user's folders.
#include <functional>
#include <memory>
#include <string>

#include "daemon/Service/HeldFileAccess.hpp"
#include "platform/core/Clock.hpp"
#include "platform/xpc/XPC.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {

struct ESBridgeEnvironment {
    Clock clock;  // wall: event instants, question deadlines; monotonic: retry delays
    // Runs the poll timer and the delayed work (question time-outs, watchdogs).
    std::shared_ptr<Scheduler> queue;
    // A new, not yet resumed connection to the extension's service.
    std::function<std::shared_ptr<xpc::Connection>(bool privileged)> connect;
    // The requirement the extension must meet.
    std::string requirement;
    std::function<void(const ActivityEventRecord&)> add;
    // An AI tool removed or replaced the journal: it is rewritten from the store.
    std::function<void()> journalTouched;
    std::string home;  // the user's home folder ($HOME)
    // The settings folder ("protection.json", "sensitive-zones.json") and the data folder
    // (the journal "events.jsonl"), both guarded by the extension; one folder where a
    // layout keeps them together.
    std::string settingsFolder;
    std::string dataFolder;
    // Blocks the calling thread (the attribution retries).
    std::function<void(Seconds)> sleep;
    Seconds pollWait{0.3};
    // Runs the watch of the link (ESBridgeStatus), which touches no file: the settings and
    // the journal lie in protected folders, whose opens the root program's kept groups hold
    // while it is down, so that a thread that reads them may wait as long as the outage. The
    // poll timer's queue when none.
    std::shared_ptr<Scheduler> linkQueue;
    // Reads "protection.json" (safeReadFile when none); run off the caller's thread and
    // waited for a short while at most (HeldFileAccess, ESBridgeRules).
    HeldFileAccess::Access readSettings;

    // The daemon's: live clock, a utility queue and a queue of the link's own, connections to
    // kQuorrinESMachServiceName, the extension's requirement, the shared event store
    // (written on a queue of its own, so that no thread of the bridge waits for a held
    // write of the journal), $HOME and the Paths folders.
    static ESBridgeEnvironment live();
};

}  // namespace quorrin
