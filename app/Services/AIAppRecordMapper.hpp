#pragma once
// Turns the "aiApps" and "events" lists of the daemon's snapshot and rescan replies into the
// app's models. Never fails: a record that lacks a required entry is left out, an optional
// entry that is missing or of another type takes its default, and a text that names no
// known case takes the enumeration's fallback. Stateless; callable from any thread.
#include <optional>
#include <vector>

#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "platform/core/PlistValue.hpp"
#include "Shared/Core/AIAppRecord.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

namespace quorrin {

struct AIAppRecordMapper {
    // `value`: the reply's "aiApps" entry, null when absent. `now`: the mapping time, used as
    // the apps' installation date and the servers' last sighting (the wall clock when absent).
    static std::vector<AIApp> aiApps(const PlistValue* value, std::optional<double> now = std::nullopt);
    // `value`: the reply's "events" entry, null when absent. Events sharing a millisecond,
    // app, kind and target are numbered 0, 1, … in list order.
    static std::vector<ActivityEvent> activityEvents(const PlistValue* value);

private:
    // Each reads the daemon's dictionary as the Shared record (its one table of fields), then
    // makes the app's model of it.
    static std::optional<AIApp> mapAIApp(const PlistValue& d, double now);
    static MCPServer mapMCPServer(const MCPServerRecord& record, AIApp::Kind hostKind, double now);
    static BrowserExtension mapBrowserExtension(const BrowserExtensionRecord& record);
    static std::optional<TCCPermission> mapTCCPermission(const TCCRecord& record);
    static std::optional<ActivityEvent> mapActivityEvent(const PlistValue& d);
};

}  // namespace quorrin
