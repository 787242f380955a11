// The event detail pane against an app state: tabs, facts, banner, context, the blocked
// access allowances, the ignore action, the rule sheet and the export button.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <nlohmann/json.hpp>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/Assessment/AssessmentView.hpp"
#include "app/Features/EventDetail/ActivityDetailViews.hpp"
#include "app/Features/EventDetail/ActivityEventDetail.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "app/Features/Rules/AddRuleSheet.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"
#include "tests/app/Features/EventDetail/DetailTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using test::kNow;

// Drives a real ActivityEventDetail pane by clicking its buttons and reading its widgets back,
// with an AppState, a settings file and an owner check that the fixture supplies. A test builds an
// event, passes it to make(), and checks the pane again after changing the state or clicking. The
// pane gets the state by reference and the file and authenticator by pointer, so these must
// outlive it. Some tests change zones or alerts after the pane exists, to prove that it follows
// the state rather than a copy taken when it was built.
class EventDetailTest : public test::DSTest {
protected:
    // The state is rebuilt for each test, so alerts and zones set by one do not reach the next.
    // RecordingService accepts every status change, which lets the ignore action succeed without a
    // daemon.
    void SetUp() override {
        DSTest::SetUp();
        state = std::make_unique<AppState>(std::make_shared<test::RecordingService>(), AppStateDependencies::inert());
    }
    void settle() {
        // A fixed number of rounds, because handling one event may post another. It does not wait
        // for time to pass, so work that hangs on a longer timer would not be finished here.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }
    // Everything the pane would take from the outside is replaced: the clock stands still at kNow,
    // so expiry times can be compared exactly, and export opens no dialog and writes no file.
    ActivityEventDetail::Environment environment() {
        ActivityEventDetail::Environment e;
        e.protectionFile = &file;
        e.authenticator = &owner;
        e.now = [] { return kNow; };
        EventExport::Environment& exporting = e.exporting.emplace();
        // Returning no destination stands for a user who cancels the file dialog. The proposed
        // name is recorded first, and that is what the export test checks.
        exporting.chooseDestination = [this](const QString&, const QString& name) -> std::optional<std::string> {
            suggested.push_back(name);
            return std::nullopt;
        };
        exporting.write = [](const std::string&, const std::string&) -> std::expected<void, std::string> { return {}; };
        exporting.showError = [](const QString&) {};
        return e;
    }
    std::unique_ptr<ActivityEventDetail> make(const ActivityEvent& event) {
        return std::make_unique<ActivityEventDetail>(*state, event, environment());
    }
    // Target and app name matter here: the file lies under the ~/.ssh zone of blockZone(), and the
    // tool must be a known one, or the pane would have no allowance to offer.
    ActivityEvent blockedEvent() {
        auto e = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical, kNow, "Claude Desktop");
        e.blocked = true;
        return e;
    }
    // Replaces the whole zone list with one zone at block level, the level an allowance needs.
    // Tests call it before or after make(), depending on whether they check the first display or
    // the update.
    void blockZone() {
        SensitiveZone z;
        z.path = "~/.ssh";
        z.label = "SSH";
        z.monitoring = SensitiveZone::Monitoring::block;
        state->setSensitiveZones({z});
    }

    // Declaration order counts: home_ must exist before file, whose path is built from it, and it
    // is destroyed after file, so the folder is removed last.
    test::ScopedTimeZone utc_{"UTC"};
    test::TemporaryHome home_;
    ProtectionSettingsFile file{home_ / "protection.json", [](const std::string&, const std::string&) {}};
    InMemoryOwnerAuthenticator owner;
    std::vector<QString> suggested;
    std::unique_ptr<AppState> state;
};

TEST_F(EventDetailTest, TabsCarryTheSeverityDotExceptForInfo) {
    for (auto kind : {DSStatusKind::info, DSStatusKind::success, DSStatusKind::neutral, DSStatusKind::warning,
                      DSStatusKind::critical}) {
        auto pane = make(test::event(K::fileRead, "/tmp/a", kind));
        EXPECT_EQ(pane->tabButton(DetailTab::details)->dot(), nullptr);
        // The dot is expected for four of the five severities, success and neutral included; a
        // check for warning or critical alone would fail here.
        EXPECT_EQ(pane->tabButton(DetailTab::assessment)->dot() != nullptr, kind != DSStatusKind::info);
        EXPECT_EQ(pane->tabButton(DetailTab::details)->titleLabel()->text(), "Détails");
        EXPECT_TRUE(pane->tabButton(DetailTab::details)->isSelected());
    }
}

