#pragma once
// Kernel-kept membership of AI tools' runs: one control group per run, in a cgroup
// hierarchy of this program's own ("name=fr.quorrin.tools", a named v1 hierarchy with no
// controller). A process is put in its run's group once; every process it starts is born in
// that same group whoever the kernel names as its parent, and an ordinary user cannot move a
// process out (the hierarchy's files are root's). Being its own hierarchy, it leaves the
// system's cgroup tree (systemd's) as it is: a tool's processes stay in the user's slice,
// under its limits and its clean-up. Groups are named after the run root's pid and pid
// version only. The live implementation writes the cgroup file system; InMemoryToolGroups
// is the tests'.
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorrin {

// A run, by its root process's id and pid version.
struct ToolRunId {
    std::int32_t pid = 0;
    std::uint64_t version = 0;
    auto operator<=>(const ToolRunId&) const = default;
    bool operator==(const ToolRunId&) const = default;
};

class ToolGroups {
public:
    virtual ~ToolGroups() = default;
    // Moves `process` (all its threads) into the run's group, made when needed. False
    // when it could not (the process is gone, say).
    virtual bool join(ToolRunId run, pid_t process) = 0;
    // The run whose group `process` is in, or nothing (in no run's group, or gone).
    virtual std::optional<ToolRunId> runOf(pid_t process) const = 0;
    // Removes the run's group: true once it is gone, false while processes remain in it.
    virtual bool remove(ToolRunId run) = 0;
    // The runs whose groups exist (left by an earlier start, say).
    virtual std::vector<ToolRunId> runs() const = 0;
    // This program stops: the empty groups go, and what it mounted to reach the others.
    // Groups that still hold processes stay, so that a program started again (a restart, an
    // upgrade) finds its runs' processes where they were.
    virtual void release() {}

    // The groups of this machine's hierarchy of Quorrin's own, mounted for this program
    // when it is not yet, or why they cannot be used. The hierarchy is one however many
    // programs mount it: `instance` names this program's folder in it (its groups alone are
    // its runs; empty: the hierarchy's root, the installed service's).
    static std::expected<std::shared_ptr<ToolGroups>, std::string> live(const std::string& instance = {});
    // The instance of a root program that keeps its state in `stateFolder`: its own folder
    // name, the same at each start (empty for an empty folder: the installed service).
    static std::string instanceOf(const std::string& stateFolder);
    // Every group emptied (its processes back at the hierarchy's root) and removed: what
    // the package's removal asks for. The number of groups left, or why it could not look.
    static std::expected<std::size_t, std::string> removeAll();
};

// The groups at the root of a mounted hierarchy named `hierarchyName`, which
// /proc/<pid>/cgroup names as `cgroupPath` ("" at the hierarchy's root).
class CgroupToolGroups final : public ToolGroups {
public:
    static constexpr const char* hierarchyName = "fr.quorrin.tools";
    // Where this program mounts the hierarchy (a folder of its own per process, root's, in this root-only folder).
    static constexpr const char* mountFolder = "/run/quorrin";

    // Checks that only root may write the hierarchy's process lists. `mounted` is unmounted
    // (and removed) by `release`.
    static std::expected<std::shared_ptr<CgroupToolGroups>, std::string> open(const std::string& hierarchy,
                                                                              const std::string& hierarchyRoot,
                                                                              std::string procRoot = "/proc",
                                                                              std::string mounted = {});
    ~CgroupToolGroups() override;
    bool join(ToolRunId run, pid_t process) override;
    std::optional<ToolRunId> runOf(pid_t process) const override;
    bool remove(ToolRunId run) override;
    std::vector<ToolRunId> runs() const override;
    void release() override;

    const std::string& folder() const { return folder_; }

    // The mount of the hierarchy in a mountinfo text: its mount point and the path of its
    // root in the hierarchy.
    struct Mount {
        std::string point, root;
        bool operator==(const Mount&) const = default;
    };
    static std::optional<Mount> findHierarchy(const std::string& mountinfo);
    // The run of a group name ("run-<pid>-<version>").
    static std::optional<ToolRunId> parseGroupName(const std::string& name);
    // Whether a folder of the hierarchy's root is an instance's ("instance-<hex>").
    static bool isInstanceName(const std::string& name);
    static std::string groupName(ToolRunId run);
    // The run named by the hierarchy's line of a /proc/<pid>/cgroup text, when it is a
    // group under `cgroupPath`.
    static std::optional<ToolRunId> parseMembership(const std::string& cgroupText, const std::string& cgroupPath);

private:
    CgroupToolGroups(std::string folder, std::string cgroupPath, std::string procRoot, std::string mounted)
        : folder_(std::move(folder)),
          cgroupPath_(std::move(cgroupPath)),
          procRoot_(std::move(procRoot)),
          mounted_(std::move(mounted)) {}
    std::string folder_, cgroupPath_, procRoot_, mounted_;
    std::mutex releaseLock_;
};

// Membership kept in memory: a joined process's later children are added with `inherit`,
// an exit with `leave`.
class InMemoryToolGroups final : public ToolGroups {
public:
    bool join(ToolRunId run, pid_t process) override;
    std::optional<ToolRunId> runOf(pid_t process) const override;
    bool remove(ToolRunId run) override;
    std::vector<ToolRunId> runs() const override;

    void inherit(pid_t parent, pid_t child);
    void leave(pid_t process);
    // Whether the run's group exists.
    bool exists(ToolRunId run) const;
    std::size_t joinCount() const;
    std::size_t lookupCount() const;

private:
    mutable std::mutex lock_;
    std::map<pid_t, ToolRunId> member_;
    std::map<ToolRunId, int> groups_;
    std::size_t joins_ = 0;
    mutable std::size_t lookups_ = 0;
};

}  // namespace quorrin
