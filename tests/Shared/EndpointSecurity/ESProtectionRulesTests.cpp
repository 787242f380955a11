#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"
#include "Shared/EndpointSecurity/ESTime.hpp"
#include "tests/Shared/EndpointSecurity/ESTestSupport.hpp"

namespace quorrin {
namespace {

using V = ESProtectionVerdict;
using Exception = ESProtectionRules::Exception;

using test::claude;
using test::codex;
using test::rulesEnd;
const std::string gemini = "com.google.gemini-cli";
const std::string settingsFolder = "/Users/a/Library/Application Support/Quorrin";

ESProtectionRules sampleRules() {
    std::vector<std::string> trusted = ESProtectionRules::defaultTrusted();
    trusted.push_back("/opt/tools/trusted-bin");
    return ESProtectionRules(
        {"/Users/a/Secret", "/Users/a/Other", "/Volumes/Data/proj", "/", "/Users", "/private/tmp", "/usr/local"},
        trusted,
        {Exception{codex, "/Users/a", rulesEnd + 1000}, Exception{claude, "/Users/a/Secret/sub", rulesEnd + 1000},
         Exception{codex, "/Volumes/Data/proj", rulesEnd - 500}, Exception{gemini, "/Users/a/Other", rulesEnd + 1000}},
        rulesEnd, false, {settingsFolder}, {"/Users/a/Library/Application Support", "/Users/a/Library"},
        std::string("/Users/a/Library/Application Support/Quorrin/protection.json"));
}

ESProcessFacts tool(std::string t, std::string executable = "/usr/local/bin/agent", bool platform = false,
                    bool sealed = false, std::vector<std::string> arguments = {}) {
    ESProcessFacts f{std::move(executable), platform, std::move(t)};
    f.executableSealed = sealed || platform;
    f.arguments = std::move(arguments);
    return f;
}

struct DecideCase {
    const char* name;
    std::string path;
    std::optional<std::string> destination;
    bool writes;
    double now;
    ESProcessFacts facts;
    V verdict;
};

TEST(ESProtectionRules, DecideGivesEachVerdict) {
    const auto rules = sampleRules();
    const double now = rulesEnd - 1;
    // A program of a tool's run is the tool's, whatever it is called or wherever it lies:
    // Quorrin's own programs are not set apart inside a run.
    const ESProcessFacts namedLikeOurs = tool(claude, "/usr/libexec/quorrin/QuorrinDaemon");
    const ESProcessFacts noTool{"/bin/cat", true, std::nullopt};
    ESProcessFacts unknownRun = noTool;
    unknownRun.lineageKnown = false;
    const std::vector<DecideCase> cases{
        {"now equal to the end of validity", "/Users/a/Secret/x", {}, true, rulesEnd, tool(claude), V::expired},
        {"one second earlier", "/Users/a/Secret/x", {}, true, rulesEnd - 1, tool(claude), V::refused},
        {"no zone", "/tmp/x", {}, true, now, tool(claude), V::outside},
        {"/ dropped as too broad", "/etc/hosts", {}, true, now, tool(claude), V::outside},
        {"/Users dropped as too broad", "/Users/b/x", {}, true, now, tool(claude), V::outside},
        {"/private/tmp dropped as too broad", "/private/tmp/x", {}, true, now, tool(claude), V::outside},
        {"a program named like Quorrin's in a tool's run", "/Users/a/Secret/x", {}, true, now, namedLikeOurs,
         V::refused},
        {"no AI tool", "/Users/a/Secret/x", {}, true, now, noTool, V::noTool},
        {"a process whose run is not known yet", "/Users/a/Secret/x", {}, false, now, unknownRun, V::refused},
        {"its write in a guarded folder", settingsFolder + "/x", {}, true, now, unknownRun, V::refused},
        {"trusted by platform name, reading", "/Users/a/Secret/.ssh/x", {}, false, now,
         tool(claude, "/usr/bin/ssh", true), V::trusted},
        {"ssh reads nothing protected outside a .ssh folder", "/Users/a/Secret/x", {}, false, now,
         tool(claude, "/usr/bin/ssh", true), V::refused},
        {"a trusted program never writes a zone", "/Users/a/Secret/x", {}, true, now,
         tool(claude, "/usr/bin/ssh-keygen", true), V::refused},
        {"nor reads a file its arguments name", "/Users/a/Secret/x", {}, false, now,
         tool(claude, "/usr/bin/ssh", true, true, {"ssh", "-F", "../Secret/x", "host"}), V::refused},
        {"an option's value names it too", "/Users/a/Secret/.ssh/key", {}, false, now,
         tool(claude, "/usr/bin/ssh", true, true, {"ssh", "-ikey", "host"}), V::refused},
        {"another file named in the arguments", "/Users/a/Secret/.ssh/x", {}, false, now,
         tool(claude, "/usr/bin/ssh", true, true, {"ssh", "-i", "/tmp/y", "host"}), V::trusted},
        {"bare name trusts no copy", "/Users/a/Secret/x", {}, false, now, tool(claude, "/opt/x/ssh"), V::refused},
        {"nor a sealed program outside the system", "/Users/a/Secret/x", {}, false, now,
         tool(claude, "/opt/x/ssh", false, true), V::refused},
        {"trusted by path, sealed", "/Users/a/Secret/x", {}, false, now,
         tool(claude, "/opt/tools/trusted-bin", false, true), V::trusted},
        {"trusted path that anyone could change", "/Users/a/Secret/x", {}, false, now,
         tool(claude, "/opt/tools/trusted-bin"), V::refused},
        {"exception for a folder above the zone", "/Users/a/Secret/x", {}, true, now, tool(codex), V::exception},
        {"exception below the zone does not cover", "/Users/a/Secret/sub/x", {}, true, now, tool(claude), V::refused},
        {"reads are judged too", "/Users/a/Secret/x", {}, false, now, tool(claude), V::refused},
        {"expired exception ignored", "/Volumes/Data/proj/x", {}, true, now, tool(codex), V::refused},
        {"move between covered zones", "/Users/a/Secret/x", "/Users/a/Other/x", true, now, tool(codex), V::exception},
        {"move to a zone without exception", "/Users/a/Secret/x", "/Volumes/Data/proj/x", true, now, tool(codex), V::refused},
        {"move within the excepted zone", "/Users/a/Other/x", "/Users/a/Other/y", true, now, tool(gemini), V::exception},
        {"move out of the excepted zone into another", "/Users/a/Other/x", "/Users/a/Secret/x", true, now, tool(gemini),
         V::refused},
        {"move into a zone", "/tmp/x", "/Users/a/Secret/x", true, now, tool(claude), V::refused},
        {"write in guarded folder, trusted and excepted", settingsFolder + "/protection.json", {}, true, now,
         tool(codex, "/opt/tools/trusted-bin"), V::refused},
        {"read in guarded folder", settingsFolder + "/protection.json", {}, false, now, tool(codex), V::outside},
        {"write in guarded folder without tool", settingsFolder + "/x", {}, true, now, noTool, V::noTool},
        {"write in guarded folder by a program named like Quorrin's in a tool's run", settingsFolder + "/x", {}, true,
         now, namedLikeOurs, V::refused},
        {"rename of a protected parent", "/Users/a/Library", "/Users/a/L2", true, now, tool(codex), V::refused},
        {"move onto a protected parent", "/tmp/y", "/Users/a/Library", true, now, tool(codex), V::refused},
        {"a file inside a parent is no parent", "/Users/a/Library/x", {}, true, now, tool(codex), V::outside},
        {"parent of a zone outside home", "/Volumes/Data", "/Volumes/Data2", true, now, tool(codex), V::refused},
        {"grandparent of a zone outside home", "/Volumes", {}, true, now, tool(codex), V::refused},
        {"home itself", "/Users/a", "/Users/a-old", true, now, tool(codex), V::refused},
        {"reading a parent", "/Volumes/Data", {}, false, now, tool(codex), V::outside},
    };
    for (const auto& c : cases) {
        int calls = 0;
        V verdict = rules.decide(c.path, c.destination, c.writes, c.now, [&]() -> const ESProcessFacts& {
            ++calls;
            return c.facts;
        });
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << rawValue(verdict);
        EXPECT_LE(calls, 1) << c.name;
        if (c.verdict == V::outside || c.verdict == V::expired) {
            EXPECT_EQ(calls, 0) << c.name;
        }
    }
}

// A trusted program of a tool's run is judged by the file it opens: never the one its
// arguments reach by another name (same device and inode), nothing once they hand it a file
// to read instructions from or cannot be told, and for ssh only in a .ssh folder.
TEST(ESProtectionRules, ATrustedProgramIsJudgedByTheFileItOpens) {
    const auto rules = sampleRules();
    const double now = rulesEnd - 1;
    const ESFileID linked{7, 42}, other{7, 43};
    auto reaching = [](std::string executable, ESArgumentFiles reached) {
        ESProcessFacts f = tool(claude, std::move(executable), true, true, {"prog", "-F", "../hl", "host"});
        f.reached = std::move(reached);
        return f;
    };
    const ESArgumentFiles linkOnly{{linked}};
    const ESArgumentFiles handed{{other}, true};
    const ESArgumentFiles unknown{{}, false, false};
    const struct {
        const char* name;
        std::string path;
        std::optional<ESFileID> file;
        ESProcessFacts facts;
        V verdict;
    } cases[] = {
        {"the file a link in its arguments reaches", "/Users/a/Secret/.ssh/id", linked,
         reaching("/usr/bin/ssh", linkOnly), V::refused},
        {"another file than the one they reach", "/Users/a/Secret/.ssh/id", other, reaching("/usr/bin/ssh", linkOnly),
         V::trusted},
        {"a file not known while they reach one", "/Users/a/Secret/.ssh/id", std::nullopt,
         reaching("/usr/bin/ssh", linkOnly), V::refused},
        {"no file reached, none known", "/Users/a/Secret/.ssh/id", std::nullopt, reaching("/usr/bin/ssh", {}),
         V::trusted},
        {"handed a file to read instructions from", "/Users/a/Secret/.ssh/id", linked,
         reaching("/usr/bin/ssh", handed), V::refused},
        {"arguments that cannot be told", "/Users/a/Secret/.ssh/id", other, reaching("/usr/bin/ssh", unknown),
         V::refused},
        {"a file named .ssh is no .ssh folder", "/Users/a/Secret/.ssh", other, reaching("/usr/bin/ssh", {}),
         V::refused},
        {"a program the user trusts reads anywhere", "/Users/a/Secret/x", other,
         reaching("/opt/tools/trusted-bin", linkOnly), V::trusted},
        {"but not what its arguments reach", "/Users/a/Secret/x", linked, reaching("/opt/tools/trusted-bin", linkOnly),
         V::refused},
    };
    for (const auto& c : cases) {
        const V verdict = rules.decide(c.path, std::nullopt, false, c.file, now, [&] { return c.facts; });
        EXPECT_EQ(verdict, c.verdict) << c.name << ": " << rawValue(verdict);
    }
}

// An "always" holds its own tool in its own folder: not another tool there, nor the same
// tool in a zone whose name only starts with the folder's, nor a move out of it.
TEST(ESProtectionRules, AnExceptionHoldsItsToolAndFolderAlone) {
    ESProtectionRules rules({"/home/u/secret", "/home/u/secret2"}, {},
                            {Exception{claude, "/home/u/secret", rulesEnd + 1, ESGrantScope::all}}, rulesEnd, false, {},
                            {}, std::nullopt);
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> destination;
        std::string tool;
        V verdict;
    };
    const Case cases[] = {
        {"its tool in its folder", "/home/u/secret/x", {}, claude, V::exception},
        {"another tool there", "/home/u/secret/x", {}, codex, V::refused},
        {"a sibling with a common prefix", "/home/u/secret2/x", {}, claude, V::refused},
        {"a move into the sibling", "/home/u/secret/x", "/home/u/secret2/x", claude, V::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto facts = [&] { return tool(c.tool); };
        std::optional<std::string_view> destination;
        if (c.destination) destination = *c.destination;
        EXPECT_EQ(rules.decide(c.path, destination, true, std::nullopt, rulesEnd - 1, facts, ESOperation::write),
                  c.verdict);
    }
}

// A permission lets through what its scope covers, and nothing more: reads; reads and writes;
// everything, removals and renames included (a write whose operation is not told is a plain
// write). It crosses the wire as such, and a damaged mark grants the less.
TEST(ESProtectionRules, AnExceptionCoversItsScopeAlone) {
    using O = ESOperation;
    using S = ESGrantScope;
    struct Case {
        S scope;
        bool writes;
        std::optional<O> operation;
        bool renamed;  // with a destination in the zone
        bool covered;
    };
    const Case cases[] = {
        {S::read, false, O::read, false, true},      {S::read, true, O::write, false, false},
        {S::read, true, std::nullopt, true, false},  {S::write, false, O::read, false, true},
        {S::write, true, O::write, false, true},     {S::write, true, std::nullopt, false, true},
        {S::write, true, O::remove, false, false},   {S::write, true, O::rename, true, false},
        {S::all, true, O::remove, false, true},      {S::all, true, O::rename, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", rawValue(c.scope), c.operation ? rawValue(*c.operation) : "write"));
        ESProtectionRules rules({"/Users/a/Secret"}, {}, {Exception{claude, "/Users/a/Secret", rulesEnd + 1, c.scope}},
                                rulesEnd, false, {}, {}, std::nullopt);
        auto facts = [] { return tool(claude); };
        const auto destination = c.renamed ? std::optional<std::string_view>("/Users/a/Secret/y") : std::nullopt;
        EXPECT_EQ(rules.decide("/Users/a/Secret/x", destination, c.writes, std::nullopt, rulesEnd - 1, facts, c.operation),
                  c.covered ? V::exception : V::refused);
        auto back = ESProtectionRules::fromWire(PlistValue(rules.dictionary()), 120, rulesEnd - 60);
        EXPECT_EQ(back.exceptions(), rules.exceptions());
    }

    // What older versions wrote, and damaged marks: the less.
    struct Mark {
        std::optional<PlistValue> readOnly, scope;
        S expected;
    };
    const Mark marks[] = {
        {std::nullopt, std::nullopt, S::all},
        {PlistValue(false), std::nullopt, S::all},
        {PlistValue(true), std::nullopt, S::read},
        {PlistValue(1), std::nullopt, S::read},
        {PlistValue("no"), std::nullopt, S::read},
        {PlistValue(true), PlistValue("write"), S::write},
        {PlistValue(true), PlistValue("all"), S::read},
        {std::nullopt, PlistValue("everything"), S::read},
        {std::nullopt, PlistValue(3), S::read},
    };
    for (const Mark& m : marks) {
        PlistValue::Dictionary entry{
            {"tool", PlistValue(claude)}, {"path", PlistValue("/Users/a/Secret")}, {"until", PlistValue(rulesEnd + 1)}};
        if (m.readOnly) entry["readOnly"] = *m.readOnly;
        if (m.scope) entry["scope"] = *m.scope;
        PlistValue::Dictionary d{{"paths", PlistValue(PlistValue::Array{PlistValue("/Users/a/Secret")})},
                                 {"exceptions", PlistValue(PlistValue::Array{PlistValue(entry)})}};
        const auto back = ESProtectionRules::fromWire(PlistValue(d), 120, rulesEnd - 60);
        ASSERT_EQ(back.exceptions().size(), 1u);
        EXPECT_EQ(back.exceptions()[0].scope, m.expected);
    }
}

TEST(ESProtectionRules, VerdictRawValues) {
    for (auto v : {V::refused, V::expired, V::outside, V::noTool, V::trusted, V::exception}) {
        EXPECT_EQ(protectionVerdictFrom(rawValue(v)), v);
        EXPECT_EQ(refuses(v), v == V::refused);
    }
    EXPECT_EQ(protectionVerdictFrom("Refused"), std::nullopt);
}

TEST(ESProtectionRules, TooBroadAndInside) {
    for (const char* p : {"/", "/Users", "/Volumes", "/usr/local", "/System/Volumes/Data/x", "/private/tmp",
                          "/private/var", "/bin/x", "/dev/disk1", "//Users//"})
        EXPECT_TRUE(ESProtectionRules::isTooBroad(p)) << p;
    for (const char* p : {"/private/var/folders", "/private/var/folders/x", "/Users/a/Documents", "/Volumes/USB"})
        EXPECT_FALSE(ESProtectionRules::isTooBroad(p)) << p;

    EXPECT_TRUE(ESProtectionRules::isInside("/Users/a/Secret", "/Users/a/Secret"));
    EXPECT_TRUE(ESProtectionRules::isInside("/Users/a/Secret/x", "/Users/a/Secret"));
    EXPECT_FALSE(ESProtectionRules::isInside("/Users/a/Secrets", "/Users/a/Secret"));
    EXPECT_FALSE(ESProtectionRules::isInside("/Users/a/Secret", "/Users/a/Secret/"));
    EXPECT_TRUE(ESProtectionRules::isInside("/Users/a/Secret/x", "/Users/a/Secret/"));
    EXPECT_FALSE(ESProtectionRules::isInside("/users/a/secret", "/Users/a/Secret"));  // case counts
}

TEST(ESProtectionRules, CanonicallyEquivalentPathsMatch) {
    const std::string composed = "/Users/a/R\xC3\xA9sum\xC3\xA9";     // é precomposed
    const std::string decomposed = "/Users/a/Re\xCC\x81sume\xCC\x81";  // e + combining acute
    ESProtectionRules rules({composed}, {}, {}, rulesEnd, false, {}, {}, std::nullopt);
    EXPECT_EQ(rules.zone(decomposed + "/cv.pdf"), composed);
    EXPECT_TRUE(ESProtectionRules::isInside(composed + "/x", decomposed));
    EXPECT_EQ(rules.decide(decomposed + "/cv.pdf", std::nullopt, true, rulesEnd - 1, [] { return tool(claude); }),
              V::refused);

    ESProtectionRules excepted({decomposed}, {}, {Exception{claude, composed, rulesEnd + 1}}, rulesEnd, false, {}, {},
                               std::nullopt);
    EXPECT_EQ(excepted.decide(composed + "/x", std::nullopt, true, rulesEnd - 1, [] { return tool(claude); }),
              V::exception);
    // Invalid UTF-8 is compared byte for byte.
    ESProtectionRules raw({"/Users/a/\xFF"}, {}, {}, rulesEnd, false, {}, {}, std::nullopt);
    EXPECT_FALSE(raw.zone("/Users/a/\xFE/x"));
    EXPECT_TRUE(raw.zone("/Users/a/\xFF/x"));
}

TEST(ESProtectionRules, NormalisingInitialiserDropsWhatCannotApply) {
    ESProtectionRules rules({"/", "/Users", "/usr/local", "/System/Volumes/Data/x", "/private/tmp", "Documents/x",
                             "/private/var/folders/x", "/Users/a/Documents", "/Users/a/Documents"},
                            {"ssh"}, {Exception{codex, "relative", rulesEnd}, Exception{codex, "/Users/a", rulesEnd}},
                            rulesEnd, true, {"/Users", "/Users/a/G"}, {"relative", "/Users/a/Library"},
                            std::string("protection.json"));
    EXPECT_EQ(rules.paths(),
              (std::vector<std::string>{"/private/var/folders/x", "/Users/a/Documents", "/Users/a/Documents"}));
    EXPECT_EQ(rules.guarded(), (std::vector<std::string>{"/Users/a/G"}));
    EXPECT_EQ(rules.exceptions(), (std::vector<Exception>{Exception{codex, "/Users/a", rulesEnd}}));
    EXPECT_EQ(rules.policyFile(), std::nullopt);
    // The given parents first, then every folder above the zones and guarded folders.
    EXPECT_EQ(rules.ancestors(), (std::vector<std::string>{"/Users/a/Library", "/private/var/folders", "/private/var",
                                                           "/private", "/Users/a", "/Users"}));
    EXPECT_EQ(ESProtectionRules::off().paths().size(), 0u);
    EXPECT_EQ(ESProtectionRules::off().decide("/x", std::nullopt, true, 0, [] { return tool(codex); }), V::expired);
}

TEST(ESProtectionRules, AncestorsZonesAndFilter) {
    EXPECT_EQ(ESProtectionRules::ancestors(settingsFolder, "/Users/a"),
              (std::vector<std::string>{"/Users/a/Library/Application Support", "/Users/a/Library"}));
    EXPECT_EQ(ESProtectionRules::ancestors(settingsFolder, "/Users/a/"),
              (std::vector<std::string>{"/Users/a/Library/Application Support", "/Users/a/Library"}));
    EXPECT_TRUE(ESProtectionRules::ancestors("/Volumes/x/y", "/Users/a").empty());
    EXPECT_TRUE(ESProtectionRules::ancestors("/Users/a/x", "/Users/a").empty());
    EXPECT_EQ(ESProtectionRules::ancestors("/Volumes/Data/proj/", "/"),
              (std::vector<std::string>{"/Volumes/Data", "/Volumes"}));

    ESProtectionRules rules({"/Users/a", "/Users/a/Secret", "/a/x"}, {}, {}, rulesEnd, false, {"/a/x", "/a/y"}, {},
                            std::nullopt);
    EXPECT_EQ(rules.zone("/Users/a/Secret/x"), "/Users/a/Secret");
    EXPECT_EQ(rules.zone("/Users/a/Secrets"), "/Users/a");
    EXPECT_EQ(rules.zone("/Users/b"), std::nullopt);
    EXPECT_EQ(rules.guardedZone("/a/y/z"), "/a/y");
    EXPECT_EQ(rules.filtered(), (std::vector<std::string>{"/Users/a", "/Users/a/Secret", "/a/x", "/a/y"}));
    EXPECT_TRUE(rules.concerns("/tmp/x", std::string_view("/a/y/z")));
    EXPECT_TRUE(rules.concerns("/Users", std::nullopt));  // a parent of a zone, exactly
    EXPECT_FALSE(rules.concerns("/tmp/x", std::nullopt));
}

TEST(ESProtectionRules, AskableZoneAndHiddenSettings) {
    const auto rules = sampleRules();
    EXPECT_EQ(rules.askableZone("/Users/a/Secret/x", std::string_view("/Users/a/Secret/y")), "/Users/a/Secret");
    EXPECT_EQ(rules.askableZone("/tmp/x", std::string_view("/Users/a/Secret/y")), "/Users/a/Secret");
    EXPECT_EQ(rules.askableZone("/Users/a/Secret/x", std::string_view("/Users/a/Other/y")), std::nullopt);
    EXPECT_EQ(rules.askableZone(settingsFolder + "/x", std::nullopt), std::nullopt);
    EXPECT_EQ(rules.askableZone("/Users/a/Library", std::string_view("/Users/a/Secret/L")), std::nullopt);
    EXPECT_EQ(rules.askableZone("/tmp/x", std::nullopt), std::nullopt);

    for (const char* m : {"/Users/a/", "/Users/a/Library", "/Users/a/Library/Application Support/Quorrin/x",
                          "/Users/a/Library/Application Support/Quorrin"})
        EXPECT_TRUE(rules.hidesSettings(m)) << m;
    for (const char* m : {"/", "///", "/Volumes/USB", "/Users/a/Lib"}) EXPECT_FALSE(rules.hidesSettings(m)) << m;
}

TEST(ESProtectionRules, WireFormRoundTripsWithTheReceiversValidity) {
    const auto rules = sampleRules();
    PlistValue wire(rules.dictionary());
    EXPECT_EQ(wire.find("until"), nullptr);
    const double now = 1'700'000'000;
    EXPECT_EQ(ESProtectionRules::fromWire(wire, 120, now), rules.valid(now + 120));
    EXPECT_EQ(ESProtectionRules::fromWire(wire, 900, now).until(), now + 600);
    EXPECT_EQ(ESProtectionRules::fromWire(wire, -5, now).until(), now);
    EXPECT_EQ(ESProtectionRules::fromWire(wire, std::nan(""), now).until(), now);  // never "valid forever"

    // The journal kept apart from the settings travels with them; rules without it (from a
    // daemon that keeps it beside the settings) read as before, and a relative one is dropped.
    EXPECT_EQ(wire.find("journalFile"), nullptr);
    ESProtectionRules apart({"/home/a/S"}, {}, {}, rulesEnd, false, {"/home/a/.config/quorrin", "/home/a/.local/share/quorrin"},
                            {}, std::string("/home/a/.config/quorrin/protection.json"),
                            std::string("/home/a/.local/share/quorrin/events.jsonl"));
    PlistValue apartWire(apart.dictionary());
    EXPECT_EQ(apartWire.stringFor("journalFile"), "/home/a/.local/share/quorrin/events.jsonl");
    EXPECT_EQ(ESProtectionRules::fromWire(apartWire, 120, now), apart.valid(now + 120));
    auto relative = apart.dictionary();
    relative["journalFile"] = PlistValue("events.jsonl");
    EXPECT_EQ(ESProtectionRules::fromWire(PlistValue(relative), 120, now).journalFile(), std::nullopt);
}

TEST(ESProtectionRules, WireFormReadsSoftly) {
    const double now = 1000;
    PlistValue::Dictionary d{
        {"paths", PlistValue(PlistValue::Array{PlistValue("/Users/a/S")})},
        {"trusted", PlistValue(PlistValue::Array{PlistValue("git"), PlistValue(3)})},  // one bad element empties it
        {"ask", PlistValue(1)},
        {"exceptions", PlistValue(PlistValue::Array{
                           PlistValue(PlistValue::Dictionary{{"tool", PlistValue(codex)}, {"path", PlistValue("/Users/a")}}),
                           PlistValue(PlistValue::Dictionary{
                               {"tool", PlistValue(codex)}, {"path", PlistValue("/Users/a/S")}, {"until", PlistValue(5)}}),
                       })},
        {"policyFile", PlistValue(7)},
    };
    auto rules = ESProtectionRules::fromWire(PlistValue(d), 120, now);
    EXPECT_EQ(rules.paths(), (std::vector<std::string>{"/Users/a/S"}));
    EXPECT_TRUE(rules.trusted().empty());
    EXPECT_TRUE(rules.ask());
    EXPECT_EQ(rules.exceptions(), (std::vector<Exception>{Exception{codex, "/Users/a/S", 5}}));
    EXPECT_EQ(rules.policyFile(), std::nullopt);

    d["exceptions"] = PlistValue(PlistValue::Array{PlistValue("x")});
    EXPECT_TRUE(ESProtectionRules::fromWire(PlistValue(d), 120, now).exceptions().empty());

    auto empty = ESProtectionRules::fromWire(PlistValue(PlistValue::Array{}), 120, now);
    EXPECT_TRUE(empty.paths().empty());
    EXPECT_FALSE(empty.ask());
    EXPECT_EQ(empty.until(), now + 120);
    EXPECT_EQ(empty.decide("/x", std::nullopt, true, now, [] { return tool(codex); }), V::outside);
}

}  // namespace
}  // namespace quorrin