TEST_F(EventDetailTest, SystemEventWithoutDetails) {
    auto pane = make(test::event(K::fileWrite, "/Users/ana/run.SH", DSStatusKind::warning, kNow, "Système"));
    EXPECT_EQ(pane->titleLabel()->text(), "Écriture fichier");
    EXPECT_EQ(pane->severityBadge()->text(), "Avertissement");
    EXPECT_EQ(pane->targetLabel()->text(), "/Users/ana/run.SH");
    // Type, time and application make three rows; a fourth appears only when the event has
    // details, and this one has none. Index 2 is therefore the application, shown as unknown for
    // "Système".
    ASSERT_EQ(pane->factRows().size(), 3u);
    EXPECT_EQ(pane->factRows()[2]->value()->text(), "Inconnue");
    ASSERT_NE(pane->unattributedBanner(), nullptr);
    EXPECT_EQ(pane->unattributedBanner()->plainText(),
              "Ce changement n'est pas attribué à une application IA. L'observation seule ne permet pas d'établir sa cause.");
    EXPECT_TRUE(pane->contextLabel()->text().startsWith("Un fichier exécutable (script)"));
    EXPECT_EQ(pane->blockedSection(), nullptr);
}

// Only the actions that apply: no assessment for a change of no known origin, no rule for
// a kind that rules do not act on yet.
TEST_F(EventDetailTest, ActionsAreOfferedOnlyWhereTheyApply) {
    // The two buttons vary independently: a write of unknown origin still offers a rule but no
    // assessment, while a command or a connection by a named app offers the reverse.
    const struct {
        K kind;
        const char* app;
        bool unknownOrigin;
        bool assess, rule;
    } cases[] = {
        {K::sensitiveAccess, "Claude Desktop", false, true, true},
        {K::fileWrite, "Système", true, false, true},
        {K::processExec, "Claude Code", false, true, false},
        {K::networkOut, "Claude Desktop", false, true, false},
    };
    for (const auto& c : cases) {
        auto e = test::event(c.kind, "/p/x", DSStatusKind::warning, kNow, c.app);
        if (c.unknownOrigin) e.origin = ActivityEventRecord::Origin::unknown;
        auto pane = make(e);
        // isHidden() is asked rather than isVisible(), since the pane is never shown: Qt reports a
        // child of an unshown window as not visible even when nothing has hidden it.
        EXPECT_EQ(!pane->assessmentButton()->isHidden(), c.assess) << c.app;
        EXPECT_EQ(!pane->ruleButton()->isHidden(), c.rule) << c.app;
        EXPECT_FALSE(pane->exportButton()->isHidden());
    }
}

TEST_F(EventDetailTest, IgnoreFollowsTheLinkedAlert) {
    const auto e = test::event(K::sensitiveAccess, "/p/x", DSStatusKind::warning, kNow, "Claude Desktop");
    auto pane = make(e);
    // No alert: nothing to ignore, so no button.
    EXPECT_TRUE(pane->ignoreButton()->isHidden());
    EXPECT_EQ(pane->protectionCaption()->text().toStdString(), state->protectionHealth().caption());

    SecurityAlert a;
    // The ID computed from the event is the whole link between the two; the alert's title and
    // other fields play no part in finding it.
    a.id = EventAlertEngine::alertID(e);
    a.title = "Changement dans une zone sensible";
    state->setAlerts({a});
    EXPECT_FALSE(pane->ignoreButton()->isHidden());
    EXPECT_EQ(pane->ignoreButton()->text(), "Ignorer");
    EXPECT_TRUE(pane->ignoreButton()->isEnabled());

    pane->ignoreButton()->click();
    // The result of the click is read after the event loop has run, so the test does not depend on
    // the status change being finished inside click().
    settle();
    ASSERT_EQ(state->alerts().size(), 1u);
    EXPECT_EQ(state->alerts()[0].status, SecurityAlert::Status::ignored);
    EXPECT_EQ(pane->ignoreButton()->text(), "Alerte ignorée");
    EXPECT_FALSE(pane->ignoreButton()->isEnabled());
}

TEST_F(EventDetailTest, BlockedAccessOffersAllowancesWhileToolAndZoneAreKnown) {
    // Built before the zone is set on purpose: the same pane must then swap its "nothing to allow"
    // text for the allowance panel once the state changes.
    auto pane = make(blockedEvent());
    EXPECT_EQ(pane->titleLabel()->text(), "Accès bloqué dans une zone sensible");
    EXPECT_TRUE(pane->contextLabel()->text().startsWith("Un outil IA a voulu lire"));
    ASSERT_NE(pane->blockedSection(), nullptr);
    // No block-level zone yet: nothing to allow.
    EXPECT_TRUE(pane->allowancePanel()->isHidden());
    EXPECT_FALSE(pane->nothingToAllowLabel()->isHidden());

    blockZone();
    EXPECT_FALSE(pane->allowancePanel()->isHidden());
    EXPECT_TRUE(pane->nothingToAllowLabel()->isHidden());
    EXPECT_EQ(pane->instructionLabel()->text(),
              "Si cet accès était voulu, autorisez Claude Desktop dans ~/.ssh ; il pourra réessayer aussitôt.");

    pane->oneHourButton()->click();
    ASSERT_TRUE(pane->allowedUntil());
    ASSERT_NE(pane->allowedBanner(), nullptr);
    EXPECT_TRUE(pane->allowedBanner()->plainText().startsWith("Autorisé Claude Desktop peut accéder à ~/.ssh jusqu'à "));
    EXPECT_TRUE(pane->allowancePanel()->isHidden());
    // Reads the file back instead of trusting the banner, so a confirmation shown without a saved
    // exception would fail. The clock is fixed, hence exactly kNow + 3600 for one hour.
    const auto saved = nlohmann::json::parse(test::readFile(file.url()));
    EXPECT_EQ(saved["exceptions"][0]["until"].get<double>(), kNow + 3600);
}

