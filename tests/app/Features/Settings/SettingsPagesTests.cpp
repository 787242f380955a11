/*
 * Checks the settings window and its simpler pages as widgets: switching tabs, scrolling, requests
 * to open a given tab, and the binding between controls and AppSettings. The pages read from and
 * write to one AppState owned by the shell, so a test can change the state and look at the page,
 * or use a control and look at the state. SettingsView receives a function that makes the page for
 * a tab, and these tests pass labelled placeholders so that the window can be tested apart from
 * the real pages. Replaced pages are deleted later, which is why several tests end by running the
 * pending deletions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/Features/Settings/EvaluationSettingsView.hpp"
#include "app/Features/Settings/ExclusionsSettingsView.hpp"
#include "app/Features/Settings/NotificationsSettingsView.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Settings/SettingsView.hpp"
#include "tests/app/Features/Rules/RulesTestSupport.hpp"

namespace quorrin {
namespace {

using test::flushDeletes;

class SettingsPagesTest : public test::ShellTest {
protected:
    test::Shell shell;
    AppState& state() { return *shell.state; }
    // Edits a copy and hands the whole back through setSettings, so that pages already open learn
    // of the change as they would in the app.
    void change(const std::function<void(AppSettings&)>& edit) {
        AppSettings s = state().settings();
        edit(s);
        state().setSettings(s);
    }
    // Pages made without live services: a labelled placeholder per tab.
    static QWidget* placeholder(SettingsCategory c, AppState&) {
        // Only the pointer is passed, without a length, so the raw value has to be text that ends
        // in a null character.
        auto* w = new QLabel(QString::fromUtf8(rawValue(c).data()));
        // The object name is what the tests read to tell which tab's page is in place.
        w->setObjectName(QString::fromUtf8(rawValue(c).data()));
        return w;
    }
};

TEST_F(SettingsPagesTest, ComponentsShowOnlyWhatTheyAreGiven) {
    SettingsRow bare("Début", std::nullopt, std::nullopt, new QCheckBox);
    EXPECT_EQ(bare.iconView(), nullptr);
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    // A check box without a text of its own would be announced with no name, so it takes the row's
    // title.
    EXPECT_EQ(bare.trailing()->accessibleName(), "Début");
    // A button is announced by its own text, the row's title as what it acts on.
    SettingsRow withButton("Début", std::nullopt, std::nullopt, new QPushButton("Retirer"));
    // Set after construction to make sure that the button's description follows a later title and
    // does not keep "Début".
    withButton.setTitle("Claude Code — ~/Secrets");
    EXPECT_EQ(withButton.trailing()->accessibleName(), "Retirer");
    EXPECT_EQ(withButton.trailing()->accessibleDescription(), "Claude Code — ~/Secrets");
    SettingsRow full("Activer", QString("Suspendre les notifications pendant la nuit."), QString("moon.fill"));
    ASSERT_NE(full.iconView(), nullptr);
    EXPECT_EQ(full.iconView()->name(), "moon.fill");
    EXPECT_TRUE(full.subtitleLabel()->wordWrap());

    SettingsGroup plain("Heures silencieuses");
    EXPECT_EQ(plain.footnoteLabel(), nullptr);
    EXPECT_EQ(plain.titleLabel()->text(), "HEURES SILENCIEUSES");
    SettingsGroup noted("Principal", QString("Une note."));
    ASSERT_NE(noted.footnoteLabel(), nullptr);
    EXPECT_EQ(noted.footnoteLabel()->text(), "Une note.");
}

TEST_F(SettingsPagesTest, TabsSwitchPagesAndRecreateThem) {
    SettingsView view(state(), &SettingsPagesTest::placeholder);
    std::vector<QString> titles;
    for (auto c : allCases<SettingsCategory>()) titles.push_back(view.tab(c)->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Général", "Notifications", "Évaluation", "Exclusions", "Avancé"}));
    EXPECT_EQ(view.tabBar()->accessibleName(), "Page des réglages");
    EXPECT_EQ(view.category(), SettingsCategory::general);
    // Kept for comparing addresses at the end; the object must not be used once its tab has been
    // left.
    QWidget* first = view.page();
    EXPECT_EQ(first->objectName(), "general");
    EXPECT_TRUE(view.tab(SettingsCategory::general)->isChecked());

    view.tab(SettingsCategory::exclusions)->click();
    EXPECT_EQ(view.page()->objectName(), "exclusions");
    EXPECT_TRUE(view.tab(SettingsCategory::exclusions)->isChecked());
    EXPECT_FALSE(view.tab(SettingsCategory::general)->isChecked());
    view.tab(SettingsCategory::general)->click();
    EXPECT_EQ(view.page()->objectName(), "general");
    EXPECT_NE(view.page(), first);  // a new page, with its own state afresh
    // Deletions run only after the addresses have been compared: memory freed earlier could be
    // reused for the new page and make the two look the same.
    flushDeletes();
}

TEST_F(SettingsPagesTest, AnotherTabOpensAtTheTopOfItsPage) {
    SettingsView view(state(), [](SettingsCategory c, AppState& s) {
        QWidget* page = placeholder(c, s);
        // Far taller than the 600 pixels of the window, so there is something to scroll.
        page->setMinimumHeight(3000);
        return page;
    });
    view.resize(900, 600);
    view.show();
    auto* bar = view.scrollArea()->verticalScrollBar();
    // Laying out and processing events can each cause more of the other, so it takes a few rounds
    // before the scroll bar's range can be relied on.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            view.layout()->activate();
            view.scrollArea()->widget()->adjustSize();
            QApplication::processEvents();
        }
    };
    settle();
    bar->setValue(bar->maximum());
    // Without this the later check for 0 would also pass on a page that never scrolled.
    ASSERT_GT(bar->value(), 0) << bar->maximum();
    view.tab(SettingsCategory::advanced)->click();
    settle();
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 0);
    // The second way to change tabs, through the state and without a click, has to return to the
    // top as well.
    state().setSettingsRequest(SettingsCategory::notifications);
    settle();
    EXPECT_EQ(bar->value(), 0);
    flushDeletes();
}

TEST_F(SettingsPagesTest, PendingRequestsAreAppliedAndCleared) {
    // Set while the page was not on screen: applied when it appears.
    state().setSettingsRequest(SettingsCategory::advanced);
    SettingsView view(state(), &SettingsPagesTest::placeholder);
    // Building the view does not consume the request; it waits in the state until the view is
    // shown.
    EXPECT_EQ(view.category(), SettingsCategory::general);
    view.show();
    EXPECT_EQ(view.category(), SettingsCategory::advanced);
    EXPECT_EQ(state().settingsRequest(), std::nullopt);

    // Set while shown: switches at once.
    state().setSettingsRequest(SettingsCategory::notifications);
    EXPECT_EQ(view.category(), SettingsCategory::notifications);
    EXPECT_EQ(state().settingsRequest(), std::nullopt);

    // The tab already selected: the page stays, the request is still cleared.
    QWidget* page = view.page();
    state().setSettingsRequest(SettingsCategory::notifications);
    EXPECT_EQ(view.page(), page);
    EXPECT_EQ(state().settingsRequest(), std::nullopt);
    flushDeletes();
}

TEST_F(SettingsPagesTest, TheNotificationsSwitchShowsWhatTheDesktopAllows) {
    using Status = notifications::AuthorizationStatus;
    for (Status status : {Status::authorized, Status::notDetermined, Status::denied}) {
        // Answers immediately, so the page already knows the status when its constructor returns
        // and can be checked without running events.
        NotificationsSettingsView page(state(), [status](auto done) { done(status); });
        const bool refused = status == Status::denied;
        // The setting is on by default, so the switch is checked unless the desktop refuses. A
        // refusal also locks the switch, since turning it on would change nothing.
        EXPECT_EQ(page.enabledSwitch()->isChecked(), !refused);
        EXPECT_EQ(page.enabledSwitch()->isEnabled(), !refused);
        EXPECT_EQ(page.criticalMenu()->isEnabled(), !refused);
        EXPECT_EQ(page.enabledRow()->subtitleLabel()->text().startsWith("Aucun service de notifications"), refused);
    }
    // The setting itself is left as the user chose it.
    EXPECT_TRUE(state().settings().notificationsEnabled);
}

TEST_F(SettingsPagesTest, NotificationsPageBindsItsTwoFields) {
    // Gives the two levels that this page does not show values that differ from each other, so
    // that the end of the test can tell whether the page touched them.
    change([](AppSettings& s) {
        s.notificationLevelWarning = NotificationLevel::off;
        s.notificationLevelInfo = NotificationLevel::withSound;
    });
    NotificationsSettingsView page(state());
    std::vector<QString> items;
    for (int i = 0; i < page.criticalMenu()->count(); ++i) items.push_back(page.criticalMenu()->itemText(i));
    EXPECT_EQ(items, (std::vector<QString>{"Silencieux", "Visuel uniquement", "Visuel + son", "Désactivé"}));
    EXPECT_EQ(page.criticalMenu()->currentText(), "Visuel + son");
    EXPECT_EQ(page.enabledSwitch()->accessibleName(), "Activer les notifications système");

    page.enabledSwitch()->click();
    EXPECT_FALSE(state().settings().notificationsEnabled);
    EXPECT_FALSE(page.criticalMenu()->isEnabled());
    // Turning notifications off disables the menu but keeps its level on display, ready for when
    // they are turned on again.
    EXPECT_EQ(page.criticalMenu()->currentText(), "Visuel + son");
    page.enabledSwitch()->click();
    EXPECT_TRUE(page.criticalMenu()->isEnabled());

    int changes = 0;
    // The page is the context object, so the connection ends with it and the lambda does not run
    // after changes has gone.
    QObject::connect(&state(), &AppState::changed, &page, [&changes] { ++changes; });
    // Index 2 is "Visuel + son", the level in force. Choosing it again must not announce a change,
    // whereas index 3 just below stores "Désactivé".
    emit page.criticalMenu()->activated(2);  // the level already chosen
    EXPECT_EQ(changes, 0);
    emit page.criticalMenu()->activated(3);
    EXPECT_EQ(state().settings().notificationLevelCritical, NotificationLevel::off);
    EXPECT_EQ(state().settings().notificationLevelWarning, NotificationLevel::off);
    EXPECT_EQ(state().settings().notificationLevelInfo, NotificationLevel::withSound);
}

TEST_F(SettingsPagesTest, ExclusionsPageKeepsTheHoursWhileOff) {
    ExclusionsSettingsView page(state());
    // One entry per hour starting at midnight, so an index is also the hour it stands for:
    // activated(9) below stores 9 and shows as "09:00".
    ASSERT_EQ(page.startMenu()->count(), 24);
    EXPECT_EQ(page.startMenu()->itemText(0), "00:00");
    EXPECT_EQ(page.startMenu()->currentText(), "22:00");
    EXPECT_EQ(page.endMenu()->currentText(), "07:00");
    EXPECT_FALSE(page.startMenu()->isEnabled());
    EXPECT_FALSE(page.endMenu()->isEnabled());

    page.enabledSwitch()->click();
    EXPECT_TRUE(state().settings().quietHoursEnabled);
    EXPECT_TRUE(page.startMenu()->isEnabled());
    emit page.startMenu()->activated(9);
    emit page.endMenu()->activated(17);
    // Switches quiet hours off again after both hours were changed. The menus are locked, but the
    // new hours stay both on display and in the settings.
    page.enabledSwitch()->click();
    EXPECT_FALSE(page.endMenu()->isEnabled());
    EXPECT_EQ(page.startMenu()->currentText(), "09:00");
    EXPECT_EQ(state().settings().quietHoursStart, 9);
    EXPECT_EQ(state().settings().quietHoursEnd, 17);
}

TEST_F(SettingsPagesTest, EvaluationPageShowsStoredValuesGreyedOut) {
    EvaluationSettingsView page(state());
    // The column is disabled as a whole, yet it still shows the stored values and follows later
    // changes to them, as the second half of the test relies on.
    EXPECT_FALSE(page.engineColumn()->isEnabled());
    EXPECT_FALSE(page.localSwitch()->isChecked());
    EXPECT_EQ(page.localProviderMenu()->currentText(), "Ollama");
    EXPECT_EQ(page.localProviderRow()->iconView()->name(), "shippingbox.fill");
    EXPECT_EQ(page.modelMenu()->currentText(), "llama3.1:8b");
    EXPECT_EQ(page.latencyMenu()->currentText(), "5 s");
    EXPECT_EQ(page.remoteProviderMenu()->currentText(), "Claude (Anthropic)");
    EXPECT_EQ(page.remoteProviderRow()->iconView()->name(), "sparkles");
    EXPECT_TRUE(page.anonymizePathsSwitch()->isChecked());
    EXPECT_TRUE(page.anonymizeDomainsSwitch()->isChecked());
    EXPECT_EQ(page.localScoreText()->text(), "30/100");
    EXPECT_EQ(page.remoteScoreText()->text(), "70/100");
    EXPECT_EQ(page.localStepper()->singleStep(), 5);
    EXPECT_EQ(page.localStepper()->maximum(), 100);

    // The stored model and a delay of 4,000 ms are both absent from the menus once the provider is
    // MLX, which is the case the checks below are about.
    change([](AppSettings& s) {
        s.localLLMProvider = LocalLLMProvider::mlx;
        s.localLLMMaxLatencyMs = 4000;
    });
    EXPECT_EQ(page.localProviderRow()->iconView()->name(), "cpu.fill");
    ASSERT_EQ(page.modelMenu()->count(), 3);
    EXPECT_EQ(page.modelMenu()->itemText(0), "Llama-3.1-8B-Instruct-4bit");
    EXPECT_EQ(page.modelMenu()->currentIndex(), -1);  // the stored model is not an MLX one
    EXPECT_EQ(page.latencyMenu()->currentIndex(), -1);
    // A value that the menu cannot show leaves it without a selection. The page must not replace
    // it with the first entry, or merely opening the page would alter the settings.
    EXPECT_EQ(state().settings().localLLMModel, "llama3.1:8b");
    EXPECT_EQ(state().settings().localLLMMaxLatencyMs, 4000);
}

}  // namespace
}  // namespace quorrin

namespace quorrin {
namespace {

// In a wide area the header and the page keep their column's width and stand on the
// leading side, lined up, where every section's title stands.
TEST_F(SettingsPagesTest, ColumnsStayOnTheLeadingSideAndLinedUpInAWideArea) {
    SettingsView view(state(), &SettingsPagesTest::placeholder);
    view.resize(1400, 800);
    view.show();
    // The tab bar and the page sit in containers of their own, and it is the containers that have
    // the column's width.
    QWidget* header = view.tabBar()->parentWidget();
    QWidget* column = view.page()->parentWidget();
    EXPECT_EQ(header->width(), 860);
    EXPECT_EQ(column->width(), 860);
    // The two have different parents, so their positions are first converted to the view's
    // coordinates.
    EXPECT_EQ(header->mapTo(&view, QPoint(0, 0)).x(), column->mapTo(&view, QPoint(0, 0)).x());
    // Centring a column of 860 in a width of 1,400 would put it at 270; at 0 it stands on the
    // leading side with the spare 540 pixels after it.
    EXPECT_EQ(header->mapTo(&view, QPoint(0, 0)).x(), 0);
    flushDeletes();
}

}  // namespace
}  // namespace quorrin
