// Files a user (or the user's AI tools) can write, read the one safe way: FIFOs, devices,
// links, endless files and property lists made to crash the parser.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "TempFolder.hpp"
#include "tests/support/BinaryPlistBuilder.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/PlistGuard.hpp"
#include "platform/core/PlistSerialization.hpp"
#include "platform/core/SafeFile.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// Each kind of path is read with the same cap, and the status must tell a missing file (absent)
// from one that is there but not acceptable (refused). A plain blocking open of a FIFO with no
// writer would hang this test, and reading /dev/zero to its end would never finish, so merely
// getting through the table is part of what is checked.
TEST(SafeFile, ReadsOnlyRegularFilesWithinTheCapAndNeverWaits) {
    TempFolder dir;
    TempFolder::writeText(dir / "plain", "hello");
    TempFolder::writeText(dir / "big", std::string(2000, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "plain", dir / "link");
    fs::create_directory(dir / "folder");

    struct Case {
        const char* name;
        bool follow;
        SafeFile::Status status;
    };
    // The same name appears with and without following where the answer could differ. "link" turns
    // from refused to ok once followed, while "zero" stays refused both ways: first for being a
    // link, then for what it leads to.
    const Case cases[] = {
        {"plain", false, SafeFile::Status::ok},
        {"missing", false, SafeFile::Status::absent},
        {"fifo", false, SafeFile::Status::refused},
        {"fifo", true, SafeFile::Status::refused},
        {"zero", false, SafeFile::Status::refused},  // a link where the file is ours
        {"zero", true, SafeFile::Status::refused},   // followed: a device, not a file
        {"link", false, SafeFile::Status::refused},
        {"link", true, SafeFile::Status::ok},
        {"folder", false, SafeFile::Status::refused},
        {"big", false, SafeFile::Status::refused},  // over the cap of 1000 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.follow ? " (followed)" : ""));
        // With a cap of 1000 bytes, the 5 bytes of "plain" fit and the 2000 of "big" do not. An
        // oversized file is refused, not cut to the cap.
        auto read = SafeFile::read(dir / c.name, SafeFileOptions{1000, c.follow});
        EXPECT_EQ(read.status, c.status) << read.reason;
        if (c.status == SafeFile::Status::ok) {
            EXPECT_EQ(read.bytes, "hello");
        }
        // A refusal has to come with a reason, since the status alone does not tell a FIFO from a
        // file that is too big.
        if (c.status == SafeFile::Status::refused) {
            EXPECT_FALSE(read.reason.empty());
        }
    }
}

// 200,000 arrays inside one another, as XML and as a binary list whose objects refer on.
std::string deepXML() {
    // Well-formed XML of about 3 MB, 7 bytes to open and 8 to close each level, so only its depth
    // can be the ground for refusing it. A parser that recurses once per level could exhaust the
    // stack on it.
    std::string s = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 200000; ++i) s += "<array>";
    for (int i = 0; i < 200000; ++i) s += "</array>";
    return s + "</plist>";
}

// A binary dictionary {"abQc": "com.evilQx"} written by libplist, with one of the 'Q's of
// the key or value turned into a NUL character (as UTF-16 when `wide`).
std::string binaryWithNul(bool inKey, bool wide) {
    // An accented letter in UTF-8. A binary property list stores a string that is not pure ASCII
    // as UTF-16, so adding this one letter is enough to make libplist write the wide form.
    const std::string e = wide ? "\xc3\xa9" : "";
    // The key and the value hold one 'Q' each and the other strings none. The search below depends
    // on that: the first 'Q' found is the key's and the second is the value's.
    PlistValue::Dictionary d{{"CFBundleName", "n"}, {"a" + e + "Qc", "com." + e + "vilQx"}};
    std::string bytes = PlistSerialization::binary(PlistValue(d));
    // The key's string comes first in libplist's object table.
    const std::size_t width = wide ? 2 : 1;
    std::size_t at = 0;
    int seen = 0;
    for (std::size_t i = 0; i + width <= bytes.size(); ++i) {
        // UTF-16 is big-endian in a binary list, so a wide 'Q' is a zero byte followed by the
        // letter.
        bool isQ = wide ? (bytes[i] == 0 && bytes[i + 1] == 'Q') : bytes[i] == 'Q';
        if (!isQ) continue;
        // With inKey the first 'Q' matches at once, as seen is 0. Without it the first is passed
        // over, seen becomes 1, and the second matches.
        if ((seen == 0) == inKey) {
            at = i;
            break;
        }
        ++seen;
    }
    // Overwrites the letter's own byte: the one at the match for ASCII, the one after it for
    // UTF-16, whose high byte is zero already. The length does not change, so the object offsets
    // recorded in the file still hold.
    bytes[at + width - 1] = '\0';
    return bytes;
}

