#pragma once
// The app-wide state that the screens read and the services update. Confined to the main
// thread. This holds the lists the assessment reads; the refresh loop fills them.
#include <vector>

#include "app/Models/AIApp.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Models/Rule.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Models/SettingsModels.hpp"

namespace quorrin {

class AppState {
public:
    AppState() = default;
    explicit AppState(AppSettings settings) : settings_(std::move(settings)) {}

    const std::vector<AIApp>& aiApps() const { return aiApps_; }
    const std::vector<ActivityEvent>& recentEvents() const { return recentEvents_; }
    const std::vector<SensitiveZone>& sensitiveZones() const { return sensitiveZones_; }
    const std::vector<Rule>& rules() const { return rules_; }
    const AppSettings& settings() const { return settings_; }

    void setAIApps(std::vector<AIApp> apps) { aiApps_ = std::move(apps); }
    void setRecentEvents(std::vector<ActivityEvent> events) { recentEvents_ = std::move(events); }
    void setSensitiveZones(std::vector<SensitiveZone> zones) { sensitiveZones_ = std::move(zones); }
    void setRules(std::vector<Rule> rules) { rules_ = std::move(rules); }
    void setSettings(AppSettings settings) { settings_ = std::move(settings); }

private:
    std::vector<AIApp> aiApps_;
    std::vector<ActivityEvent> recentEvents_;
    std::vector<SensitiveZone> sensitiveZones_;
    std::vector<Rule> rules_;
    AppSettings settings_;
};

}  // namespace quorrin
