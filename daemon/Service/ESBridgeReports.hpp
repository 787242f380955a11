#pragma once
// What the bridge journals of the extension's events: catalogued tools' launches and exits
// (ESToolSessions), the accesses the extension answered by a refusal or by what the user let
// through, new names given to watched files, and events lost before their reading.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/Service/ESBridgeContext.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/EndpointSecurity/ESBlockedReports.hpp"
#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "Shared/EndpointSecurity/ESToolSessions.hpp"

namespace quorrin {

class ESBridgeReports {
public:
    explicit ESBridgeReports(ESBridgeContext& context) : context_(context) {}

    // The events read for the first time, oldest first.
    void report(const std::vector<ESFileEvent>& fresh);
    // Events the extension dropped from its ring before this daemon (or the one before it)
    // read them: journaled as one warning, "N événements perdus", so that a refusal pushed
    // out by a flood is not silently missing from the history.
    void reportLost(std::int64_t count);

    // The catalogue's name and icon of a tool, by its identifier.
    static std::optional<std::pair<std::string, std::string>> catalogName(const std::string& identifier);

private:
    void reportTool(const ESFileEvent& event);
    // An access the root program answered by a refusal, or by what the user let through:
    // journaled as what it was and why it ended so.
    void reportAnswered(const ESFileEvent& event);
    static ActivityFacts answeredFacts(const ESFileEvent& event);
    // A new name (hard link) given to a file of a watched folder, which the folder's own
    // events do not show: a creation event whose destination is that name.
    void reportLink(const ESFileEvent& event);
    // The record of an access to the event's file by the event's process.
    ActivityEventRecord accessRecord(const ESFileEvent& event) const;
    std::string shownPath(const std::string& path) const;
    void add(const ActivityEventRecord& record) const;

    ESBridgeContext& context_;
    ESToolSessions sessions_;
    ESBlockedReports blockedReports_;
};

}  // namespace quorrin