TEST(PlistSafety, HostileListsAreRefusedOrReadWithoutTheBadStringNeverAborting) {
    static const char raw[] = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>com.evil\0x</string>"
                              "<key>CFBundleName</key><string>Evil</string></dict></plist>";
    // The size is given explicitly because the text has a NUL in the middle: building from the
    // pointer alone would stop at "com.evil". The 1 taken off is the literal's own terminator.
    const std::string xmlNul(raw, sizeof raw - 1);
    // A string value holding NUL is left out; the rest of the list reads.
    for (const std::string& bytes : {xmlNul, binaryWithNul(false, false), binaryWithNul(false, true)}) {
        auto v = PlistSerialization::parse(bytes);
        ASSERT_TRUE(v && v->isDictionary());
        // Looks at what was kept, not at what was dropped: no string value that comes through may
        // still hold a NUL.
        for (const auto& [key, value] : *v->dictionary())
            if (value.string()) {
                EXPECT_EQ(value.string()->find('\0'), std::string::npos) << key;
            }
        auto info = BundleInfo::fromBytes(bytes);
        ASSERT_TRUE(info);
        // Only the XML list has an identifier to lose. Its bad string leaves no identifier at all,
        // not a shortened "com.evil", while the name beside it still reads.
        if (bytes == xmlNul) {
            EXPECT_EQ(info->identifier(), std::nullopt);
            EXPECT_EQ(info->string("CFBundleName"), "Evil");
        }
    }
    // A key holding NUL (only UTF-16 keys can) and deep nesting: refused whole.
    EXPECT_FALSE(PlistGuard::safeToParse(binaryWithNul(true, true), 512));
    EXPECT_EQ(PlistSerialization::parse(binaryWithNul(true, true)), std::nullopt);
    EXPECT_EQ(PlistSerialization::parse(deepXML()), std::nullopt);
    // An ASCII key with NUL: read or refused, never an abort.
    (void)PlistSerialization::parse(binaryWithNul(true, false));
}

TEST(PlistSafety, KeysInAnyOrderReadSortedWithTheLastOfARepeatedKey) {
    // Many keys written backwards: read in one sort, not one insertion each.
    std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    constexpr int kKeys = 50000;
    // Runs from k049999 down to k000000. The zero padding makes text order equal number order, so
    // the expected sorted result is easy to state.
    for (int i = kKeys; i-- > 0;) xml += fmt::format("<key>k{:06}</key><integer>{}</integer>", i, i);
    // A second k000007 after the first: the size stays 50000 and the later value, -7, replaces 7.
    xml += "<key>k000007</key><integer>-7</integer></dict></plist>";
    auto v = PlistSerialization::parse(xml);
    ASSERT_TRUE(v && v->isDictionary());
    const auto& d = *v->dictionary();
    ASSERT_EQ(d.size(), static_cast<std::size_t>(kKeys));
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_EQ(v->int64For("k000007"), -7);
    EXPECT_EQ(v->int64For("k049999"), 49999);
}

