/*
 * Makes real changes in a folder of its own for each test and checks what the stream reports about
 * them. The stream delivers batches of paths and flags through a serial queue to a Collector,
 * which merges them per path under a lock while the test thread waits on its condition variable.
 * Since a missing event cannot be waited for, the tests make a later change that must be reported,
 * wait for that one, and then check that the other path has no flags.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/core/SerialQueue.hpp"
#include "platform/fsevents/FileEventStream.hpp"

namespace quorrin::fsevents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the batches of one stream; waits (with a generous time-out) for conditions.
class Collector {
public:
    // The returned function holds a pointer to this collector, so the collector has to outlive the
    // delivery of batches. The two vectors run in parallel: flags[i] belongs to paths[i].
    FileEventStream::Callback callback() {
        return [this](const std::vector<std::string>& paths, const std::vector<std::uint32_t>& flags) {
            std::lock_guard g(lock_);
            batches_.emplace_back();
            for (std::size_t i = 0; i < paths.size(); ++i) {
                batches_.back().push_back({paths[i], flags[i]});
                // Bits add up over all batches and are not cleared, so a wait can be met by an
                // event that came earlier. A test that needs a fresh event must use a fresh path.
                seen_[paths[i]] |= flags[i];
            }
            cv_.notify_all();
        };
    }
    // Waits until `path` was reported with every bit of `flags`.
    bool waitFor(const std::string& path, std::uint32_t flags, std::chrono::seconds timeout = 10s) {
        std::unique_lock g(lock_);
        // The condition is tested before sleeping too, so an event that arrived before the call is
        // not missed.
        return cv_.wait_for(g, timeout, [&] {
            auto it = seen_.find(path);
            return it != seen_.end() && (it->second & flags) == flags;
        });
    }
    // Does not wait, and gives 0 for a path not reported so far. A check for 0 means something
    // once a later event has been seen.
    std::uint32_t flagsOf(const std::string& path) {
        std::lock_guard g(lock_);
        auto it = seen_.find(path);
        return it == seen_.end() ? 0 : it->second;
    }
    std::size_t batchCount() {
        std::lock_guard g(lock_);
        return batches_.size();
    }
    // Returns a copy, so the caller can loop over it without the lock while new batches arrive.
    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> batches() {
        std::lock_guard g(lock_);
        return batches_;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::vector<std::pair<std::string, std::uint32_t>>> batches_;
    std::map<std::string, std::uint32_t> seen_;
};

class FileEventStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and neighbouring tests out of each
        // other's folders.
        root_ = fs::temp_directory_path() / ("fsevents-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Stopped before the folder goes, so the clean-up is not reported, and while the collector
        // still exists. The pointer is null if a test ended before making a stream.
        if (stream_) stream_->stop();
        fs::remove_all(root_);
    }
    // Changes made before this call are the starting state; changes made after it are what the
    // stream should report.
    void startOn(std::vector<std::string> paths, double latency = 0.05, WatchLimits limits = {}) {
        stream_ = FileEventStream::create(std::move(paths), latency, CreateFlag::noDefer | CreateFlag::fileEvents,
                                          queue_, collector_.callback(), std::move(limits));
        ASSERT_TRUE(stream_);
        ASSERT_TRUE(stream_->start());
    }
    static void write(const fs::path& p, const std::string& text) {
        // Append mode creates a missing file and extends an existing one, so the same helper
        // produces both creations and modifications. The file is closed when the statement ends.
        std::ofstream(p, std::ios::app) << text;
    }

    fs::path root_;
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("test.fsevents");
    Collector collector_;
    std::shared_ptr<FileEventStream> stream_;
};

TEST_F(FileEventStreamTest, ReportsItemChangesWithTheirFlagsAndWatchesNewSubfolders) {
    fs::create_directories(root_ / "zone" / "old");
    write(root_ / "zone" / "old" / "a.txt", "x");
    startOn({(root_ / "zone").string()});

    write(root_ / "zone" / "old" / "a.txt", "more");
    std::string a = (root_ / "zone" / "old" / "a.txt").string();
    EXPECT_TRUE(collector_.waitFor(a, EventFlag::itemModified | EventFlag::itemIsFile));

    // A folder made after the start, and a file written in it at once.
    fs::create_directories(root_ / "zone" / "new" / "deep");
    // The file may be written before the stream has a watch on "deep", so the stream also has to
    // report what it finds in a folder it has just discovered.
    write(root_ / "zone" / "new" / "deep" / "b.txt", "x");
    std::string b = (root_ / "zone" / "new" / "deep" / "b.txt").string();
    EXPECT_TRUE(collector_.waitFor((root_ / "zone" / "new").string(), EventFlag::itemCreated | EventFlag::itemIsDir));
    EXPECT_TRUE(collector_.waitFor(b, EventFlag::itemCreated | EventFlag::itemIsFile));
    write(root_ / "zone" / "new" / "deep" / "b.txt", "again");
    EXPECT_TRUE(collector_.waitFor(b, EventFlag::itemModified));

    fs::rename(root_ / "zone" / "old" / "a.txt", root_ / "zone" / "old" / "c.txt");
    // A rename inside the watched folder is reported on both names, the old one here and the new
    // one next.
    EXPECT_TRUE(collector_.waitFor(a, EventFlag::itemRenamed));
    EXPECT_TRUE(collector_.waitFor((root_ / "zone" / "old" / "c.txt").string(), EventFlag::itemRenamed));

    fs::remove(root_ / "zone" / "old" / "c.txt");
    EXPECT_TRUE(collector_.waitFor((root_ / "zone" / "old" / "c.txt").string(), EventFlag::itemRemoved));

    // Outside the watched folder: nothing.
    write(root_ / "outside.txt", "x");
    // Written after outside.txt; once this marker is reported, the check for silence on the other
    // file has meaning.
    write(root_ / "zone" / "old" / "marker", "x");
    EXPECT_TRUE(collector_.waitFor((root_ / "zone" / "old" / "marker").string(), EventFlag::itemCreated));
    EXPECT_EQ(collector_.flagsOf((root_ / "outside.txt").string()), 0u);
}

TEST_F(FileEventStreamTest, ABroadPathIsWatchedShallowAndOnePathCannotTakeTheWholeBudget) {
    // "big" holds 40 folders, "small" 3; a budget of 20 watches is shared by three paths.
    for (int i = 0; i < 40; ++i) fs::create_directories(root_ / "big" / ("d" + std::to_string(i)) / "sub");
    for (int i = 0; i < 3; ++i) fs::create_directories(root_ / "small" / ("d" + std::to_string(i)));
    fs::create_directories(root_ / "broad" / "inner");
    const std::string broad = (root_ / "broad").string();
    // 20 watches over three paths give 20 / 3 = 6 each. "big" would need 81 (itself, 40 folders
    // and their 40 "sub") and stops at 6, "small" needs 4, and the broad path takes 1.
    startOn({(root_ / "big").string(), (root_ / "small").string(), broad}, 0.05,
            WatchLimits{20, [broad](const std::string& p) { return p == broad; }});
    // big: its share (6); small: all 4 folders; broad: itself only.
    EXPECT_EQ(stream_->watchCount(), 6u + 4u + 1u);
    // Lies in a sub-folder of "small", which "big" would have left without a watch had it used up
    // the budget.
    write(root_ / "small" / "d2" / "f.txt", "x");
    EXPECT_TRUE(collector_.waitFor((root_ / "small" / "d2" / "f.txt").string(), EventFlag::itemCreated));
    // The broad path's own entries are seen, not those of its sub-folders.
    write(root_ / "broad" / "inner" / "deep.txt", "x");
    // A new folder under the broad path must not get a watch either; the final count of 11 checks
    // that.
    fs::create_directories(root_ / "broad" / "later");
    write(root_ / "broad" / "top.txt", "x");
    EXPECT_TRUE(collector_.waitFor((root_ / "broad" / "top.txt").string(), EventFlag::itemCreated));
    EXPECT_EQ(collector_.flagsOf((root_ / "broad" / "inner" / "deep.txt").string()), 0u);
    EXPECT_EQ(stream_->watchCount(), 11u);
}

TEST_F(FileEventStreamTest, FollowsAZoneThatDoesNotExistYetFromItsNearestAncestor) {
    // Not even "a" exists, so the nearest ancestor to follow is the test's root folder.
    std::string zone = (root_ / "a" / "b" / "zone").string();
    startOn({zone});

    fs::create_directories(root_ / "a" / "unrelated");
    fs::create_directories(zone);
    write(fs::path(zone) / "f.txt", "x");
    EXPECT_TRUE(collector_.waitFor(zone + "/f.txt", EventFlag::itemCreated));
    // Events in the ancestors help to find the zone but are not passed on: "unrelated" lies beside
    // the path to it.
    EXPECT_EQ(collector_.flagsOf((root_ / "a" / "unrelated").string()), 0u);

    // Removed and made again: followed again.
    fs::remove_all(root_ / "a");
    // Removing an ancestor counts as removal of the zone. Waiting here makes sure the stream has
    // read it before the zone is made again.
    EXPECT_TRUE(collector_.waitFor(zone, EventFlag::itemRemoved));
    fs::create_directories(zone);
    write(fs::path(zone) / "g.txt", "x");
    EXPECT_TRUE(collector_.waitFor(zone + "/g.txt", EventFlag::itemCreated));

    // Removed and made again, written in, before the stream has read the removal: the
    // new folder's files are new whichever of its events the stream reads first.
    for (int i = 0; i < 30; ++i) {
        fs::remove_all(root_ / "a");
        fs::create_directories(zone);
        // A new name for each round, because the collector keeps old flags and would accept a
        // repeated name at once.
        const std::string file = zone + "/again-" + std::to_string(i);
        write(file, "x");
        ASSERT_TRUE(collector_.waitFor(file, EventFlag::itemCreated)) << file;
    }
}

TEST_F(FileEventStreamTest, CoalescesChangesOfOnePathWithinTheLatency) {
    fs::create_directories(root_ / "zone");
    startOn({(root_ / "zone").string()}, /*latency=*/0.5);
    std::string f = (root_ / "zone" / "f.txt").string();
    // Fifty separate writes, meant to fall within the longer latency chosen above.
    for (int i = 0; i < 50; ++i) write(f, "x");
    write(root_ / "zone" / "last", "x");
    ASSERT_TRUE(collector_.waitFor((root_ / "zone" / "last").string(), EventFlag::itemCreated));
    std::size_t entriesForF = 0;
    for (const auto& batch : collector_.batches())
        for (const auto& [path, flags] : batch) entriesForF += path == f;
    // Two are allowed because the writes may straddle the end of one batch.
    EXPECT_LE(entriesForF, 2u);  // one per batch at most, never one per write
    // Merging must keep every kind of change: the creation and the later writes both show in the
    // flags.
    EXPECT_EQ(collector_.flagsOf(f) & (EventFlag::itemCreated | EventFlag::itemModified),
              EventFlag::itemCreated | EventFlag::itemModified);
}

