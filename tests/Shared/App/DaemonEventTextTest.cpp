/*
 * Checks how stored French sentences are recognised, taken apart and shown in another language.
 * Template filling comes first, since the other tests rely on it, then activity details, scan
 * reasons and alert bodies. Each recogniser matches a text against known shapes, looks up the
 * fixed parts and puts the data back, and a text that matches no shape comes back unchanged.
 * Look-ups here are small tables, some of which record the keys asked for, which shows that paths
 * are never sent to translation.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Shared/App/DaemonEventText.hpp"
#include "Shared/App/TextTemplate.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"

namespace quorrin {
namespace {

// A table-backed look-up that records every key it was asked for.
struct Recorder {
    // Takes the table by value and moves it in, so a test can pass a braced list directly and
    // still add entries to the member later.
    explicit Recorder(std::map<std::string, std::string> entries) : table(std::move(entries)) {}
    std::map<std::string, std::string> table;
    std::set<std::string> asked;
    // The returned function points back to this recorder, so the recorder must outlive it and stay
    // where it is. In return, entries added to the table later are seen by look-ups already handed
    // out. A key with no entry is recorded and returned unchanged.
    TextLookup lookup() {
        return [this](const std::string& key) {
            asked.insert(key);
            auto it = table.find(key);
            return it == table.end() ? key : it->second;
        };
    }
};

// Stands for an interface in French, where each key is its own text.
const TextLookup identity = [](const std::string& key) { return key; };

TEST(TextTemplate, FillsInOrderAndByPositionInOnePass) {
    EXPECT_EQ(TextTemplate::fill("%2$@ puis %1$@", {"a", "b"}), "b puis a");
    // Inserted values are not scanned again, so the "%@" given as second value stays as text. The
    // unnumbered placeholder keeps a count of its own, which starts at the first value whatever
    // the numbered ones used.
    EXPECT_EQ(TextTemplate::fill("%1$lld de %2$@ (%@)", {"3", "%@"}), "3 de %@ (3)");
    // The second placeholder has no value left and becomes empty, which leaves the trailing space.
    EXPECT_EQ(TextTemplate::fill("%@ %@", {"%d"}), "%d ");
    // A doubled percent sign becomes one, a percent sign that starts no placeholder stays, and a
    // position beyond the values gives nothing.
    EXPECT_EQ(TextTemplate::fill("100%% sûr, 5% et %9$@", {"x"}), "100% sûr, 5% et ");
}

// Taking a sentence apart and rebuilding it with its own French words must give the same bytes,
// whether or not its shape is recognised. The last text matches no shape and is simply passed
// through.
TEST(DaemonEventText, RecognisedTextsComeBackIdenticalWithAnIdentityTable) {
    for (const std::string text : {
             "Accès bloqué (mode Protection) : claude \u2192 /Users/u/.ssh/id_rsa",
             "Dossier Documents signalé par macOS, sans fichier précis",
             "Dossier Documents signalé par le système, sans fichier précis",
             "Lancement de Cursor",
             "Arrêt de Cursor",
             "12 autres changements regroupés dans Code",
             "Création / Modification dans Code",
             "Quelque chose d'autre",
         })
        EXPECT_EQ(DaemonEventText::details(text, identity), text);
}

TEST(DaemonEventText, TranslatesFixedPartsAndNamesButNeverPaths) {
    // Some entries are whole templates and others single words, because a sentence is translated
    // in parts. "claude" and "Code" are there to show where a name is looked up and where it must
    // not be.
    Recorder english{{{"Accès bloqué (mode Protection) : %1$@ \u2192 %2$@", "Blocked: %1$@ \u2192 %2$@"},
                      {"claude", "Claude Code"},
                      {"Création", "Creation"},
                      {"Suppression", "Deletion"},
                      {"%1$@ dans %2$@", "%1$@ in %2$@"},
                      {"Code", "Source"},
                      {"%1$lld autres changements regroupés dans %2$@", "%1$lld more changes in %2$@"},
                      {"Dossier %@ signalé par macOS, sans fichier précis", "Folder %@ flagged"},
                      {"Dossier %@ signalé par le système, sans fichier précis", "Folder %@ seen"},
                      {"Bureau", "Desktop"},
                      {"Lancement de %@", "Launch of %@"},
                      {"Modification", "Change"},
                      {"Renommage de %@", "Renamed from %@"}}};
    auto t = english.lookup();
    // In a blocked access the app's name is looked up, so "claude" becomes "Claude Code". The path
    // is put back as it was, and the next check shows that it was not even asked for.
    EXPECT_EQ(DaemonEventText::details("Accès bloqué (mode Protection) : claude \u2192 /a/b", t), "Blocked: Claude Code \u2192 /a/b");
    EXPECT_FALSE(english.asked.contains("/a/b"));
    // The operations are split at the slash and translated one by one, then joined to the
    // translated zone by the "dans" template.
    EXPECT_EQ(DaemonEventText::details("Création / Suppression dans Code", t), "Creation / Deletion in Source");
    // A rename with its old name: the name is data, never translated.
    EXPECT_EQ(DaemonEventText::details("Modification / Renommage de Code dans Code", t),
              "Change / Renamed from Code in Source");
    // The count is read as a number and written again, so the plus sign is lost.
    EXPECT_EQ(DaemonEventText::details("+7 autres changements regroupés dans Code", t), "7 more changes in Source");
    EXPECT_EQ(DaemonEventText::details("Dossier Bureau signalé par macOS, sans fichier précis", t), "Folder Desktop flagged");
    EXPECT_EQ(DaemonEventText::details("Dossier Bureau signalé par le système, sans fichier précis", t), "Folder Desktop seen");
    // The blocked access above already asked for "claude". Without this clearing, the check after
    // the launch sentence would fail because of that earlier request.
    english.asked.clear();
    EXPECT_EQ(DaemonEventText::details("Lancement de claude", t), "Launch of claude");
    EXPECT_FALSE(english.asked.contains("claude"));
    // An empty name is accepted here, unlike in the folder sentence, which stays unchanged when
    // its name is empty.
    EXPECT_EQ(DaemonEventText::details("Lancement de ", t), "Launch of ");
    // The fixed sentences of a Protection interruption, whole.
    english.table[std::string(ProtectionInterruptionText::interrupted)] = "Protection interrupted";
    EXPECT_EQ(DaemonEventText::details(std::string(ProtectionInterruptionText::interrupted), t), "Protection interrupted");
    // Events lost before they were read: the count kept, the words the language's.
    english.table[std::string(ProtectionInterruptionText::lostKey)] = "%lld events lost";
    EXPECT_EQ(DaemonEventText::details("7000 événements perdus", t), "7000 events lost");
}

// What it is for: a journal line of before the facts, as stored, still reads in the
// interface's language, its origin (none) told by its name.
TEST(DaemonEventText, ReadsTheDetailsOfAJournalLineOfBeforeTheFacts) {
    // The adjacent pieces join into a single line of JSON. It has neither facts nor an origin key,
    // and its app name is the one that stood for an unknown origin.
    const std::string older =
        R"({"appIconSymbol":"folder.badge.questionmark","appName":"Système","bundleIdentifier":"",)"
        R"("details":"Accès bloqué (mode Protection) : Système → ~/Secrets/key","kindRaw":"Accès zone sensible",)"
        R"("severityRaw":"critical","target":"~/Secrets/key","timestamp":1700000000.25})";
    const auto record = ActivityEventRecord::fromJSONLine(older);
    // The record is dereferenced below, so the test has to stop here if the line could not be
    // read.
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->facts);
    EXPECT_EQ(record->origin, ActivityEventRecord::Origin::unknown);
    Recorder english{{{"Accès bloqué (mode Protection) : %1$@ \u2192 %2$@", "Blocked: %1$@ \u2192 %2$@"},
                      {"Système", "System"}}};
    // "Système" is looked up like any app name in this sentence and becomes "System", while the
    // path stays as stored.
    EXPECT_EQ(DaemonEventText::details(*record->details, english.lookup()), "Blocked: System \u2192 ~/Secrets/key");
    EXPECT_FALSE(english.asked.contains("~/Secrets/key"));
}

TEST(DaemonEventText, UnrecognisedShapesStayUnchanged) {
    // The table knows "Création" and "Code", so a sentence translated by halves would show up as a
    // difference.
    Recorder english{{{"Création", "Creation"}, {"Code", "Source"}}};
    auto t = english.lookup();
    // Each text breaks a known shape: no arrow, no folder name, a count in words or missing, or an
    // operation that is not recognised. One unknown piece is enough to leave the whole sentence
    // alone, as "Lecture" does in the last text.
    for (const std::string text : {
             "Accès bloqué (mode Protection) : claude sans flèche",
             "Dossier  signalé par macOS, sans fichier précis",
             "Dossier signalé par macOS, sans fichier précis",
             "Dossier  signalé par le système, sans fichier précis",
             "douze autres changements regroupés dans Code",
             " autres changements regroupés dans Code",
             "Création / Lecture dans Code",
         })
        EXPECT_EQ(DaemonEventText::details(text, t), text) << text;
}

TEST(DaemonEventText, ScanReasonsConvertEachPiece) {
    Recorder english{{{"Base TCC illisible", "TCC database unreadable"},
                      {"Extensions Claude illisibles : %lld", "%lld Claude extensions unreadable"},
                      {"Configuration MCP de %@ illisible", "MCP configuration of %@ unreadable"}}};
    auto t = english.lookup();
    // The reasons are split at " ; ", converted separately and joined again with the same
    // separator.
    EXPECT_EQ(DaemonEventText::scanReason("Base TCC illisible ; Extensions Claude illisibles : 3", t),
              "TCC database unreadable ; 3 Claude extensions unreadable");
    EXPECT_EQ(DaemonEventText::scanReason("Configuration MCP de Cursor illisible", t), "MCP configuration of Cursor unreadable");
    // The count must be a number, so "trois" leaves the piece in French.
    EXPECT_EQ(DaemonEventText::scanReason("Extensions Claude illisibles : trois", t), "Extensions Claude illisibles : trois");
    EXPECT_EQ(DaemonEventText::scanReason("Extensions illisibles : ", t), "Extensions illisibles : ");
}

const std::string blockedTemplate = "%@ a demandé l'accès à %@. Le mode Protection a refusé cette demande.";

TEST(AlertBodyText, ArgumentsByPositionWithNoEmptyValue) {
    // Two placeholders leave three fixed pieces, and the first is empty because the template
    // begins with a placeholder. Numbered placeholders are cut out in the same way.
    EXPECT_EQ(AlertBodyText::literals(blockedTemplate),
              (std::vector<std::string>{"", " a demandé l'accès à ", ". Le mode Protection a refusé cette demande."}));
    EXPECT_EQ(AlertBodyText::literals("%2$@ x %1$@"), (std::vector<std::string>{"", " x ", ""}));
    // The values are what stands between the fixed pieces: the text before " a demandé l'accès à "
    // and the text from there to the closing sentence.
    EXPECT_EQ(AlertBodyText::arguments("claude a demandé l'accès à /a/b. Le mode Protection a refusé cette demande.",
                                       blockedTemplate),
              (std::vector<std::string>{"claude", "/a/b"}));
    // Nothing stands before the first fixed piece, so the first value would be empty and the match
    // is refused.
    EXPECT_EQ(AlertBodyText::arguments(" a demandé l'accès à /a/b. Le mode Protection a refusé cette demande.",
                                       blockedTemplate),
              std::nullopt);
    // A template without a placeholder has no values to give, so it never matches this way.
    EXPECT_EQ(AlertBodyText::arguments("anything", "no placeholder"), std::nullopt);
    // Template 1 shares its beginning with template 2 but only matches itself.
    const auto& t = AlertBodyText::templates();
    const std::string knownHosts = TextTemplate::fill(t[0], {"~/.ssh/known_hosts"});
    EXPECT_TRUE(AlertBodyText::arguments(knownHosts, t[0]));
    EXPECT_FALSE(AlertBodyText::arguments(knownHosts, t[1]));
}

TEST(AlertBodyText, CanonicalAndLocalisedForms) {
    const auto& t = AlertBodyText::templates();
    // Just two of the templates have an English form here, so the others behave as sentences not
    // yet translated.
    std::map<std::string, std::string> table{{t[2], "A change was seen on %@."}, {t[3], "%@ asked for %@; refused."}};
    TextLookup english = [&](const std::string& key) { return table.contains(key) ? table.at(key) : key; };
    const std::string french = TextTemplate::fill(t[2], {"/x"});
    EXPECT_EQ(AlertBodyText::canonical(french, english), french);
    // The body is matched against the English form of each template, and its values are then put
    // into the French one. The French text is thus the common form, whatever language the body was
    // written in.
    EXPECT_EQ(AlertBodyText::canonical("A change was seen on /x.", english), french);
    EXPECT_EQ(AlertBodyText::canonical("cat asked for /y; refused.", english), TextTemplate::fill(t[3], {"cat", "/y"}));
    EXPECT_EQ(AlertBodyText::canonical("Autre chose", english), "Autre chose");
    // Shown in English in an English app, in French in a French app.
    EXPECT_EQ(AlertBodyText::localized(french, english, english), "A change was seen on /x.");
    // The second argument is the look-up used to recognise English bodies and the third the one
    // used for display. Here the display is in French, so the English body turns back into French.
    EXPECT_EQ(AlertBodyText::localized("A change was seen on /x.", english, identity), french);
    // Without an English localisation an English body is not recognised.
    EXPECT_EQ(AlertBodyText::localized("A change was seen on /x.", identity, identity), "A change was seen on /x.");
}

TEST(AlertBodyText, FormsTakenApartOnceGiveTheSameAnswers) {
    const auto& t = AlertBodyText::templates();
    std::map<std::string, std::string> table{{t[0], "Seen in %@ (SSH)."}, {t[3], "%@ asked for %@; refused."}};
    TextLookup english = [&](const std::string& key) { return table.contains(key) ? table.at(key) : key; };
    // Built once from the English look-up and then used for all bodies below, so the templates
    // need not be taken apart again for each alert.
    const AlertBodyText::Forms forms(english);
    struct Case {
        std::string body, canonical, shown;  // shown: in an English app
    };
    // The rows cover bodies in French, in English, without an English form, with an empty value,
    // empty altogether and unknown. In the fifth row the values themselves look like placeholders
    // and must survive both the matching and the refilling as plain text.
    const std::vector<Case> cases{
        {TextTemplate::fill(t[0], {"~/.ssh"}), TextTemplate::fill(t[0], {"~/.ssh"}), "Seen in ~/.ssh (SSH)."},
        {"Seen in ~/.ssh (SSH).", TextTemplate::fill(t[0], {"~/.ssh"}), "Seen in ~/.ssh (SSH)."},
        {TextTemplate::fill(t[1], {"/p"}), TextTemplate::fill(t[1], {"/p"}), TextTemplate::fill(t[1], {"/p"})},
        {"cat asked for /y; refused.", TextTemplate::fill(t[3], {"cat", "/y"}), "cat asked for /y; refused."},
        {"%@ asked for %d; refused.", TextTemplate::fill(t[3], {"%@", "%d"}), "%@ asked for %d; refused."},
        {" asked for /y; refused.", " asked for /y; refused.", " asked for /y; refused."},  // an empty value
        {"", "", ""},
        {"Autre chose", "Autre chose", "Autre chose"},
    };
    // The prepared forms and the direct functions are held to the same expected texts, so a change
    // to one of them alone shows up here.
    for (const auto& c : cases) {
        EXPECT_EQ(forms.canonical(c.body), c.canonical) << c.body;
        EXPECT_EQ(forms.localized(c.body, english), c.shown) << c.body;
        EXPECT_EQ(AlertBodyText::canonical(c.body, english), c.canonical) << c.body;
        EXPECT_EQ(AlertBodyText::localized(c.body, english, english), c.shown) << c.body;
    }
}

}  // namespace
}  // namespace quorrin
