/*
 * Exercises property list parsing and writing, and the bundle information read on top of it,
 * against hostile and ordinary input. The helpers first make input that normal writers would not
 * give: a binary information file built through libplist, hand-assembled nested arrays, and XML
 * whose tags are hidden from simple scans. Tests feed these bytes to PlistSerialization::parse or
 * BundleInfo and check either the values or that an empty result comes back. Files are made in a
 * TempFolder local to the test, so tests share no state beyond the read-only fixture path.
 * Optionals are asserted before they are dereferenced in most tests, so a failed parse ends the
 * test instead of crashing it.
 */
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "TempFolder.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/PlistSerialization.hpp"

namespace quorrin {
namespace {

using test::TempFolder;

const std::string kFixture = std::string(QUORRIN_FIXTURES) + "/platform/Info-xml.plist";

// A binary information file made with libplist directly (not through our converter).
std::string binaryInfoPlist(plist_t versionNode) {
    // The dictionary takes ownership of the nodes set into it, versionNode included, so
    // plist_free(d) below releases them together. A caller must pass a fresh node to each call and
    // not free or reuse it afterwards.
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "CFBundleIdentifier", plist_new_string("fr.quorrin.app.endpointsecurity"));
    plist_dict_set_item(d, "CFBundleShortVersionString", plist_new_string("2.3.4"));
    plist_dict_set_item(d, "CFBundleVersion", versionNode);
    plist_dict_set_item(d, "Count", plist_new_uint(7));
    plist_dict_set_item(d, "Flag", plist_new_bool(1));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(d, &bin, &length);
    // Binary property lists contain zero bytes, so the copy has to use the explicit length. It
    // must also happen before plist_to_bin_free releases the buffer.
    std::string out(bin, length);
    plist_to_bin_free(bin);
    plist_free(d);
    return out;
}

// A binary property list of `levels` nested arrays, built byte by byte, each holding
// `fanOut` references to the next; with `cycle` the innermost array refers back to the top one.
std::string nestedBinary(std::uint32_t levels, bool cycle = false, int fanOut = 1) {
    // One object more than `levels`, for the innermost array. With levels = 1 and fanOut = 1, the
    // outer array starts at byte 8 after the header and takes 5 bytes, the empty one is a single
    // byte at 13, and the offset table starts at 14.
    const std::uint32_t objects = levels + 1;
    std::string s = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < objects; ++i) {
        // The offset must be noted before the object's bytes are appended, because the table has
        // to point at its marker byte.
        offsets.push_back(static_cast<std::uint32_t>(s.size()));
        bool last = i == objects - 1;
        if (last && !cycle) {
            s.push_back(static_cast<char>(0xA0));
            continue;
        }
        // The high four bits mark an array and the low four hold its count. That works for a
        // fanOut up to 14, since 15 in the low bits means that a separate length follows.
        s.push_back(static_cast<char>(0xA0 | fanOut));
        // References are object indexes, not byte offsets. Object i points at i + 1, and a cyclic
        // last object points at 0, the top array.
        std::uint32_t ref = last ? 0 : i + 1;
        for (int r = 0; r < fanOut; ++r)
            for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((ref >> (8 * k)) & 0xff));
    }
    std::uint64_t table = s.size();
    for (auto o : offsets)
        for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((o >> (8 * k)) & 0xff));
    // Bytes 16 to 23 stay zero, which names object 0 as the top one. The sizes of 4 below must
    // match the four-byte big-endian loops above.
    std::string trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 4;  // reference size
    // Count and table position are eight-byte big-endian numbers: k = 0 shifts by 56 and writes
    // the highest byte, k = 7 shifts by 0 and writes the lowest.
    for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>((std::uint64_t{objects} >> (8 * (7 - k))) & 0xff);
    for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>((table >> (8 * (7 - k))) & 0xff);
    return s + trailer;
}

