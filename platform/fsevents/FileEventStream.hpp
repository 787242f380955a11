#pragma once
// File-event streams in place of FSEvents, over inotify.
//
// A stream watches a list of paths recursively: every folder below a watched path gets its
// own watch, and sub-folders that appear later are added as they appear (their contents at
// that moment are reported as created, so a file written right after its folder is not
// missed). A watched path that does not exist yet is followed from its nearest existing
// ancestor and watched as soon as it appears; a watched folder that disappears is followed
// the same way again. Changes are coalesced per path and delivered in batches, at most one
// batch per `latency`, on the queue given to the stream. When the kernel queue overflows, a
// batch reports each watched path with `mustScanSubDirs | kernelDropped`, so the receiver
// knows it lost changes instead of losing them silently.
//
// inotify does not say who made a change: a stream created with CreateFlag::ignoreSelf leaves
// out only the files this process declared as its own (ignoreOwnWrites), such as its
// journal and its log, so that watching a folder that holds them does not feed on itself.
// Not supported: event identifiers and replay from an earlier event.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Clock.hpp"

namespace quorrin::fsevents {

// Event flag bits, with the values the receivers test.
namespace EventFlag {
inline constexpr std::uint32_t none = 0x0;
inline constexpr std::uint32_t mustScanSubDirs = 0x1;
inline constexpr std::uint32_t userDropped = 0x2;
inline constexpr std::uint32_t kernelDropped = 0x4;
inline constexpr std::uint32_t rootChanged = 0x20;
inline constexpr std::uint32_t itemCreated = 0x100;
inline constexpr std::uint32_t itemRemoved = 0x200;
inline constexpr std::uint32_t itemInodeMetaMod = 0x400;
inline constexpr std::uint32_t itemRenamed = 0x800;
inline constexpr std::uint32_t itemModified = 0x1000;
inline constexpr std::uint32_t itemIsFile = 0x10000;
inline constexpr std::uint32_t itemIsDir = 0x20000;
inline constexpr std::uint32_t itemIsSymlink = 0x40000;
}  // namespace EventFlag

// Stream creation flags.
namespace CreateFlag {
inline constexpr std::uint32_t useCFTypes = 1;
inline constexpr std::uint32_t noDefer = 2;
inline constexpr std::uint32_t ignoreSelf = 8;
inline constexpr std::uint32_t fileEvents = 16;
}  // namespace CreateFlag

// Declares a file this process writes itself (and the temporary files "<path>.tmp-…" it
// replaces it with); streams with CreateFlag::ignoreSelf do not report its changes.
void ignoreOwnWrites(const std::string& path);
bool isOwnWrite(std::string_view path);

// How much a stream may watch. inotify needs one watch per folder, from a budget the whole
// user shares: a folder below which the watching would take that budget is watched without
// its sub-folders, and each watched path gets at most an equal share of `maxWatches`, so one
// broad path cannot starve the others. Refusals are logged once per path.
struct WatchLimits {
    // 0: no cap.
    std::size_t maxWatches = 0;
    // Paths watched without their sub-folders (their own entries are still reported).
    std::function<bool(const std::string& path)> shallow;
};

class FileEventStream {
public:
    // One batch: paths and their flags, index for index, in order of first appearance.
    using Callback = std::function<void(const std::vector<std::string>& paths,
                                        const std::vector<std::uint32_t>& flags)>;

    // Nothing when `paths` is empty, `queue` is absent or inotify cannot be set up.
    // `latency` in seconds; `createFlags` from CreateFlag (noDefer delivers the first change
    // after a quiet `latency` at once).
    static std::shared_ptr<FileEventStream> create(std::vector<std::string> paths, double latency,
                                                   std::uint32_t createFlags,
                                                   std::shared_ptr<Scheduler> queue, Callback callback,
                                                   WatchLimits limits = {});

    virtual ~FileEventStream() = default;
    // Starts watching from now; false when it was already started or stopped.
    virtual bool start() = 0;
    // Stops watching and waits for the watching thread. Batches already queued but not yet
    // run are dropped, so once stop() has returned on the stream's queue, the callback does
    // not run again. A stopped stream cannot be started again.
    virtual void stop() = 0;
    virtual const std::vector<std::string>& paths() const = 0;
    // Watches currently held (tests and diagnostics).
    virtual std::size_t watchCount() const = 0;
    // Handles a kernel queue overflow as if inotify had reported one (tests).
    virtual void simulateOverflow() = 0;
};

}  // namespace quorrin::fsevents
