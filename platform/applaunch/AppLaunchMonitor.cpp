#include "platform/applaunch/AppLaunchMonitor.hpp"

#include <unistd.h>

#include "platform/core/BundleInfo.hpp"

namespace quorrin::applaunch {

namespace {

std::string lastComponent(const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string parentOf(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return p.substr(0, slash);
}

}  // namespace

std::optional<std::string> bundleOfExecutable(const std::string& executablePath) {
    std::string macos = parentOf(executablePath);
    if (lastComponent(macos) != "MacOS") return std::nullopt;
    std::string contents = parentOf(macos);
    if (lastComponent(contents) != "Contents") return std::nullopt;
    std::string bundle = parentOf(contents);
    if (bundle.empty()) return std::nullopt;
    return bundle;
}

BundleFacts readBundleFacts(const std::string& bundlePath) {
    BundleFacts facts;
    auto info = BundleInfo::ofUntrustedBundle(bundlePath);
    if (!info) return facts;
    facts.identifier = info->identifier();
    facts.name = info->string("CFBundleName");
    return facts;
}

std::optional<RunningApplication> applicationFor(const ProcessInfo& processes, pid_t pid,
                                                const std::function<BundleFacts(const std::string&)>& facts) {
    auto exe = processes.executablePath(pid);
    if (!exe) return std::nullopt;
    auto bundle = bundleOfExecutable(*exe);
    if (!bundle) return std::nullopt;
    BundleFacts f = facts(*bundle);
    RunningApplication app;
    app.pid = pid;
    app.bundleIdentifier = f.identifier;
    app.bundlePath = *bundle;
    app.executablePath = *exe;
    std::string folder = lastComponent(*bundle);
    if (folder.size() > 4 && folder.ends_with(".app")) folder.resize(folder.size() - 4);
    app.localizedName = f.name.value_or(folder);
    return app;
}

AppLaunchMonitor::AppLaunchMonitor(std::shared_ptr<ProcessInfo> processes, std::shared_ptr<Scheduler> queue,
                                   Handler didLaunch, Handler didTerminate, Options options)
    : processes_(std::move(processes)),
      queue_(std::move(queue)),
      didLaunch_(std::move(didLaunch)),
      didTerminate_(std::move(didTerminate)),
      options_(options),
      user_(options.user.value_or(::getuid())) {}

AppLaunchMonitor::~AppLaunchMonitor() { stop(); }

void AppLaunchMonitor::start() {
    poll();
    std::lock_guard g(lock_);
    if (timer_ || !queue_) return;
    timer_ = queue_->every(options_.pollInterval, options_.pollInterval, [this] { poll(); });
}

void AppLaunchMonitor::stop() {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard g(lock_);
        t = std::move(timer_);
    }
    if (t) t->cancel();
}

std::map<AppLaunchMonitor::Key, RunningApplication> AppLaunchMonitor::scanNow() {
    std::map<Key, RunningApplication> found;
    if (!processes_) return found;
    auto facts = [this](const std::string& bundle) {
        {
            std::lock_guard g(lock_);
            if (auto it = factsCache_.find(bundle); it != factsCache_.end()) return it->second;
        }
        BundleFacts read = readBundleFacts(bundle);
        std::lock_guard g(lock_);
        if (factsCache_.size() >= 512) factsCache_.clear();
        factsCache_[bundle] = read;
        return read;
    };
    for (pid_t pid : processes_->allPids()) {
        auto rec = processes_->record(pid);
        if (!rec || rec->effectiveUID != user_) continue;
        if (auto app = applicationFor(*processes_, pid, facts)) found.emplace(Key{pid, rec->startTime}, std::move(*app));
    }
    return found;
}

void AppLaunchMonitor::poll() {
    auto now = scanNow();
    std::vector<RunningApplication> launched, ended;
    bool report;
    {
        std::lock_guard g(lock_);
        report = baselined_;
        baselined_ = true;
        if (report) {
            for (const auto& [key, app] : now)
                if (!known_.count(key)) launched.push_back(app);
            for (const auto& [key, app] : known_)
                if (!now.count(key)) ended.push_back(app);
        }
        known_ = std::move(now);
    }
    for (const auto& app : ended)
        if (didTerminate_) didTerminate_(app);
    for (const auto& app : launched)
        if (didLaunch_) didLaunch_(app);
}

std::vector<RunningApplication> AppLaunchMonitor::runningApplications() const {
    std::lock_guard g(lock_);
    std::vector<RunningApplication> out;
    for (const auto& [key, app] : known_) out.push_back(app);
    return out;
}

std::vector<RunningApplication> AppLaunchMonitor::currentApplications(const ProcessInfo& processes, uid_t user) {
    std::vector<RunningApplication> out;
    for (pid_t pid : processes.allPids()) {
        auto rec = processes.record(pid);
        if (!rec || rec->effectiveUID != user) continue;
        if (auto app = applicationFor(processes, pid, readBundleFacts)) out.push_back(std::move(*app));
    }
    return out;
}

}  // namespace quorrin::applaunch