TEST_F(FileEventStreamTest, OverflowBecomesAMustRescanEvent) {
    fs::create_directories(root_ / "zone");
    startOn({(root_ / "zone").string()});
    auto before = stream_->watchCount();
    stream_->simulateOverflow();
    // After an overflow the lost items are unknown, so the event names the watched folder itself
    // and asks for a new scan.
    EXPECT_TRUE(collector_.waitFor((root_ / "zone").string(), EventFlag::mustScanSubDirs | EventFlag::kernelDropped));
    // Recovery must neither lose watches nor add duplicates.
    EXPECT_EQ(stream_->watchCount(), before);
}

TEST_F(FileEventStreamTest, IgnoreSelfLeavesOutTheFilesThisProcessDeclaredItsOwn) {
    fs::create_directories(root_ / "zone");
    std::string own = (root_ / "zone" / "events.jsonl").string();
    // Declared before the stream is made and before the first write to the file.
    ignoreOwnWrites(own);
    // Made directly, because startOn passes fixed flags without ignoreSelf.
    stream_ = FileEventStream::create({(root_ / "zone").string()}, 0.05, CreateFlag::ignoreSelf, queue_,
                                      collector_.callback());
    ASSERT_TRUE(stream_ && stream_->start());
    write(own, "x");
    // A sibling with a ".tmp-" suffix counts as the declared file, though just the plain name was
    // given.
    write(own + ".tmp-1-0", "x");
    write(root_ / "zone" / "other", "x");
    // This process wrote "other" too, yet it is reported: what counts is the declared path, not
    // the writer.
    ASSERT_TRUE(collector_.waitFor((root_ / "zone" / "other").string(), EventFlag::itemCreated));
    EXPECT_EQ(collector_.flagsOf(own), 0u);
    EXPECT_EQ(collector_.flagsOf(own + ".tmp-1-0"), 0u);
}

TEST_F(FileEventStreamTest, NoCallbackAfterStopAndNothingWithoutPaths) {
    // An empty list of paths gives a null stream.
    EXPECT_FALSE(FileEventStream::create({}, 1.0, 0, queue_, collector_.callback()));
    fs::create_directories(root_ / "zone");
    startOn({(root_ / "zone").string()});
    // TearDown stops the stream once more, so stop() has to bear being called twice.
    stream_->stop();
    write(root_ / "zone" / "f", "x");
    // The watching thread is gone once stop() returns; batches queued before are dropped.
    queue_->sync([] {});
    EXPECT_EQ(collector_.batchCount(), 0u);
    // A stopped stream cannot be started again; a new one has to be created.
    EXPECT_FALSE(stream_->start());
}

}  // namespace
}  // namespace quorrin::fsevents
