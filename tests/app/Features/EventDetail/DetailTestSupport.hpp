#pragma once
// Helpers of the detail-pane tests: a daemon service that accepts every status change and
// records it, and a temporary home folder with whole-file reads and writes.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/Services/DaemonServiceProtocol.hpp"
#include "tests/app/AppTestSupport.hpp"

namespace quorrin::test {

// A private folder set as $HOME while it lives, removed with its content at the end.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string name = "/tmp/qd-XXXXXX";
        if (const char* made = ::mkdtemp(name.data())) path_ = made;
        home_.emplace("HOME", path_.c_str());
    }
    ~TemporaryHome() {
        home_.reset();
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

private:
    std::string path_;
    std::optional<ScopedEnv> home_;
};

class RecordingService final : public DaemonServiceProtocol {
public:
    const std::string& identifier() const override { return id_; }
    DaemonStatus status() override { return DaemonStatus::running; }
    DaemonServiceResult<DaemonSnapshot> loadSnapshot() override { return DaemonSnapshot{}; }
    DaemonServiceResult<Rule> toggleRule(const UUID& id) override {
        return std::unexpected(DaemonServiceError::ruleNotFound(id));
    }
    DaemonServiceResult<void> removeSensitiveZone(const UUID&) override { return {}; }
    DaemonServiceResult<std::vector<AIApp>> rescanAIApps() override { return std::vector<AIApp>{}; }
    DaemonServiceResult<void> updateAlertStatus(const UUID& id, SecurityAlert::Status status) override {
        updated.emplace_back(id, status);
        return {};
    }
    std::vector<std::pair<UUID, SecurityAlert::Status>> updated;

private:
    std::string id_ = "Recording";
};

}  // namespace quorrin::test
