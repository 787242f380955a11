#include "platform/core/Log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quorrin {

namespace {
struct SinkState {
    std::mutex lock;
    int fd = -1;
    std::function<void(const LogEntry&)> observer;
};
SinkState& sink() {
    static SinkState s;
    return s;
}
}  // namespace

const char* rawValue(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "default";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    return "default";
}

void LogSink::openFile(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    auto& s = sink();
    std::lock_guard g(s.lock);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
}

void LogSink::setObserver(std::function<void(const LogEntry&)> observer) {
    auto& s = sink();
    std::lock_guard g(s.lock);
    s.observer = std::move(observer);
}

void LogSink::write(const LogEntry& entry) {
    auto& s = sink();
    std::function<void(const LogEntry&)> observer;
    int fd;
    {
        std::lock_guard g(s.lock);
        observer = s.observer;
        fd = s.fd;
        if (fd >= 0) {
            nlohmann::ordered_json j;
            j["timestamp"] = entry.time;
            j["subsystem"] = entry.subsystem;
            j["category"] = entry.category;
            j["messageType"] = rawValue(entry.level);
            j["processID"] = entry.pid;
            j["eventMessage"] = entry.message;
            std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
            // One write per entry keeps lines whole between processes using O_APPEND.
            [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
        }
    }
    if (observer) observer(entry);
}

std::string LogSink::render(std::string_view format, const std::vector<LogArg>& args, bool redact) {
    std::string out;
    out.reserve(format.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}') {
            if (next < args.size()) {
                const auto& a = args[next++];
                out += (redact && a.isPrivate) ? std::string("<private>") : a.text;
            }
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

void Logger::log(LogLevel level, std::string_view format, std::vector<LogArg> args) const {
    LogEntry e;
    e.time = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    e.subsystem = subsystem_;
    e.category = category_;
    e.level = level;
    e.message = LogSink::render(format, args, true);
    e.pid = static_cast<int>(::getpid());
    LogSink::write(e);
}

void printLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorrin
