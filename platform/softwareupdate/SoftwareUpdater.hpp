#pragma once
// Stand-in for a software-update framework's updater: the flag that a check may start,
// the automatic-check setting, the date of the last check, a check with its user
// interface, and observation of the three values.
//
// No update framework exists on this system: the live backend is an updater that never
// becomes able to check (its flag stays false, it has never checked, and a check request
// is only logged). Tests use InMemorySoftwareUpdater.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

class SoftwareUpdater {
public:
    struct Observers {
        std::function<void(bool)> canCheckForUpdates;
        std::function<void(bool)> automaticallyChecks;
        std::function<void(std::optional<double>)> lastCheckDate;  // seconds since 1970
    };

    virtual ~SoftwareUpdater() = default;
    virtual bool canCheckForUpdates() const = 0;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool on) = 0;
    virtual std::optional<double> lastCheckDate() const = 0;
    virtual void checkForUpdates() = 0;
    // Delivers each current value at once, then every change, on the main thread.
    virtual void observe(Observers observers) = 0;
};

// The live stand-in: a feed address and key were configured, but nothing can check.
class UnavailableSoftwareUpdater final : public SoftwareUpdater {
public:
    explicit UnavailableSoftwareUpdater(std::string feedURL) : feedURL_(std::move(feedURL)) {}
    bool canCheckForUpdates() const override { return false; }
    bool automaticallyChecks() const override { return automaticallyChecks_; }
    void setAutomaticallyChecks(bool on) override;
    std::optional<double> lastCheckDate() const override { return std::nullopt; }
    void checkForUpdates() override;
    void observe(Observers observers) override;

private:
    std::string feedURL_;
    bool automaticallyChecks_ = false;
    Observers observers_;
};

class InMemorySoftwareUpdater final : public SoftwareUpdater {
public:
    bool canCheckForUpdates() const override { return canCheck_; }
    bool automaticallyChecks() const override { return automatic_; }
    void setAutomaticallyChecks(bool on) override {
        automatic_ = on;
        if (observers_.automaticallyChecks) observers_.automaticallyChecks(on);
    }
    std::optional<double> lastCheckDate() const override { return lastCheck_; }
    void checkForUpdates() override { ++checks; }
    void observe(Observers observers) override {
        observers_ = std::move(observers);
        if (observers_.canCheckForUpdates) observers_.canCheckForUpdates(canCheck_);
        if (observers_.automaticallyChecks) observers_.automaticallyChecks(automatic_);
        if (observers_.lastCheckDate) observers_.lastCheckDate(lastCheck_);
    }
    // The framework changing its values.
    void setCanCheck(bool value) {
        canCheck_ = value;
        if (observers_.canCheckForUpdates) observers_.canCheckForUpdates(value);
    }
    void setLastCheck(std::optional<double> value) {
        lastCheck_ = value;
        if (observers_.lastCheckDate) observers_.lastCheckDate(value);
    }
    int checks = 0;

private:
    bool canCheck_ = false;
    bool automatic_ = false;
    std::optional<double> lastCheck_;
    Observers observers_;
};

}  // namespace quorrin
