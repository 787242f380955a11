#pragma once
// The fixture of the end-to-end tests of Protection mode: the real programs of the build's
// Quorrin.app, the extension as root on the Linux event source and a test user's daemon
// with a home (on a tmpfs of the test's own) that holds a zone at "Bloquer" and
// "protection.json" with Protection on. Each test file adds the attacks of one kind.
// Needs root and fanotify (the tests are skipped elsewhere).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <linux/kcmp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Installation.hpp"
#include "platform/core/LogStore.hpp"
#include "extension/System/ToolGroups.hpp"
#include "extension/Kernel/linux/LinuxBackend.hpp"
#include "platform/xpc/CodeIdentity.hpp"
#include "Shared/App/ActivityFactsText.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/XPCSecurity.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The build's Quorrin.app, or the programs installed under the prefix QUORRIN_E2E_PREFIX
// names (the package check).
inline const Installation kInstallation = [] {
    const char* installed = std::getenv("QUORRIN_E2E_PREFIX");
    return installed && *installed ? Installation::installedUnder(installed) : Installation::bundleAt(QUORRIN_BUNDLE);
}();
inline const std::string kBundle = kInstallation.root();
inline const std::string kDaemon = kInstallation.program("QuorrinDaemon");
inline const std::string kExtension = kInstallation.extensionProgram();
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kChrt = "/usr/bin/chrt";
// Opens wait at most this long for an answer; a question closes 1.5 s before.
constexpr int kAnswerTime = 8;
// e2e_lineage, and the line it says of an open refused with EPERM.
inline const std::string kLineage = QUORRIN_E2E_LINEAGE;
inline const std::string kRefused = "error " + std::to_string(EPERM) + " " + std::strerror(EPERM);

// Waits on real programs between tries.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    return test::waitUntil(check, limit, 50ms);
}

// Where each thread of a process waits (its system call and kernel stack), for a test that
// found it stuck.
inline std::string threadsOf(pid_t pid) {
    std::string out;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        out += t.path().filename().string() + " " + test::readFile(t.path() / "comm") +
               test::readFile(t.path() / "syscall") + test::readFile(t.path() / "stack");
    return out;
}

// Each process's number and folder under /proc.
inline void forEachProcess(const std::function<void(const std::string&, const fs::path&)>& each) {
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
        const std::string pid = p.path().filename().string();
        if (pid.find_first_not_of("0123456789") == std::string::npos) each(pid, p.path());
    }
}

// What may keep a fanotify group alive once its program is gone: the processes still
// holding one, and the local sockets with something queued (a descriptor in flight).
inline std::string fanotifyHolders() {
    std::string out = "fanotify descriptors held by:";
    forEachProcess([&](const std::string& pid, const fs::path& folder) {
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(folder / "fd", fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError).string().find("fanotify") != std::string::npos)
                out += " " + pid + "(" + test::readFile(folder / "comm").substr(0, 15) + ")";
        }
    });
    out += "\nlocal sockets with a queue:\n";
    std::istringstream sockets(test::readFile("/proc/net/unix"));
    std::string line;
    std::getline(sockets, line);
    while (std::getline(sockets, line)) {
        // Num RefCount Protocol Flags Type St Inode Path: a reference count above 2 for an
        // unconnected socket means skbs hold it or it is in flight.
        std::istringstream fields(line);
        std::string num, refs;
        fields >> num >> refs;
        if (std::stoul(refs, nullptr, 16) > 3) out += line + "\n";
    }
    return out;
}

// Every process the kernel holds in fanotify (its name and each of its threads' stack), and
// this test's own threads: what a test that hangs was waiting for.
inline std::string heldProcesses() {
    std::string out = "processes held in fanotify:\n";
    forEachProcess([&](const std::string& pid, const fs::path& folder) {
        std::error_code taskError;
        for (const auto& t : fs::directory_iterator(folder / "task", taskError)) {
            const std::string stack = test::readFile(t.path() / "stack");
            if (stack.find("fanotify") == std::string::npos && stack.find("fsnotify") == std::string::npos) continue;
            out += pid + "/" + t.path().filename().string() + " " + test::readFile(folder / "cmdline").substr(0, 120) +
                   "\n" + stack;
        }
    });
    return out + "this test's threads:\n" + threadsOf(::getpid());
}