TEST(PlistSerialization, RefusesDeepNestingAndCyclesWithoutCrashing) {
    EXPECT_TRUE(PlistSerialization::parse(nestedBinary(100)));
    EXPECT_FALSE(PlistSerialization::parse(nestedBinary(200000)));  // crashes libplist if handed over
    // Only 11 arrays are stored here, far fewer than the 100 levels accepted above, so it is the
    // reference back to the top that must cause the refusal.
    EXPECT_FALSE(PlistSerialization::parse(nestedBinary(10, true)));
    std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    for (int i = 0; i < 200000; ++i) deep += "</array>";
    deep += "</plist>";
    // The tags are balanced, so the document is well formed and depth alone is the reason to
    // refuse it.
    EXPECT_FALSE(PlistSerialization::parse(deep));
    // 40 levels, each referring twice to the next: 2^40 objects once libplist copies them.
    EXPECT_FALSE(PlistSerialization::parse(nestedBinary(40, false, 2)));
    // Thirteen stored arrays expand to 1 + 2 + 4 + ... + 4096 = 8191. Sharing an object is
    // therefore allowed in itself; what counts is how far it expands.
    auto shared = PlistSerialization::parse(nestedBinary(12, false, 2));  // 2^13 - 1 objects: fine
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->array()->size(), 2u);
}

// How many arrays `v` nests, following each array's last member.
int arrayDepth(const PlistValue& v) {
    int depth = 0;
    // An empty array still counts as one level and then ends the walk, so [[]] gives 2. Following
    // the last member matters for the CDATA case below, where a string comes before the nested
    // array.
    for (const PlistValue* at = &v; at && at->array(); at = at->array()->empty() ? nullptr : &at->array()->back()) ++depth;
    return depth;
}