// The same folder layout is given five bad ways: a FIFO, a link to a device, a link to a good
// file, a list nested too deep and no bundle at all. Even the link to the good file is refused
// here, since the untrusted reader does not follow links; the general reader accepts that one.
TEST(PlistSafety, UntrustedBundlesAreReadWithoutBlockingOrFollowingTheInfoFile) {
    TempFolder dir;
    // Makes the bundle's Contents folder and returns the bundle's path, so each caller has only
    // the information file to put in place.
    auto bundle = [&](const std::string& name) {
        fs::create_directories(dir / (name + ".app/Contents"));
        return dir / (name + ".app");
    };
    TempFolder::writeText(bundle("Good") + "/Contents/Info.plist",
                          PlistSerialization::xml(PlistValue(PlistValue::Dictionary{{"CFBundleIdentifier", "com.good"}})));
    ASSERT_EQ(::mkfifo((bundle("Fifo") + "/Contents/Info.plist").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", bundle("Zero") + "/Contents/Info.plist");
    fs::create_symlink(bundle("Good") + "/Contents/Info.plist", bundle("Link") + "/Contents/Info.plist");
    TempFolder::writeText(bundle("Deep") + "/Contents/Info.plist", deepXML());

    EXPECT_EQ(BundleInfo::ofUntrustedBundle(dir / "Good.app")->identifier(), "com.good");
    for (const char* name : {"Fifo.app", "Zero.app", "Link.app", "Deep.app", "Missing.app"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(BundleInfo::ofUntrustedBundle(dir / name));
    }
    // The general reader follows a link, still without waiting on a FIFO.
    EXPECT_TRUE(BundleInfo::ofBundle(dir / "Link.app"));
    EXPECT_FALSE(BundleInfo::ofBundle(dir / "Fifo.app"));
}

// Builds a list in which one object, made by `one`, is referred to many times. The file stays
// small while its expanded size grows with the number of references, which is what the bounds must
// count.
template <typename MakeOne>
std::string informationFileRepeating(std::uint64_t references, MakeOne one, int refSize = 4) {
    return test::BinaryPlistBuilder::informationFile("com.big", references, refSize, one);
}

// Pairs cases on either side of each bound, so a limit off by one object fails. The first table
// gives bytes straight to the guard; the second goes through files and the untrusted reader, whose
// bounds are lower.
TEST(PlistSafety, BinaryListsAreBoundedInObjectsAndBytesOnceExpanded) {
    const std::string mebibyte(1u << 20, 'x');
    const auto shared = [&](std::size_t length) {
        // The length is captured by copy because this inner function outlives the call that made
        // it; by reference it would dangle. The big string is taken by reference, as it lives as
        // long as the test.
        return [&, length](test::BinaryPlistBuilder& b) { return b.ascii(std::string_view(mebibyte).substr(0, length)); };
    };
    const auto wide = [](std::size_t units) {
        return [units](test::BinaryPlistBuilder& b) { return b.utf16(std::string(units, 'w')); };
    };
    const auto integer = [](test::BinaryPlistBuilder& b) { return b.integer(7); };
    constexpr std::uint64_t kOwnObjects = test::BinaryPlistBuilder::kInformationFileObjects;
    // 16 of them and the 29 bytes of the other strings: under 16 MiB.
    constexpr std::size_t kJustUnder = (1u << 20) - 2;
    struct Case {
        const char* what;
        std::string bytes;
        const char* refusal;  // nullptr: accepted
    };
    // For the UTF-16 case, 86 x 65,536 x 3 is 16,908,288 bytes, just past 16 MiB, where 85 would
    // still fit. Counted at one byte each, as ASCII, the same units come to about 5.6 million. The
    // object cases subtract the file's own objects, so the total lands exactly on the limit, which
    // is still accepted.
    const Case cases[] = {
        {"one string referred to 16 times, under 16 MiB", informationFileRepeating(16, shared(kJustUnder)), nullptr},
        {"the same string referred to 17 times", informationFileRepeating(17, shared(kJustUnder)), "16 Mo"},
        {"UTF-16 counted at three bytes a unit", informationFileRepeating(86, wide(65536)), "16 Mo"},
        {"the same units as ASCII", informationFileRepeating(86, shared(65536)), nullptr},
        {"2^20 objects once expanded", informationFileRepeating(PlistGuard::kMaxExpandedObjects - kOwnObjects, integer, 3),
         nullptr},
        {"one more", informationFileRepeating(PlistGuard::kMaxExpandedObjects - kOwnObjects + 1, integer, 3), "1048576 objets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto why = PlistGuard::refusal(c.bytes, 8);
        if (!c.refusal) {
            EXPECT_EQ(why, std::nullopt);
            continue;
        }
        ASSERT_TRUE(why);
        EXPECT_NE(why->find(c.refusal), std::string::npos) << *why;
    }

    // Through the untrusted reader, within its own lower bounds: refused before libplist
    // expands anything, and the log says why. 1 MiB shared 300 times would be 300 MiB in
    // libplist's tree; 2^16 elements are more than any app's information file holds.
    TempFolder dir;
    const auto& bounds = BundleInfo::kUntrustedLimits;
    struct Bundle {
        const char* name;
        std::string bytes;
        const char* refusal;
    };
    // The <true/> elements alone reach the object bound; the dictionary, keys and array around
    // them take the count past it, so the bound is shown to hold for XML as well as for binary
    // lists.
    std::string xmlElements = "<plist><dict><key>CFBundleIdentifier</key><string>com.x</string><key>l</key><array>";
    for (std::uint64_t i = 0; i < bounds.objects; ++i) xmlElements += "<true/>";
    xmlElements += "</array></dict></plist>";
    const Bundle bundles[] = {
        {"Shared", informationFileRepeating(300, shared(1u << 20)), "8 Mo"},
        {"Elements", informationFileRepeating(bounds.objects - kOwnObjects + 1, integer, 3), "65536 objets"},
        {"XMLElements", xmlElements, "65536 objets"},
        {"Fits", informationFileRepeating(bounds.objects - kOwnObjects, integer, 3), nullptr},
    };
    for (const auto& b : bundles) {
        SCOPED_TRACE(b.name);
        TempFolder::writeText(dir / (std::string(b.name) + ".app/Contents/Info.plist"), b.bytes);
        std::vector<std::string> logged;
        // The observer writes into a vector that belongs to this turn of the loop, so it has to be
        // removed before the turn ends.
        LogSink::setObserver([&](const LogEntry& e) { logged.push_back(e.message); });
        auto info = BundleInfo::ofUntrustedBundle(dir / (std::string(b.name) + ".app"));
        LogSink::setObserver({});
        EXPECT_EQ(info.has_value(), b.refusal == nullptr);
        if (!b.refusal) continue;
        // Searches all the messages, since other lines may be logged during the same read.
        EXPECT_TRUE(std::ranges::any_of(logged, [&](const std::string& m) { return m.find(b.refusal) != std::string::npos; }))
            << "the refusal's reason is logged";
    }
}

// Read with fromBytes, not through the untrusted reader, whose bound of 65536 objects is below the
// 131072 items here.
TEST(PlistSafety, LongBinaryArraysAndDictionariesReadWholeInOrder) {
    // Distinct objects, so libplist's tree holds every one: walked in order, not fetched by
    // position (which made a list of this length cost minutes).
    constexpr std::uint64_t kCount = 1u << 17;
    test::BinaryPlistBuilder b;
    std::vector<test::BinaryPlistBuilder::Ref> items;
    std::vector<std::pair<test::BinaryPlistBuilder::Ref, test::BinaryPlistBuilder::Ref>> entries;
    for (std::uint64_t i = 0; i < kCount; ++i) items.push_back(b.integer(i));
    // Keys go in backwards, from k131072 for item 0 down to k000001 for the last, so the
    // dictionary has to be sorted on reading. That is why k000001 is expected to hold 131071, the
    // last integer.
    for (std::uint64_t i = 0; i < kCount; ++i) entries.emplace_back(b.ascii(fmt::format("k{:06}", kCount - i)), items[i]);
    auto top = b.dictionary({{b.ascii("CFBundleIdentifier"), b.ascii("com.long")},
                             {b.ascii("list"), b.array(items)},
                             {b.ascii("dict"), b.dictionary(entries)}});
    auto info = BundleInfo::fromBytes(b.bytes(top));
    ASSERT_TRUE(info);
    const auto* list = info->value("list")->array();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) ASSERT_EQ((*list)[i].int64(), static_cast<std::int64_t>(i)) << i;
    const auto* dict = info->value("dict")->dictionary();
    ASSERT_TRUE(dict);
    ASSERT_EQ(dict->size(), kCount);
    EXPECT_EQ(info->value("dict")->int64For("k000001"), static_cast<std::int64_t>(kCount - 1));
}

// The stored JSON marks dates, data and the like with "$" keys, so a user's own dictionary with
// such a key could be mistaken for a mark. Each value here imitates one, alone, nested, or beside
// another key, and must come back as the dictionary it was.
TEST(UserDefaultsSafety, DollarKeyedDictionariesRoundTripAndNonFiniteDatesAreRefused) {
    TempFolder home;
    const std::string prefs = home / "Library/Preferences";
    using Dict = PlistValue::Dictionary;
    const PlistValue values[] = {
        PlistValue(Dict{{"$data", "not base64 at all"}}),
        PlistValue(Dict{{"$date", 5}}),
        PlistValue(Dict{{"$real", "nan"}}),
        PlistValue(Dict{{"$dict", PlistValue(Dict{{"$date", 1}})}}),
        PlistValue(Dict{{"$data", PlistValue(Dict{{"a", 1}})}}),
        PlistValue(Dict{{"$x", 1}, {"$date", 2}}),
        PlistValue(PlistValue::Array{PlistValue(Dict{{"$date", "later"}})}),
    };
    {
        // The block ends this object's life, so the values are then read by a second one opened on
        // the same domain.
        UserDefaults d("fr.quorrin.test", prefs);
        for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_TRUE(d.set("k" + std::to_string(i), values[i]));
        // JSON has no number for NaN or infinity, so set must report failure and store nothing.
        // The second case hides the date inside a dictionary: the check has to go down into
        // containers.
        EXPECT_FALSE(d.set("nan", PlistDate{std::numeric_limits<double>::quiet_NaN()}));
        EXPECT_FALSE(d.set("inf", PlistValue(Dict{{"when", PlistDate{std::numeric_limits<double>::infinity()}}})));
        EXPECT_EQ(d.value("nan"), std::nullopt);
    }
    UserDefaults d("fr.quorrin.test", prefs);
    for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(d.value("k" + std::to_string(i)), values[i]) << i;
    EXPECT_EQ(d.value("inf"), std::nullopt);
    // Files written before keep reading: tagged values and escaped dictionaries.
    TempFolder::writeText(prefs + "/fr.quorrin.old.json",
                          R"({"d": {"$date": 7.5}, "e": {"$dict": {"$k": true}}, "b": {"$data": "e30="}})");
    UserDefaults old("fr.quorrin.old", prefs);
    EXPECT_EQ(old.value("d"), PlistValue(PlistDate{7.5}));
    EXPECT_EQ(old.value("e"), PlistValue(Dict{{"$k", true}}));
    EXPECT_EQ(old.value("b"), PlistValue(PlistValue::Data{'{', '}'}));
}

// The domain's name plus ".json" is the file opened, so these two stand exactly where the settings
// are expected.
TEST(UserDefaultsSafety, AFifoOrADeviceLinkInPlaceOfTheFileReadsAsNoValues) {
    TempFolder home;
    const std::string prefs = home / "Library/Preferences";
    fs::create_directories(prefs);
    ASSERT_EQ(::mkfifo((prefs + "/fr.quorrin.fifo.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", prefs + "/fr.quorrin.zero.json");
    for (const char* domain : {"fr.quorrin.fifo", "fr.quorrin.zero"}) {
        SCOPED_TRACE(domain);
        UserDefaults d(domain, prefs);
        EXPECT_TRUE(d.dictionaryRepresentation().empty());
        // The next write replaces the intruder with a real file.
        EXPECT_TRUE(d.set("a", 1));
        // Reading 1 back through a new object shows that the write replaced the link: written
        // through it, the value would have vanished into /dev/zero.
        UserDefaults again(domain, prefs);
        EXPECT_EQ(again.integer("a"), 1);
    }
}

}  // namespace
}  // namespace quorrin
