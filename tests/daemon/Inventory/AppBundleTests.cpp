/*
 * Checks that an app bundle is opened from its Info.plist, in XML or binary form, and that
 * dangerous files are turned away before the property-list parser sees them. Small fixtures cover
 * the normal reads and the refusals for missing or unusable data. For the rest, chainedArrays()
 * assembles binary lists byte by byte with put(), so that depth and sharing can be set freely. The
 * same bytes go through AppBundle::open() as files and straight into PlistGuard, which shows both
 * what is refused and what still passes.
 */
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>

#include "daemon/Inventory/AppBundle.hpp"
#include "platform/core/PlistGuard.hpp"
#include "tests/daemon/Inventory/InventoryFixtures.hpp"

namespace quorrin {
namespace {

using testing::TestTree;

// Appends the low `width` bytes of v, highest first, as the binary format wants: 0x0102 with width
// 4 gives 00 00 01 02.
void put(std::string& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A binary property list of `count` arrays; array i holds `fanOut` references to i + 1.
std::string chainedArrays(std::uint32_t count, int fanOut) {
    std::string body = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(body.size()));
        if (i + 1 == count) {
            // The last array is empty, which ends the chain: 0xA0 marks an array and its low four
            // bits hold the length.
            body += static_cast<char>(0xA0);
            continue;
        }
        // The length has to fit in the low four bits, and 15 there means that a separate length
        // follows, so fanOut must stay below 15.
        body += static_cast<char>(0xA0 | fanOut);
        for (int k = 0; k < fanOut; ++k) put(body, i + 1, 4);
    }
    // Taken before the offsets are appended, because the trailer has to name the place where the
    // offset table starts.
    std::uint64_t table = body.size();
    for (auto o : offsets) put(body, o, 4);
    // The trailer is 32 bytes: 6 left at zero, the offset size and the reference size (4 each,
    // matching the put() calls above), then the object count, the top object and the table's
    // position.
    body += std::string(6, '\0');
    body += static_cast<char>(4);
    body += static_cast<char>(4);
    put(body, count, 8);
    put(body, 0, 8);
    put(body, table, 8);
    return body;
}

TEST(AppBundle, ReadsXMLAndBinaryInformation) {
    TestTree tree;
    tree.copyFixture("root", "root");
    auto xml = AppBundle::open(tree.path("root/Applications/Claude.app"));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->bundleIdentifier, "com.anthropic.claudefordesktop");
    EXPECT_EQ(xml->shortVersion, "0.14.1");
    // A missing version leaves the field empty, while a missing identifier, below, refuses the
    // whole bundle.
    EXPECT_EQ(AppBundle::open(tree.path("root/Applications/Utilities/Raycast.app"))->shortVersion, std::nullopt);

    testing::writeBinaryInfoPlist(tree, "Bin.app", "com.example.bin", "2.0");
    auto binary = AppBundle::open(tree.path("Bin.app"));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->bundleIdentifier, "com.example.bin");
    EXPECT_EQ(binary->shortVersion, "2.0");

    tree.write("NoId.app/Contents/Info.plist", "<plist><dict><key>CFBundleName</key><string>x</string></dict></plist>");
    EXPECT_FALSE(AppBundle::open(tree.path("NoId.app")));
    tree.write("Garbage.app/Contents/Info.plist", "\x01\x02 not a plist");
    EXPECT_FALSE(AppBundle::open(tree.path("Garbage.app")));
    EXPECT_FALSE(AppBundle::open(tree.path("Missing.app")));
}

TEST(AppBundle, HostileInformationFilesAreRefusedBeforeParsing) {
    TestTree tree;
    // Deep enough that a parser which recurses once per level could run out of stack.
    const int n = 200'000;
    std::string deepXML = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < n; ++i) deepXML += "<array>";
    for (int i = 0; i < n; ++i) deepXML += "</array>";
    deepXML += "</plist>";
    tree.write("DeepXML.app/Contents/Info.plist", deepXML);
    // Blanks inside the tags, and closing tags parked in a comment, count all the same.
    std::string spaced = "<plist>", parked = "<plist><dict><key>a</key><!-- ";
    for (int i = 0; i < n; ++i) spaced += "<array >";
    for (int i = 0; i < n; ++i) parked += "</array>";
    parked += " --><key>b</key>";
    for (int i = 0; i < n; ++i) parked += "<array>";
    tree.write("Spaced.app/Contents/Info.plist", spaced);
    tree.write("Parked.app/Contents/Info.plist", parked);
    tree.write("DeepBin.app/Contents/Info.plist", chainedArrays(n, 1));
    // 40 levels, each referring twice to the next: 2^40 objects once expanded.
    tree.write("Expanding.app/Contents/Info.plist", chainedArrays(40, 2));
    for (const char* app : {"DeepXML.app", "Spaced.app", "Parked.app", "DeepBin.app", "Expanding.app"}) EXPECT_FALSE(AppBundle::open(tree.path(app))) << app;

    // Neither depth nor sharing is refused as such: 100 nested arrays pass, and so do 12 levels of
    // two references, which expand to 4095 arrays.
    EXPECT_TRUE(PlistGuard::safeToParse(chainedArrays(100, 1), AppBundle::maxPlistDepth));
    EXPECT_TRUE(PlistGuard::safeToParse(chainedArrays(12, 2), AppBundle::maxPlistDepth));
    // The header takes bytes 0 to 7 and byte 8 marks array 0, so bytes 9 to 12 are its one
    // reference. Setting them to zero turns 1 into 0.
    std::string cyclic = chainedArrays(2, 1);
    cyclic[9] = 0;  // array 0 now refers to itself
    cyclic[10] = 0;
    cyclic[11] = 0;
    cyclic[12] = 0;
    EXPECT_FALSE(PlistGuard::safeToParse(cyclic, AppBundle::maxPlistDepth));
    // Three open arrays against a limit of 2. In the next line self-closed and closed elements
    // give their level back, and surplus closing tags do not count against the text.
    EXPECT_FALSE(PlistGuard::safeToParse("<array><array><array>", 2));
    EXPECT_TRUE(PlistGuard::safeToParse("<array/><array></array><array><dict/></array></array></array>", 2));
}

}  // namespace
}  // namespace quorrin