// Each `step` opens one array in libplist's reading while hiding it, or a closing tag, from a
// plain scan for "<array>" and "</array>". A few levels must parse to that many arrays (so
// libplist really nests through the step); 200000 would overflow its stack and must be refused.
TEST(PlistSerialization, RefusesDeepXMLWhateverHidesTheTags) {
    const struct {
        const char* name;
        std::string step;
    } cases[] = {
        {"blank after the name", "<array >"},
        {"line break after the name", "<array\n>"},
        {"closing tag in a comment", "<array><!-- </array> -->"},
        {"closing tag in CDATA", "<array><string><![CDATA[</array>]]></string>"},
        {"closing tag in an attribute", "<array a=\"</array>\">"},
        {"slash in an attribute", "<array a=\"/>\">"},
        {"closing tag in an instruction", "<array><?pi a=\"?></array>\"?>"},
    };
    // Closes with plain tags, one per step, so the result is balanced only if each step leaves
    // exactly one array open.
    auto document = [](const std::string& step, int levels) {
        std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        for (int i = 0; i < levels; ++i) s += step;
        for (int i = 0; i < levels; ++i) s += "</array>";
        return s + "</plist>";
    };
    for (const auto& c : cases) {
        auto shallow = PlistSerialization::parse(document(c.step, 20));
        ASSERT_TRUE(shallow) << c.name;
        // An exact 20 shows that the hidden closing tag closed nothing and that the step opened
        // one real array. Without it, a refusal at 200000 could merely mean that the markup is not
        // understood.
        EXPECT_EQ(arrayDepth(*shallow), 20) << c.name;
        EXPECT_FALSE(PlistSerialization::parse(document(c.step, 200'000))) << c.name;
    }
}

TEST(PlistSerialization, ReadsOrdinaryXMLAroundTheDepthCheck) {
    std::string doctype =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">";
    // Mixes an `<array>` inside a comment, a self-closing array and a doctype, none of which may
    // upset the depth count or the reading of the real members.
    auto v = PlistSerialization::parse(doctype + "<dict><!-- <array> --><key>a</key><array/><key>b</key><array><dict/></array></dict></plist>");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->find("b")->array()->size(), 1u);
    // Pins the limit from both sides: 512 nested arrays parse and 513 do not. The enclosing plist
    // element is not counted as a level.
    std::string at512 = "<plist>", at513 = "<plist>";
    for (int i = 0; i < 512; ++i) at512 += "<array>";
    for (int i = 0; i < 512; ++i) at512 += "</array>";
    for (int i = 0; i < 513; ++i) at513 += "<array>";
    for (int i = 0; i < 513; ++i) at513 += "</array>";
    EXPECT_TRUE(PlistSerialization::parse(at512 + "</plist>"));
    EXPECT_FALSE(PlistSerialization::parse(at513 + "</plist>"));
    // Markup libplist would stop at is refused before it gets there.
    for (const char* broken : {"<plist><array><!-- </array></plist>", "<plist><array a=\"></array></plist>", "<plist><array"})
        EXPECT_FALSE(PlistSerialization::parse(broken)) << broken;
}

TEST(BundleInfo, ReadsTheXmlFixture) {
    auto info = BundleInfo::read(kFixture);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier(), "fr.quorrin.app");
    EXPECT_EQ(info->shortVersion(), "1.0.0");
    EXPECT_EQ(info->version(), "42");
    EXPECT_EQ(info->executableName(), "Quorrin");
    EXPECT_EQ(info->string("NSHumanReadableCopyright"), "© Quorrin — « tous droits réservés »");
    EXPECT_EQ(info->value("LSUIElement")->boolean(), false);
    auto* numbers = info->value("QuorrinNumbers")->array();
    ASSERT_NE(numbers, nullptr);
    ASSERT_EQ(numbers->size(), 3u);
    // The two extremes do not fit one 64-bit type: the smallest needs a signed integer and the
    // largest an unsigned one, so they are read through different accessors.
    EXPECT_EQ((*numbers)[0].int64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ((*numbers)[1].uint64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ((*numbers)[2].real(), 0.5);
    EXPECT_EQ(info->value("QuorrinBuilt")->date()->secondsSince1970, 1704164645.0);  // 2024-01-02T03:04:05Z
    EXPECT_EQ(*info->value("QuorrinBlob")->data(), (PlistValue::Data{0, 1, 2, 255}));
    EXPECT_EQ(info->value("Missing"), nullptr);
}

TEST(BundleInfo, ReadsBinaryAndGivesNothingForNonStrings) {
    auto info = BundleInfo::fromBytes(binaryInfoPlist(plist_new_string("17")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->identifier(), "fr.quorrin.app.endpointsecurity");
    EXPECT_EQ(info->shortVersion(), "2.3.4");
    EXPECT_EQ(info->version(), "17");
    EXPECT_EQ(info->value("Count")->int64(), 7);
    EXPECT_EQ(info->value("Flag")->boolean(), true);

    // A build number stored as a number is not a version text.
    auto numeric = BundleInfo::fromBytes(binaryInfoPlist(plist_new_uint(17)));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->version(), std::nullopt);
    // The value stays reachable through value() with its own type; only the text accessor yields
    // nothing.
    EXPECT_EQ(numeric->value("CFBundleVersion")->int64(), 17);
}

TEST(BundleInfo, UnreadableFilesGiveNothing) {
    TempFolder dir;
    // The cases fail at different stages. The binary cut to 20 bytes keeps its 8-byte header but
    // loses the 32-byte trailer, while the bare array is a valid property list whose top value is
    // not a dictionary.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"garbage", "not a property list"},
        {"truncated binary", binaryInfoPlist(plist_new_string("1")).substr(0, 20)},
        {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"truncated xml", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
    };
    for (const auto& [name, bytes] : cases) {
        TempFolder::writeText(dir / name, bytes);
        EXPECT_FALSE(BundleInfo::read(dir / name)) << name;
    }
    EXPECT_FALSE(BundleInfo::read(dir / "missing"));
}

TEST(BundleInfo, Locations) {
    struct Case {
        const char* program;
        std::optional<std::string> bundle;
    };
    // A match needs `/Contents/MacOS/` followed by a program name, in exactly that letter case.
    // For a bundle nested in another one, the innermost is returned, so the system extension wins
    // over Quorrin.app.
    const Case cases[] = {
        {"/Applications/Quorrin.app/Contents/MacOS/QuorrinDaemon", "/Applications/Quorrin.app"},
        {"/opt/build/Quorrin.app/Contents/Library/SystemExtensions/x.systemextension/Contents/MacOS/x",
         "/opt/build/Quorrin.app/Contents/Library/SystemExtensions/x.systemextension"},
        {"/tmp/NoExtension/Contents/MacOS/prog", "/tmp/NoExtension"},  // the folder's name plays no part
        {"/usr/local/bin/QuorrinDaemon", std::nullopt},
        {"/Applications/Quorrin.app/Contents/Resources/QuorrinDaemon", std::nullopt},
        {"/Applications/Quorrin.app/contents/MacOS/QuorrinDaemon", std::nullopt},
        {"/Applications/Quorrin.app/Contents/MacOS/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(BundleInfo::bundleContaining(c.program), c.bundle) << c.program;
    EXPECT_EQ(BundleInfo::executableInBundle("/Applications/Quorrin.app", "QuorrinDaemon"),
              "/Applications/Quorrin.app/Contents/MacOS/QuorrinDaemon");
    EXPECT_EQ(BundleInfo::infoPlistPath("/A.app"), "/A.app/Contents/Info.plist");
    auto self = BundleInfo::mainExecutablePath();
    ASSERT_TRUE(self);
    // Compares the files themselves rather than the path texts, so a different spelling of the
    // same path still passes. It relies on Linux's /proc.
    EXPECT_TRUE(std::filesystem::equivalent(*self, "/proc/self/exe"));
}

TEST(BundleInfo, OfBundleReadsContentsInfoPlist) {
    TempFolder dir;
    std::string bundle = dir / "Quorrin.app";
    // copy_file does not create parent folders, so Contents has to exist first.
    std::filesystem::create_directories(BundleInfo::contentsPath(bundle));
    std::filesystem::copy_file(kFixture, BundleInfo::infoPlistPath(bundle));
    // Goes from bundle to program path and back before reading. No QuorrinDaemon file is created,
    // so the two path steps have to work on the text alone.
    auto info = BundleInfo::ofBundle(*BundleInfo::bundleContaining(BundleInfo::executableInBundle(bundle, "QuorrinDaemon")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version(), "42");
}

// Every value survives our writer and reader, in both forms.
TEST(PlistSerialization, RoundTripBothFormats) {
    // Picks values that are easy to lose: both ends of the signed range, a number above it, a
    // negative, bytes 0 and 255, XML's special characters and an empty array. The date is a whole
    // second because the same value goes through both formats.
    PlistValue v(PlistValue::Dictionary{
        {"Label", "fr.quorrin.daemon"},
        {"ProgramArguments", PlistValue::Array{"/A.app/Contents/MacOS/QuorrinDaemon"}},
        {"MachServices", PlistValue::Dictionary{{"fr.quorrin.daemon.xpc", true}}},
        {"KeepAlive", PlistValue::Dictionary{{"SuccessfulExit", false}}},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::int64_t>::max()},
        {"umax", std::numeric_limits<std::uint64_t>::max()},
        {"neg", -75},
        {"real", 2.0},
        {"data", PlistValue::Data{0, 1, 254, 255}},
        {"date", PlistDate{1704164645.0}},
        {"text", "é < & > \" '"},
        {"empty", PlistValue::Array{}},
    });
    for (auto format : {PlistFormat::xml, PlistFormat::binary}) {
        std::string bytes = format == PlistFormat::xml ? PlistSerialization::xml(v) : PlistSerialization::binary(v);
        auto back = PlistSerialization::parse(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, v) << bytes;
        // The kind is checked as well as the value: 2.0 has no fraction and could come back as an
        // integer, and the largest unsigned number would turn into -1 if read as signed.
        EXPECT_EQ(back->find("real")->type(), PlistValue::Type::real);
        EXPECT_EQ(back->find("umax")->type(), PlistValue::Type::unsignedInteger);
    }
    // Binary keeps fractions of a second in dates.
    auto d = PlistSerialization::parse(PlistSerialization::binary(PlistValue(PlistDate{1704164645.25})));
    ASSERT_TRUE(d);
    // Doubles near 1.7e9 are about 2.4e-7 apart, so the tolerance allows a few rounding steps but
    // would catch a lost quarter second.
    EXPECT_NEAR(d->date()->secondsSince1970, 1704164645.25, 1e-6);

    TempFolder dir;
    // The test does not create the LaunchAgents folder itself before writing into it.
    std::string path = dir / "LaunchAgents/fr.quorrin.daemon.plist";
    ASSERT_TRUE(PlistSerialization::writeFile(path, v));
    EXPECT_EQ(PlistSerialization::readFile(path), v);
    // Finding the literal key tag shows that writeFile, called without a format, produced XML.
    EXPECT_NE(TempFolder::readText(path).find("<key>Label</key>"), std::string::npos);
}

TEST(PlistSerialization, NodeConversionBothWays) {
    PlistValue v(PlistValue::Dictionary{{"a", PlistValue::Array{1, "two", 3.5, true}}});
    PlistNode node = PlistSerialization::toNode(v);
    ASSERT_EQ(plist_get_node_type(node.get()), PLIST_DICT);
    // This pointer is borrowed from the tree that `node` owns, so it must not be freed and is
    // valid only while `node` lives.
    plist_t a = plist_dict_get_item(node.get(), "a");
    ASSERT_EQ(plist_array_get_size(a), 4u);
    EXPECT_EQ(plist_get_node_type(plist_array_get_item(a, 2)), PLIST_REAL);
    EXPECT_EQ(PlistSerialization::fromNode(node.get()), v);
    EXPECT_EQ(PlistSerialization::fromNode(nullptr), std::nullopt);
}

}  // namespace
}  // namespace quorrin