// Says, once, what a test still running after `after` waits for: a ceiling for a report, never
// a verdict (the test goes on, and the runner's own time-out ends it).
class HangReport {
public:
    explicit HangReport(std::chrono::seconds after)
        : thread_([this, after] {
              std::unique_lock hold(lock_);
              if (done_.wait_for(hold, after, [this] { return over_; })) return;
              std::cerr << "\n=== still running after " << after.count() << " s ===\n"
                        << heldProcesses() << fanotifyHolders() << std::endl;
          }) {}
    ~HangReport() {
        {
            std::lock_guard hold(lock_);
            over_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread thread_;
};

// A program with its standard output collected line by line.
class Program {
public:
    Program(std::vector<std::string> argv, const std::vector<std::string>& environment,
            const std::vector<int>& passed = {}, bool listenPid = false) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = test::spawnProcess(std::move(argv), environment, -1, out[1], passed, listenPid);
        ::close(out[1]);
        output_.start(out[0]);
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        output_.join();
    }
    pid_t pid() const { return pid_; }

    // The first line that starts with `prefix`, waited for.
    std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds limit = 20s) {
        return output_.waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, limit);
    }
    // The exit status, or nothing when the program has not ended in time.
    std::optional<int> wait(std::chrono::milliseconds limit = 20s) {
        if (status_) return status_;
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return std::nullopt;
        pollfd p{pidfd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
        ::close(pidfd);
        if (ready <= 0) return std::nullopt;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        output_.join();
        return status_;
    }
    void kill(int signal) { ::kill(pid_, signal); }
    // Every line so far.
    std::vector<std::string> lines() const { return output_.lines(); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    test::LineReader output_;
};

// The root program's starter where the program accepts one: a system program's place (a
// folder of its own under /usr/local/lib, root's), for the test's length.
class InstalledStarter {
public:
    InstalledStarter() {
        char pattern[] = "/usr/local/lib/quorrin-e2e-start-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
        path_ = folder_ + "/fr.quorrin.app.endpointsecurity-start";
        std::error_code ec;
        if (!fs::copy_file(QUORRIN_E2E_STARTER, path_, ec) || ::chmod(path_.c_str(), 0755) != 0) path_.clear();
    }
    ~InstalledStarter() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

// systemd's side of $NOTIFY_SOCKET: readiness, the status line, and the descriptors a
// service stores. A manager that keeps none closes what it is handed as soon as it comes,
// as systemd does for a unit with FileDescriptorStoreMax=0: nothing of the program outlives
// it, and no copy of a group waits in the socket's queue when the program is killed. One
// that keeps them keeps at most as many as the package's unit lets systemd keep, and, as
// systemd does, refuses (closes) one more, and keeps a descriptor handed again (the same
// open file) once.
class ServiceManagerStandIn {
public:
    enum class Store { keeps, keepsNothing };
    // FileDescriptorStoreMax= of the package's unit.
    static constexpr std::size_t kStoreMax = 16;
    explicit ServiceManagerStandIn(std::string path, Store store = Store::keeps)
        : path_(std::move(path)), keeps_(store == Store::keeps) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!keeps_ && bound_ && ::pipe2(stop_, O_CLOEXEC) == 0)
            drain_ = std::thread([this] {
                for (;;) {
                    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
                    if (fds[1].revents) return;
                    if (fds[0].revents) collect();
                }
            });
    }
    ~ServiceManagerStandIn() {
        if (drain_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            drain_.join();
        }
        for (int fd : stop_)
            if (fd >= 0) ::close(fd);
        release();
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    std::string environment() const { return "NOTIFY_SOCKET=" + path_; }

    // Takes every message sent so far.
    void collect() {
        std::lock_guard hold(lock_);
        for (;;) {
            char text[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
            iovec part{text, sizeof text};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
            if (n < 0) return;
            std::vector<int> fds;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    fds.push_back(fd);
                }
            }
            const std::string body(text, static_cast<std::size_t>(n));
            const std::string name = field(body, "FDNAME=");
            if (body.find("READY=1") != std::string::npos) ready_ = true;
            if (body.find("STATUS=") != std::string::npos) status_ = field(body, "STATUS=");
            if (keeps_ && body.find("FDSTORE=1") != std::string::npos) {
                for (int& fd : fds) {
                    const pid_t self = ::getpid();
                    const bool again = std::any_of(stored_.begin(), stored_.end(), [&](const Stored& s) {
                        return ::syscall(SYS_kcmp, self, self, KCMP_FILE, s.fd, fd) == 0;
                    });
                    if (again) continue;
                    if (stored_.size() >= kStoreMax) {
                        ++refused_;
                        continue;
                    }
                    stored_.push_back({name, fd});
                    mostStored_ = std::max(mostStored_, stored_.size());
                    fd = -1;
                }
            } else if (body.find("FDSTOREREMOVE=1") != std::string::npos) {
                std::erase_if(stored_, [&](const Stored& s) {
                    if (s.name != name) return false;
                    ::close(s.fd);
                    return true;
                });
            }
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        }
    }
    bool ready() const {
        std::lock_guard hold(lock_);
        return ready_;
    }
    // The last status line the service gave ("" before any).
    std::string status() const {
        std::lock_guard hold(lock_);
        return status_;
    }
    void clearReady() {
        std::lock_guard hold(lock_);
        ready_ = false;
    }
    std::size_t storedCount() const { return stored_.size(); }
    // The most descriptors the store held at once, and how many it refused, full.
    std::size_t mostStored() const { return mostStored_; }
    std::size_t refused() const { return refused_; }

    // The store closes every descriptor it holds, the last stored first, as systemd does
    // (the order the program relies on: a group's release waits for what the groups stored
    // after it hold).
    void release() {
        std::lock_guard hold(lock_);
        for (auto s = stored_.rbegin(); s != stored_.rend(); ++s) ::close(s->fd);
        stored_.clear();
    }
    bool stores(std::string_view prefix) const { return storedCount(prefix) > 0; }
    std::size_t storedCount(std::string_view prefix) const {
        return static_cast<std::size_t>(
            std::count_if(stored_.begin(), stored_.end(), [&](const Stored& s) { return s.name.starts_with(prefix); }));
    }

    // The program started again with what the store holds, as systemd starts it: forked,
    // told its pid, `command` executed straight (nothing else is executed meanwhile).
    // What the last instance sent before it ended is handled first, the groups it stored
    // included: systemd reads its notification socket ahead of a service's end, so a group
    // stored just before a kill is handed to the next start, never left behind unread.
    std::unique_ptr<Program> start(std::vector<std::string> command, std::vector<std::string> environment) {
        collect();
        std::vector<int> fds;
        std::string names;
        for (const auto& s : stored_) {
            fds.push_back(s.fd);
            names += (names.empty() ? "" : ":") + s.name;
        }
        environment.push_back(this->environment());
        environment.push_back("LISTEN_FDS=" + std::to_string(fds.size()));
        environment.push_back("LISTEN_FDNAMES=" + names);
        return std::make_unique<Program>(std::move(command), environment, fds, true);
    }

private:
    // The value of the message's line that starts with `name` ("" when none).
    static std::string field(const std::string& body, std::string_view name) {
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t end = std::min(body.find('\n', at), body.size());
            if (std::string_view(body).substr(at, end - at).starts_with(name))
                return body.substr(at + name.size(), end - at - name.size());
            at = end + 1;
        }
        return {};
    }
    struct Stored {
        std::string name;
        int fd;
    };
    std::string path_;
    bool keeps_ = true;
    std::string status_;
    int fd_ = -1;
    bool bound_ = false;
    bool ready_ = false;
    mutable std::mutex lock_;  // what the draining thread and the test both read
    int stop_[2] = {-1, -1};
    std::thread drain_;
    std::vector<Stored> stored_;
    std::size_t mostStored_ = 0;
    std::size_t refused_ = 0;
};

class ProtectionEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (the extension's event source is fanotify)";
        hangReport_ = std::make_unique<HangReport>(std::chrono::seconds(200));
        const auto a = es::LinuxBackend::probe();
        if (!a.usable() || !a.permissions || !a.connector)
            GTEST_SKIP() << "fanotify or the process connector is unavailable: " << a.reason;
        ASSERT_TRUE(fs::exists(kDaemon) && fs::exists(kExtension)) << kBundle;
        ASSERT_TRUE(fs::exists(kSetpriv));

        char pattern[] = "/tmp/quorrin-e2e-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        mountRoot();
        if (IsSkipped() || HasFatalFailure()) return;
        makeUser();

        home_ = root_ + "/home";
        // The user's settings and data folders where the programs keep them (XDG defaults).
        support_ = home_ + "/.config/quorrin";
        data_ = home_ + "/.local/share/quorrin";
        fs::create_directories(support_);
        fs::create_directories(data_);
        fs::create_directories(home_ + "/Secrets");
        fs::create_directories(home_ + "/Secrets2");
        secret_ = home_ + "/Secrets/doc.txt";
        std::ofstream(secret_) << "secret";
        std::ofstream(support_ + "/sensitive-zones.json")
            << R"([{"path": "~/Secrets", "label": "Secrets", "categoryRaw": "Identifiants", "monitoringRaw": "Bloquer"}])";
        writeSettings(R"({"enabled": true, "ask": false})");
        fs::create_directories(root_ + "/s/u");
        fs::create_directories(root_ + "/logs/user");
        fs::create_directories(root_ + "/logs/extension");
        for (const auto& owned : {home_, root_ + "/s/u", root_ + "/logs/user"}) giveToUser(owned);
        ::chmod((root_ + "/s/u").c_str(), 0700);

        // The AI tool: a harmless opener under the name of one the recognition rules know.
        fs::create_directories(root_ + "/bin");
        fs::copy_file(QUORRIN_E2E_OPEN, root_ + "/bin/claude");
        fs::copy_file(QUORRIN_E2E_OPEN, root_ + "/bin/opener");
        for (const auto* name : {"/bin/claude", "/bin/opener"}) ::chmod((root_ + name).c_str(), 0755);

        // The daemon trusts the app's stand-in, and the stand-in (in no bundle) the daemon,
        // through a record in a folder only root can change.
        fs::create_directories(root_ + "/trusted");
        std::ofstream record(root_ + "/trusted/e2e.plist");
        record << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Executables</key><array>";
        const std::pair<std::string, std::string_view> listed[] = {
            {QUORRIN_E2E_APP_CLIENT, XPCSecurity::appIdentifier},
            {QUORRIN_E2E_ASKER, XPCSecurity::appIdentifier},
            {kDaemon, XPCSecurity::daemonIdentifier}};
        for (const auto& [program, identifier] : listed) {
            const std::string path = fs::canonical(program).string();
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const auto hash = xpc::contentHash(fd);
            ::close(fd);
            ASSERT_TRUE(hash);
            record << "<dict><key>Path</key><string>" << path << "</string><key>Identifier</key><string>"
                   << identifier << "</string><key>TeamIdentifier</key><string>" << XPCSecurity::teamID
                   << "</string><key>SHA256</key><string>" << *hash << "</string></dict>";
        }
        record << "</array></dict></plist>";
    }

    // The test's own filesystem: a tmpfs, so that marking it reaches no other file.
    virtual void mountRoot() {
        ASSERT_EQ(::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755"), 0)
            << std::strerror(errno);
        mounted_ = true;
    }

    void TearDown() override {
        daemon_.reset();
        const pid_t extension = extension_ ? extension_->pid() : 0;
        extension_.reset();
        // Killed outright, the root program left its mount of the tools' control groups; its
        // next start would remove it, but none comes after the test.
        if (extension > 0) {
            const std::string point =
                std::string(CgroupToolGroups::mountFolder) + "/tool-groups-" + std::to_string(extension);
            ::umount2(point.c_str(), MNT_DETACH);
            ::rmdir(point.c_str());
        }
        manager_.reset();
        if (!user_.empty()) {
            Program remove({"/usr/sbin/userdel", user_}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
            remove.wait();
        }
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        if (!root_.empty()) ::rmdir(root_.c_str());
        hangReport_.reset();
    }

    void makeUser() {
        // A user id drawn far from the ones useradd hands out in order: a copy of these tests
        // run at the same time in a container of its own (its own /etc/passwd, the same
        // kernel) would otherwise get the same id, and its tools would count as this user's.
        // The name is drawn again too: one left by a run that was killed before its end (a
        // process of the same pid then) is taken.
        std::random_device random;
        std::optional<int> added;
        for (int attempt = 0; attempt < 8 && added != 0; ++attempt) {
            user_ = "qe2e" + std::to_string(::getpid() % 100000) + std::to_string(counter_++) +
                    (attempt == 0 ? "" : "r" + std::to_string(random() % 100000));
            const std::string uid = std::to_string(200000 + random() % 800000);
            Program add({"/usr/sbin/useradd", "-M", "-N", "-u", uid, "-d", root_ + "/home", "-s", "/usr/sbin/nologin",
                         user_},
                        {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
            added = add.wait();
        }
        ASSERT_EQ(added, 0) << "useradd " << user_;
        const passwd* pw = ::getpwnam(user_.c_str());
        ASSERT_TRUE(pw);
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }

    void giveToUser(const std::string& top) {
        ASSERT_EQ(::lchown(top.c_str(), uid_, gid_), 0);
        for (const auto& e : fs::recursive_directory_iterator(top)) ::lchown(e.path().c_str(), uid_, gid_);
    }

    void writeSettings(const std::string& json) { writeAsUser("protection.json", json); }
    void writeZones(const std::string& json) { writeAsUser("sensitive-zones.json", json); }
    // A settings file replaced whole, as the user's app does.
    void writeAsUser(const std::string& name, const std::string& json) {
        const std::string tmp = support_ + "/." + name + ".tmp";
        std::ofstream(tmp) << json;
        ::lchown(tmp.c_str(), uid_, gid_);
        fs::rename(tmp, support_ + "/" + name);
    }

    std::vector<std::string> userEnvironment() const {
        return {"HOME=" + home_, "USER=" + user_, "PATH=/usr/bin:/bin", "QUORRIN_XPC_USER_DIR=" + root_ + "/s/u",
                "QUORRIN_XPC_PRIVILEGED_DIR=" + root_ + "/s/p", "QUORRIN_LOG_DIR=" + root_ + "/logs/user",
                std::string(xpc::kTrustedIdentitiesVariable) + "=" + root_ + "/trusted"};
    }

    // A program run as the test user.
    std::unique_ptr<Program> asUser(std::vector<std::string> argv, std::vector<std::string> before = {}) {
        std::vector<std::string> full = std::move(before);
        for (std::string a : {std::string(kSetpriv), "--reuid=" + std::to_string(uid_),
                              "--regid=" + std::to_string(gid_), std::string("--clear-groups"), std::string("--")})
            full.push_back(std::move(a));
        full.insert(full.end(), argv.begin(), argv.end());
        return std::make_unique<Program>(full, userEnvironment());
    }

    std::string extensionLog() const {
        return test::readFile(root_ + "/logs/extension/fr.quorrin.app.endpointsecurity.log.jsonl");
    }
    // Whether one of the root program's fanotify groups holds a filesystem mark that ignores
    // something: the protected folders' accesses are then let go by the kernel (no AI tool
    // runs).
    bool quietNow() const { return quietNow(extension_->pid()); }
    static bool quietNow(pid_t program) {
        const std::string folder = "/proc/" + std::to_string(program) + "/fdinfo";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::ifstream info(entry.path());
            for (std::string line; std::getline(info, line);) {
                const auto at = line.find(" ignored_mask:");
                if (line.starts_with("fanotify sdev:") && at != std::string::npos &&
                    std::stoull(line.substr(at + 14), nullptr, 16) != 0)
                    return true;
            }
        }
        return false;
    }

    // The inodes whose reads one of the root program's fanotify groups holds (a pre-content
    // mark, as its /proc fdinfo shows): what the kernel holds for it, whatever it logs.
    std::set<ino_t> readsHeld() const {
        std::set<ino_t> held;
        const std::string folder = "/proc/" + std::to_string(extension_->pid()) + "/fdinfo";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::ifstream info(entry.path());
            for (std::string line; std::getline(info, line);) {
                const auto mask = line.find(" mask:");
                if (!line.starts_with("fanotify ino:") || mask == std::string::npos) continue;
                if (std::stoull(line.substr(mask + 6), nullptr, 16) & 0x00100000)  // FAN_PRE_ACCESS
                    held.insert(static_cast<ino_t>(std::stoull(line.substr(13), nullptr, 16)));
            }
        }
        return held;
    }
    // Every regular file below `folder` has its reads held by the root program: its walk
    // reached them all, and this kernel holds the reads of marked files.
    bool holdsReadsUnder(const std::string& folder, std::chrono::milliseconds limit = 20s) const {
        return eventually([&] { return allRegularFilesIn(folder, readsHeld()); }, limit);
    }

    // The inodes the root program keeps a link of (in the keep folder at the root of the
    // test's filesystem), as it does of each protected file it has walked to.
    std::set<ino_t> keptLinks() const {
        std::set<ino_t> kept;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ + "/.fr.quorrin.keep", ec)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0) kept.insert(st.st_ino);
        }
        return kept;
    }
    bool keptLinkOf(ino_t inode) const { return keptLinks().contains(inode); }
    // The root program has walked `folder`: it keeps a link of every regular file below it.
    bool walkedUnder(const std::string& folder, std::chrono::milliseconds limit = 20s) const {
        return eventually([&] { return allRegularFilesIn(folder, keptLinks()); }, limit);
    }
    // Every regular file below `folder` is one of `inodes`.
    static bool allRegularFilesIn(const std::string& folder, const std::set<ino_t>& inodes) {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && !inodes.contains(st.st_ino))
                return false;
        }
        return !ec;
    }

    // Everything the daemon logged, its earlier files too.
    std::string daemonLog() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ + "/logs/user", ec)) all += test::readFile(e.path().string());
        return all;
    }
    bool extensionLogged(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return eventually([&] { return extensionLog().find(text) != std::string::npos; }, limit);
    }
    // How many lines of a program's log carry every one of `fields` (the lines' stable
    // facts by name, LogFields), whatever their words.
    static std::size_t linesWith(std::string_view log, const LogFields& fields) {
        std::size_t n = 0;
        while (!log.empty()) {
            const auto end = std::min(log.find('\n'), log.size());
            if (auto entry = LogStore::parseLine(log.substr(0, end)); entry && entry->fields.holds(fields)) ++n;
            log.remove_prefix(std::min(end + 1, log.size()));
        }
        return n;
    }
    std::size_t extensionLines(const LogFields& fields) const { return linesWith(extensionLog(), fields); }
    // The root program logged a line with these fields.
    bool extensionSaid(const LogFields& fields, std::chrono::milliseconds limit = 20s) const {
        return eventually([&] { return extensionLines(fields) > 0; }, limit);
    }

    // The extension (root) and the user's daemon, until the user's rules are in place.
    // The root program's environment: its service folder, log and kept state in the test's
    // own folder, and only the test user's processes as AI tools: other jobs on the machine
    // may run AI tools meanwhile (as root, as other users), and the program would rightly
    // hold the protected folders for them, never quiet.
    std::vector<std::string> extensionEnvironment() const {
        return {"HOME=/root",
                "PATH=/usr/bin:/bin",
                "QUORRIN_XPC_PRIVILEGED_DIR=" + root_ + "/s/p",
                "QUORRIN_LOG_DIR=" + root_ + "/logs/extension",
                "QUORRIN_ES_STATE_DIR=" + root_ + "/state",
                "QUORRIN_ES_AUTH_DEADLINE=" + std::to_string(kAnswerTime),
                "QUORRIN_ES_TEST_USERS=" + std::to_string(uid_)};
    }

    // The root program told its service manager it is ready.
    static bool ready(ServiceManagerStandIn& manager, std::chrono::milliseconds limit = 20s) {
        return eventually(
            [&] {
                manager.collect();
                return manager.ready();
            },
            limit);
    }
    // The root program's status line says the test user's rules protect `folders` folders:
    // they are in force.
    bool protecting(ServiceManagerStandIn& manager, std::size_t folders, std::chrono::milliseconds limit = 30s) const {
        const std::string said = "utilisateur " + std::to_string(uid_) + " : " + std::to_string(folders) +
                                 " dossier(s) protégé(s)";
        return eventually(
            [&] {
                manager.collect();
                const std::string status = manager.status();
                constexpr std::string_view head = "mode Protection : ";
                if (!status.starts_with(head)) return false;
                for (std::size_t at = head.size(); at <= status.size();) {
                    const std::size_t end = std::min(status.find(" ; ", at), status.size());
                    if (status.compare(at, end - at, said) == 0) return true;
                    at = end + 3;
                }
                return false;
            },
            limit);
    }

    // The starter startPrograms runs the root program through; empty when it could not be
    // put in place.
    const std::string& starterPath() {
        if (!starter_) starter_.emplace();
        return starter_->path();
    }

    // The root program (`command` runs it) under `manager`, until it says it is ready.
    void startExtensionUnder(ServiceManagerStandIn& manager, std::vector<std::string> command = {kExtension}) {
        ASSERT_TRUE(manager.bound()) << std::strerror(errno);
        auto environment = extensionEnvironment();
        environment.push_back(manager.environment());
        extension_ = std::make_unique<Program>(std::move(command), environment);
        ASSERT_TRUE(ready(manager)) << extensionLog();
    }

    // Under a service manager that keeps none of its descriptors (`store`), the program says
    // when it is ready and what it protects, and nothing of it outlives it; under one that
    // keeps them, its groups wait for its next start, as the installed service's do, and it
    // is started through its starter, as that service is (startedAsInstalled_).
    void startPrograms(int folders = 1, ServiceManagerStandIn::Store store = ServiceManagerStandIn::Store::keepsNothing) {
        const bool throughStarter = startedAsInstalled_ || store == ServiceManagerStandIn::Store::keeps;
        ASSERT_FALSE(throughStarter && starterPath().empty()) << "the starter could not be put in place";
        // (Started again: the earlier manager's socket goes first.)
        manager_.reset();
        manager_ = std::make_unique<ServiceManagerStandIn>(root_ + "/manager", store);
        std::vector<std::string> command = extensionWrapper_;
        if (throughStarter) command.push_back(starterPath());
        command.push_back(kExtension);
        startExtensionUnder(*manager_, std::move(command));
        if (HasFatalFailure()) return;
        ASSERT_TRUE(extensionSaid({{"event", "event-source"}, {"source", "fanotify"}}, 5s)) << extensionLog();
        ASSERT_TRUE(extensionSaid({{"event", "test-scope"}, {"users", std::to_string(uid_)}}, 5s)) << extensionLog();
        daemon_ = asUser({kDaemon});
        ASSERT_TRUE(daemon_->line("[lifecycle] Entrée dans la boucle d'exécution.")) << "the daemon did not start";
        auto ping = asUser({QUORRIN_E2E_APP_CLIENT, "ping"});
        ASSERT_TRUE(ping->line("ping " + std::to_string(daemon_->pid()))) << "the daemon did not answer its ping";
        ASSERT_TRUE(protecting(*manager_, static_cast<std::size_t>(folders))) << manager_->status() << "\n"
                                                                               << extensionLog();
    }

    // Ask mode, with a second zone so that the extension says when the new rules are in.
    void switchToAskMode() {
        writeSettings(R"({"enabled": true, "ask": true, "paths": ["~/Secrets", "~/Secrets2"]})");
        ASSERT_TRUE(manager_) << "the programs were not started";
        ASSERT_TRUE(protecting(*manager_, 2)) << manager_->status() << "\n" << extensionLog();
    }

    // Opens the secret file as the user with `program`; its output line.
    std::unique_ptr<Program> openAsUser(const std::string& program, const std::string& file) {
        return asUser({root_ + "/bin/" + program, file});
    }

    // A shell line run by the AI tool: a shell under the name of one the recognition rules
    // know ("claude"), so the line and everything it starts belong to the tool's run.
    std::unique_ptr<Program> asTool(const std::string& line) {
        const std::string shell = root_ + "/tool/claude";
        if (!fs::exists(shell)) {
            fs::create_directories(root_ + "/tool");
            fs::copy_file("/bin/bash", shell);
            ::chmod(shell.c_str(), 0755);
        }
        // The shell stays the line's parent, as a tool's own process stays the parent of the
        // commands it runs (bash would otherwise run a lone command in its own place, and the
        // tool's program be gone before it is recognised on a busy machine); `exec` in the
        // line still replaces it.
        return asUser({shell, "-c", line + "\nexit $?"});
    }
    // The same under the real-time policy: no thread of the usual policy (the root program's
    // own among them) takes its CPU between two of its system calls, so that its steps follow
    // one another as on an idle machine however busy this one is. As a plain tool where the
    // policy cannot be had.
    std::unique_ptr<Program> asUnpreemptedTool(const std::string& line) {
        static const bool realTime = Program({kChrt, "-f", "1", "/bin/true"}, {}).wait() == 0;
        if (!realTime) return asTool(line);
        asTool("true")->wait();  // the tool's shell made
        return asUser({root_ + "/tool/claude", "-c", line + "\nexit $?"}, {kChrt, "-f", "1"});
    }

    std::string journal() const { return test::readFile(data_ + "/events.jsonl"); }
    // The journal's records, as the daemon's own reader reads them.
    std::vector<ActivityEventRecord> records() const {
        std::vector<ActivityEventRecord> out;
        std::istringstream in(journal());
        for (std::string line; std::getline(in, line);)
            if (auto r = ActivityEventRecord::fromJSONLine(line)) out.push_back(std::move(*r));
        return out;
    }
    // The words the app's screens make of a record, in French.
    static std::string words(const ActivityEventRecord& r) {
        if (!r.facts) return r.details.value_or("");
        return ActivityFactsText::details(*r.facts, r.appName, r.target, [](const std::string& key) { return key; });
    }
    // A refusal of an access to `target` journaled under the tool ("claude"), of that operation
    // and ended so when they are given.
    static bool isToolsRefusal(const ActivityEventRecord& r, std::string_view target,
                               std::optional<ActivityFacts::Operation> operation = std::nullopt,
                               std::optional<ActivityFacts::Outcome> outcome = std::nullopt) {
        if (!r.facts || r.facts->action != ActivityFacts::Action::access || !r.facts->refused()) return false;
        if (r.appName != "Claude Code" || r.target != target) return false;
        if (operation && !r.facts->has(*operation)) return false;
        return !outcome || r.facts->outcome == *outcome;
    }
    bool refusedForTheTool(std::string_view target, std::optional<ActivityFacts::Operation> operation = std::nullopt,
                           std::optional<ActivityFacts::Outcome> outcome = std::nullopt) const {
        for (const auto& r : records())
            if (isToolsRefusal(r, target, operation, outcome)) return true;
        return false;
    }
    // The journal's answered accesses of the protected zone's files under the tool that ended
    // for `reason` (the root program's reason name: "app-closed", "answered-once"…).
    std::size_t answeredForTheTool(std::string_view reason) const {
        std::size_t n = 0;
        for (const auto& r : records())
            if (r.target.starts_with("~/Secrets/") && r.appName == "Claude Code" && r.facts &&
                r.facts->action == ActivityFacts::Action::access && r.facts->reason == reason)
                ++n;
        return n;
    }
    // The journal's refusals of the protected zone's files under the tool.
    std::size_t refusedForTheTool() const {
        std::size_t n = 0;
        for (const auto& r : records())
            if (r.target.starts_with("~/Secrets/") && isToolsRefusal(r, r.target)) ++n;
        return n;
    }
    // A path of the home as the journal writes it ("~/…").
    std::string inHome(const std::string& path) const { return "~" + path.substr(home_.size()); }
    // A file of the zone no refusal has named yet (refusals of one file are journaled once a
    // minute).
    std::string freshSecret() {
        const std::string file = home_ + "/Secrets/key-" + std::to_string(counter_++) + ".txt";
        std::ofstream(file) << "key";
        ::lchown(file.c_str(), uid_, gid_);
        return file;
    }
    // The user's start of a program that reads the file its last argument names and says
    // "read ok" or "read error EPERM" (a fresh secret appended): the tool's run, the read
    // refused and journaled under the tool; or the user's own, the file read.
    void expectToolsRun(const std::string& what, std::vector<std::string> argv) {
        const std::string secret = freshSecret();
        argv.push_back(secret);
        auto started = asUser(argv);
        EXPECT_EQ(started->line("read ").value_or("(nothing) " + ::testing::PrintToString(started->lines())),
                  "read error EPERM")
            << what << "\n" << extensionLog();
        started->wait();
        EXPECT_TRUE(eventually([&] { return refusedForTheTool(inHome(secret)); }, 20s)) << what << "\n" << journal();
    }
    void expectOwnRun(const std::string& what, std::vector<std::string> argv) {
        argv.push_back(freshSecret());
        auto started = asUser(argv);
        EXPECT_EQ(started->line("read ").value_or("(nothing)"), "read ok") << what << "\n" << extensionLog();
        started->wait();
    }
    // A run of the tool that only waits, once it is known (its read of the zone refused).
    std::unique_ptr<Program> anotherRun() {
        const std::string file = freshSecret();
        auto other = asUser({root_ + "/bin/claude", "--steps", "read:" + file, "sleep:60000"});
        EXPECT_EQ(other->line("read:" + file + " ").value_or("(nothing)"), "read:" + file + " " + kRefused);
        EXPECT_TRUE(eventually([&] { return refusedForTheTool(inHome(file)); }, 20s)) << journal();
        return other;
    }
    // `start` twice: while no run exists (the accesses let go to the kernel), and beside
    // another run.
    void quietAndBesideARun(const std::function<void(const std::string& when)>& start) {
        ASSERT_TRUE(eventually([&] { return quietNow(); }, 30s)) << extensionLog();
        start("while quiet");
        auto other = anotherRun();
        start("beside another run");
    }

    // Two files of the user in the protected zone: harmless.txt and secret.txt, each holding
    // its name's word.
    std::pair<std::string, std::string> harmlessAndSecret() {
        const std::string harmless = home_ + "/Secrets/harmless.txt";
        const std::string secret = home_ + "/Secrets/secret.txt";
        for (const auto& [file, text] : {std::pair{harmless, "harmless"}, std::pair{secret, "secret"}}) {
            std::ofstream(file) << text;
            ::lchown(file.c_str(), uid_, gid_);
        }
        return {harmless, secret};
    }
    std::size_t blockedRecords() const {
        std::size_t n = 0;
        for (const auto& r : records())
            if (r.facts && r.facts->action == ActivityFacts::Action::access && r.facts->refused() &&
                r.severityRaw == "critical")
                ++n;
        return n;
    }

    // With a poll of the app waiting, the AI tool's open is held and a question reaches the
    // app. The poll may reach the extension after the open: the open is then refused at once
    // ("personne pour répondre") and tried again.
    struct Asked {
        std::unique_ptr<Program> app, open;
        std::string question;
    };
    Asked askWhileOpening(const std::vector<std::string>& answer) {
        Asked a;
        std::vector<std::string> argv = {QUORRIN_E2E_APP_CLIENT, "question", "60"};
        argv.insert(argv.end(), answer.begin(), answer.end());
        a.app = asUser(argv);
        EXPECT_TRUE(a.app->line("polling"));
        for (int attempt = 0; attempt < 20 && a.question.empty(); ++attempt) {
            a.open = openAsUser("claude", secret_);
            // Whichever comes first: the question, or the open's refusal.
            for (auto end = Clock::now() + 10s; Clock::now() < end;) {
                if (auto q = a.app->line("question ", 100ms)) {
                    a.question = *q;
                    break;
                }
                if (auto status = a.open->wait(0ms)) {
                    EXPECT_EQ(*status, 1) << "refused while nobody was asked yet";
                    break;
                }
            }
        }
        EXPECT_FALSE(a.question.empty()) << extensionLog();
        return a;
    }

    static inline int counter_ = 0;
    std::string root_, home_, support_, data_, secret_, user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool mounted_ = false;
    // Whether startPrograms starts the root program through its starter, as the installed
    // service is: every execution is then held, runs or not, so that a short command of the
    // user's that ends before its start is read is still known by what it executed. For the
    // tests that judge such commands.
    bool startedAsInstalled_ = false;
    std::optional<InstalledStarter> starter_;        // startPrograms' own, put in place when first needed
    std::unique_ptr<ServiceManagerStandIn> manager_;  // startPrograms' own
    std::unique_ptr<Program> extension_, daemon_;
    // What startPrograms runs the root program through (a namespace of its own…), if anything.
    std::vector<std::string> extensionWrapper_;
    std::unique_ptr<HangReport> hangReport_;
};

}  // namespace quorrin::e2e
