#pragma once
// The app's demonstration data set: a plausible Mac with about twenty AI apps and tools,
// their MCP servers, browser extensions and permissions, a recent activity journal,
// sensitive zones, alerts and rules. Each list is built at its first read, once per
// process (safely from any thread), with dates relative to that moment and fresh
// identifiers; it never changes afterwards.
#include <vector>

#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SecurityAlert.hpp"
#include "app/Models/SensitiveZone.hpp"

namespace quorrin {

struct MockData {
    static const std::vector<AIApp>& aiApps();                  // 21
    static const std::vector<ActivityEvent>& recentEvents();    // 39, newest first
    static const std::vector<SensitiveZone>& sensitiveZones();  // 9
    static const std::vector<SecurityAlert>& alerts();          // 5
    static const std::vector<Rule>& rules();                    // 8
};

}  // namespace quorrin
