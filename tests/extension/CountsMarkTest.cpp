// The mark that the counts were not written: left by a start, grown with the refusals held,
// taken away by an orderly end; found at the next start, it says what the last one lost.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ExtensionHarness.hpp"
#include "extension/Service/CountsMark.hpp"

namespace quorrin::test {
namespace {

namespace fs = std::filesystem;

TEST(CountsMarkTest, AStartSaysWhatAnEndWithoutCountsLost) {
    TempFolder state;
    const std::string file = state.path() + "/" + CountsMark::fileName;
    {
        CountsMark first(state.path());
        EXPECT_EQ(first.begin(100), std::nullopt);  // nothing before it
        first.holding(3);
        first.holding(2);  // fewer: not what is held
        first.written(160);
        first.holding(5);
    }  // killed: no end
    {
        CountsMark second(state.path());
        EXPECT_EQ(second.begin(200), (CountsMark::Lost{160, 5}));
        second.end();  // an orderly end
        EXPECT_FALSE(fs::exists(file));
    }
    CountsMark third(state.path());
    EXPECT_EQ(third.begin(300), std::nullopt);

    // What is no mark of its own says nothing: a line that does not read whole, a link.
    for (const char* text : {"", "160 5", "160 x\n", "-1 5\n", "nan 5\n", "160 5 6\n"}) {
        std::ofstream(file, std::ios::trunc) << text;
        EXPECT_EQ(CountsMark(state.path()).begin(400), std::nullopt) << text;
    }
    std::ofstream(state.path() + "/planted") << "160 5\n";
    fs::remove(file);
    fs::create_symlink(state.path() + "/planted", file);
    EXPECT_EQ(CountsMark(state.path()).begin(500), std::nullopt);
    // Without a folder nothing is kept.
    CountsMark none;
    EXPECT_EQ(none.begin(1), std::nullopt);
    none.end();
}

}  // namespace
}  // namespace quorrin::test