TEST_F(EventDetailTest, AllowingForGoodNeedsTheOwner) {
    blockZone();
    auto pane = make(blockedEvent());
    pane->foreverButton()->click();
    // The click alone grants nothing: the request stays pending until the test answers it. After a
    // refusal the panel must still be offered and the file must still read as empty.
    ASSERT_EQ(owner.pending.size(), 1u);
    owner.answer(false);
    EXPECT_FALSE(pane->allowedUntil());
    EXPECT_FALSE(pane->allowancePanel()->isHidden());
    EXPECT_EQ(test::readFile(file.url()), "");

    pane->foreverButton()->click();
    owner.answer(true);
    // Despite its name, allowedUntil() holds the complete confirmation sentence, and here it
    // carries no end time because the allowance does not expire.
    EXPECT_EQ(pane->allowedUntil(), "Claude Desktop peut toujours accéder à ~/.ssh (tout, suppressions comprises). "
                                    "Réglages > Général pour le retirer.");
    EXPECT_TRUE(pane->allowancePanel()->isHidden());

    // An answer after the pane is gone changes nothing on screen and does not crash.
    pane->foreverButton()->click();
    // The request is still pending at this point, and the authenticator belongs to the fixture, so
    // its callback runs after the pane has been destroyed.
    pane.reset();
    owner.answer(true);
}

TEST_F(EventDetailTest, RuleSheetStartsFromTheEvent) {
    auto pane = make(test::event(K::fileRead, "/Users/ana/Documents/impots.pdf"));
    EXPECT_FALSE(pane->showRuleSheet());
    pane->ruleButton()->click();
    ASSERT_TRUE(pane->showRuleSheet());
    ASSERT_TRUE(pane->ruleSheet()->form().prefill());
    EXPECT_EQ(pane->ruleSheet()->form().prefill()->name, "Surveiller /Users/ana/Documents");
    EXPECT_EQ(pane->ruleSheet()->form().prefill()->trigger, RuleTrigger::pathAccess("/Users/ana/Documents/*"));
    EXPECT_EQ(pane->ruleSheet()->nameField()->text(), "Surveiller /Users/ana/Documents");
    pane->ruleSheet()->reject();
    settle();
    EXPECT_FALSE(pane->showRuleSheet());
}

TEST_F(EventDetailTest, AssessmentTabAndExport) {
    // The fraction in 42.9 shows that the export name drops decimals: the file is
    // evenement-42.json, where rounding would give 43.
    auto pane = make(test::event(K::fileRead, "/tmp/a", DSStatusKind::info, 42.9));
    pane->assessmentButton()->click();
    EXPECT_EQ(pane->selectedTab(), DetailTab::assessment);
    ASSERT_NE(pane->assessmentView(), nullptr);
    EXPECT_TRUE(pane->detailsScroll()->isHidden());
    EXPECT_TRUE(pane->tabButton(DetailTab::assessment)->isSelected());
    pane->tabButton(DetailTab::details)->click();
    // Going back to the details removes the assessment view, so a pointer to it must not be kept
    // across a tab change. The details scroll area is merely hidden and shown again.
    EXPECT_EQ(pane->assessmentView(), nullptr);
    EXPECT_FALSE(pane->detailsScroll()->isHidden());

    pane->exportButton()->click();
    EXPECT_EQ(suggested, (std::vector<QString>{"evenement-42.json"}));
}

TEST_F(EventDetailTest, FactoriesBuildTheRealViews) {
    const ActivityComponents views = activityDetailViews();
    // The factory returns a bare pointer and the test takes ownership of it. The cast then proves
    // that the function table is wired to the real pane and not to a placeholder widget.
    std::unique_ptr<QWidget> detail(views.eventDetail(*state, test::event(K::mcpCall)));
    EXPECT_NE(qobject_cast<ActivityEventDetail*>(detail.get()), nullptr);
}

}  // namespace
}  // namespace quorrin
