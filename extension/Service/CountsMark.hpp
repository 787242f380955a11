#pragma once
// Whether this program's counts were written: how many lines of a kind its log folded, and
// its answers by reason, which it writes once a minute and at an orderly end. A mark in the
// program's state folder (root's) says, from the start to that end, since when counts are
// held unwritten and how many refusals they hold so far (rewritten when that grows, a few
// seconds apart). Found at the next start, the previous instance ended without writing them
// (killed outright, say): the start says what was lost, since when.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quorrin {

class CountsMark {
public:
    static constexpr const char* fileName = "counts-unwritten";

    // `folder` empty: nothing is kept (tests that do not ask for it).
    explicit CountsMark(std::string folder = {}) : path_(folder.empty() ? std::string() : folder + "/" + fileName) {}

    struct Lost {
        double since = 0;           // seconds since 1970: the last counts the instance wrote
        std::uint64_t refused = 0;  // at least this many refusals since, unwritten
        bool operator==(const Lost&) const = default;
    };
    // At a start: what the previous instance left unwritten, when it left its mark; then
    // this instance's mark, as of `now`. A mark that is not this program's own (root's, no
    // link, one line of two numbers) says nothing.
    std::optional<Lost> begin(double now);
    // The counts were written at `now`: none held.
    void written(double now);
    // `refused` refusals held unwritten since the last counts (rewritten only when it grew).
    void holding(std::uint64_t refused);
    // The counts are written and the program ends: the mark goes.
    void end();

    // The mark's text, and its reading (nothing when it does not read whole).
    static std::string text(const Lost& lost);
    static std::optional<Lost> parse(const std::string& text);

private:
    void writeLocked();
    std::mutex lock_;
    std::string path_;
    Lost now_{};
};

}  // namespace quorrin
