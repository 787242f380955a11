// Every screen and sheet rendered offscreen with the demonstration data, light and dark, at
// the smallest window and at a common one, then checked through its widget tree: no label
// cut without elision, no overlapping siblings, no child outside its parent, no sideways
// scrolling, and every label's text readable on what is drawn behind it (contrast 4.5:1).
// The renders are kept as PNG files under the build folder (screens/) for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppState/AlertGroup.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/Entry/ContentView.hpp"
#include "app/Features/Activity/ActivityComponents.hpp"
#include "app/Features/Activity/ActivityView.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "app/Features/EventDetail/ActivityDetailViews.hpp"
#include "app/Features/EventDetail/ActivityEventDetail.hpp"
#include "app/Features/Onboarding/OnboardingView.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Features/Settings/SettingsView.hpp"
#include "app/MockData/MockData.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/Entry/ShellTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

// --- The checks ---

double luminance(const QColor& c) {
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                            top.blueF() * a + under.blueF() * (1 - a));
}

// The colour most of `area` of `image` shows apart from the text's own ink and its
// antialiased edges: what a label's text is drawn on.
QColor backgroundColor(const QImage& image, const QRect& area, const QColor& ink) {
    std::map<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    auto distance = [&](QRgb c) {
        return std::abs(qRed(c) - ink.red()) + std::abs(qGreen(c) - ink.green()) + std::abs(qBlue(c) - ink.blue());
    };
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most && distance(rgb) > 30) {
            best = rgb;
            most = n;
        }
    if (most < 0) return ink;  // nothing but the ink: no contrast at all
    return QColor::fromRgb(best);
}

QString describe(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += u'#' + w->objectName();
    if (const auto* label = qobject_cast<const QLabel*>(w)) name += QStringLiteral(" “") + label->text().left(60) + u'”';
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        if (!button->text().isEmpty()) name += QStringLiteral(" “") + button->text().left(60) + u'”';
    QStringList path;
    for (const QWidget* p = w->parentWidget(); p && path.size() < 3; p = p->parentWidget())
        path << QString::fromLatin1(p->metaObject()->className());
    return name + QStringLiteral(" in ") + path.join(u'<');
}

QString rectText(const QRect& r) {
    return QStringLiteral("(%1,%2 %3×%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool isScrollViewport(const QWidget* w) {
    const auto* area = w ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// Whether `label`'s text does not fit and is not elided.
std::optional<QString> labelCut(const QLabel& label) {
    if (label.text().trimmed().isEmpty()) return std::nullopt;
    const QRect area = label.contentsRect();
    const auto* ds = qobject_cast<const DSLabel*>(&label);
    if (label.wordWrap()) {
        const int needed = label.heightForWidth(label.width());
        if (needed > label.height() + 1)
            return QStringLiteral("wrapped text needs %1 px of height, has %2").arg(needed).arg(label.height());
        return std::nullopt;
    }
    if (ds && label.textFormat() != Qt::RichText) {
        if (ds->isElided()) return std::nullopt;
        const int height = QFontMetrics(ds->drawnFont()).height();
        if (height > area.height() + 1)
            return QStringLiteral("line needs %1 px of height, has %2").arg(height).arg(area.height());
        return std::nullopt;
    }
    const QSize hint = label.sizeHint();
    if (hint.width() > label.width() + 1 || hint.height() > label.height() + 1)
        return QStringLiteral("needs %1×%2, has %3×%4")
            .arg(hint.width())
            .arg(hint.height())
            .arg(label.width())
            .arg(label.height());
    return std::nullopt;
}

std::optional<QString> placeholderCut(const QLineEdit& field) {
    if (!field.text().isEmpty() || field.placeholderText().isEmpty()) return std::nullopt;
    const QMargins text = field.textMargins();
    const QMargins contents = field.contentsMargins();
    const int frame = field.hasFrame() ? 2 * field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &field) : 0;
    const int needed = field.fontMetrics().horizontalAdvance(field.placeholderText()) + 4 + text.left() + text.right() +
                       contents.left() + contents.right() + frame;
    if (needed > field.width())
        return QStringLiteral("placeholder needs %1 px, has %2").arg(needed).arg(field.width());
    return std::nullopt;
}

// The faults of the visible tree under `root`, whose rendering is `image`.
QStringList inspect(QWidget& root, const QImage& image) {
    QStringList faults;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (w != &root && (w->isWindow() || !w->isVisibleTo(&root))) continue;
        if (w->width() <= 0 || w->height() <= 0) continue;

        // Children: inside their parent, apart from one another.
        QList<QWidget*> children;
        for (QObject* o : w->children())
            if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow() && c->isVisibleTo(&root) && c->width() > 0 &&
                                                   c->height() > 0)
                children << c;
        if (!isScrollViewport(w)) {
            for (QWidget* c : children)
                if (!w->rect().adjusted(-1, -1, 1, 1).contains(c->geometry()))
                    faults << QStringLiteral("outside its parent %1: %2 in %3")
                                  .arg(rectText(c->geometry()), describe(c), rectText(w->rect()));
        }
        // A widget drawn over another on purpose (a text in a chart's hole) says so.
        // The splitter's handle grabs a few points over its neighbours by design.
        auto overlay = [](const QWidget* c) {
            return c->property("dsOverlay").toBool() || c->inherits("QSplitterHandle");
        };
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j) {
                if (overlay(children[i]) || overlay(children[j])) continue;
                const QRect overlap = children[i]->geometry().intersected(children[j]->geometry());
                if (overlap.width() > 1 && overlap.height() > 1)
                    faults << QStringLiteral("overlapping siblings %1: %2 and %3")
                                  .arg(rectText(overlap), describe(children[i]), describe(children[j]));
            }

        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            const QScrollBar* bar = area->horizontalScrollBar();
            if (bar->isVisibleTo(&root) ||
                (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && bar->maximum() > 0))
                faults << QStringLiteral("sideways scrolling (%1 px): %2").arg(bar->maximum()).arg(describe(w));
            // Content (a scrolled page, a list's rows) reaching past the visible part is cut at
            // the side, under the scroll bar.
            const QWidget* viewport = area->viewport();
            for (QObject* o : viewport->children())
                if (auto* c = qobject_cast<QWidget*>(o); c && c->isVisibleTo(&root) && c->width() > 0 &&
                                                        c->geometry().right() > viewport->width() + 1)
                    faults << QStringLiteral("%1 px cut at the side of its scroll area: %2")
                                  .arg(c->geometry().right() - viewport->width())
                                  .arg(describe(c));
        }
        if (auto* field = qobject_cast<QLineEdit*>(w))
            if (auto cut = placeholderCut(*field)) faults << QStringLiteral("%1: %2").arg(*cut, describe(w));
        if (auto* button = qobject_cast<QPushButton*>(w))
            if (!button->text().isEmpty() && button->sizeHint().width() > button->width() + 1)
                faults << QStringLiteral("button text cut (needs %1 px, has %2): %3")
                              .arg(button->sizeHint().width())
                              .arg(button->width())
                              .arg(describe(w));

        auto* label = qobject_cast<QLabel*>(w);
        if (!label || label->text().trimmed().isEmpty()) continue;
        if (auto cut = labelCut(*label)) faults << QStringLiteral("label cut, %1: %2").arg(*cut, describe(w));
        // Contrast of the text on what is drawn behind it.
        const QRect area(label->mapTo(&root, QPoint(0, 0)), label->size());
        const QRect visible = area.intersected(root.rect());
        if (visible.isEmpty()) continue;
        const auto* ds = qobject_cast<const DSLabel*>(label);
        const QColor declared = ds ? ds->color().resolve(label) : label->palette().color(label->foregroundRole());
        const QColor opaque = declared.alpha() == 255 ? declared : QColor(declared.red(), declared.green(), declared.blue());
        const QColor background = backgroundColor(image, visible, opaque);
        const QColor ink = over(declared, background);
        const double ratio = contrast(ink, background);
        if (ratio < 4.5)
            faults << QStringLiteral("contrast %1:1 (%2 on %3): %4")
                          .arg(ratio, 0, 'f', 2)
                          .arg(ink.name(), background.name(), describe(w));
    }
    return faults;
}

// The visible tree with geometries (QUORRIN_SCREEN_TREE=1), for finding what a fault names.
void printTree(const QWidget* w, int depth = 0) {
    if (depth > 0 && !w->isVisible()) return;
    std::fprintf(stderr, "%*s%s %s\n", depth * 2, "", describe(w).section(QStringLiteral(" in "), 0, 0).toUtf8().constData(),
                 rectText(w->geometry()).toUtf8().constData());
    for (QObject* o : w->children())
        if (auto* c = qobject_cast<QWidget*>(o); c && !c->isWindow()) printTree(c, depth + 1);
}

// --- The screens ---

void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

std::filesystem::path shotFolder() {
    const std::filesystem::path folder = std::filesystem::path(QUORRIN_BUILD_DIR) / "screens";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Written beside and renamed, so parallel runs never leave a half-written file.
void save(const QImage& image, const std::string& name) {
    const QString target = QString::fromStdString((shotFolder() / (name + ".png")).string());
    const QString partial = target + QStringLiteral(".%1.part").arg(::getpid());
    if (!image.save(partial, "PNG")) return;
    if (!QFile::rename(partial, target)) {
        QFile::remove(target);
        if (!QFile::rename(partial, target)) QFile::remove(partial);
    }
}

struct Size {
    int width;
    int height;
    const char* name;
};
constexpr Size kSizes[] = {{1040, 720, "1040x720"}, {1440, 920, "1440x920"}};

class ScreenCheckTest : public test::ShellTest {
protected:
    test::TempDir dir{"/tmp/screens-XXXXXX"};
    test::ScopedEnv home{"HOME", dir.path()};
    std::unique_ptr<test::Shell> shell;
    // The wizard's and the panel's services.
    std::unique_ptr<UserDefaults> defaults;
    InMemoryServiceManager services;
    InMemorySystemExtensionManager extensionManager;
    std::shared_ptr<EndpointSecurityExtension> ext;
    std::shared_ptr<notifications::InMemoryUserNotificationCenter> system =
        std::make_shared<notifications::InMemoryUserNotificationCenter>();
    std::unique_ptr<AlertNotificationCenter> center;
    ManualScheduler scheduler;
    InMemoryOwnerAuthenticator authenticator;
    std::unique_ptr<ProtectionAsker> asker;

    void SetUp() override {
        test::ShellTest::SetUp();
        // The app's own detail views, as the app's entry point installs them.
        ActivityComponents::setShared(activityDetailViews());
        defaults = std::make_unique<UserDefaults>("fr.quorrin.app", dir.path());
        const std::string bundled = dir / "SystemExtensions/fr.quorrin.app.endpointsecurity.systemextension";
        std::filesystem::create_directories(bundled);
        ext = std::make_shared<EndpointSecurityExtension>(extensionManager, *defaults, bundled);
        AlertNotificationCenter::Environment env;
        env.center = system;
        env.defaults = defaults.get();
        env.now = [] { return 1'750'000'000.0; };
        env.hourOf = [](double) { return std::optional<int>(12); };
        env.onMain = [](std::function<void()> task) { task(); };
        center = std::make_unique<AlertNotificationCenter>(env);
    }
    void TearDown() override {
        asker.reset();
        shell.reset();
        ActivityComponents::setShared(ActivityComponents::placeholders());
        test::ShellTest::TearDown();
    }

    // An app state with the demonstration data, loaded, with one incomplete scan.
    AppState& demonstrationState(bool onboarded = true) {
        shell = std::make_unique<test::Shell>(true, onboarded, [](AppStateDependencies& deps) {
            deps.zones = [] { return MockData::sensitiveZones(); };
            deps.rules = [] { return MockData::rules(); };
        });
        shell->service->snapshot.aiApps = MockData::aiApps();
        shell->service->snapshot.events = MockData::recentEvents();
        shell->service->snapshot.sensitiveZones = MockData::sensitiveZones();
        shell->service->snapshot.alerts = MockData::alerts();
        shell->service->snapshot.rules = MockData::rules();
        shell->service->snapshot.snapshotDate = DSEnvironment::shared().now();
        shell->service->snapshot.scanStates = {
            {ScanSource::tcc, ScanState::unavailable(std::string(ScanState::tccMovedByMacOS27Reason))},
            {ScanSource::mcp, ScanState::partial("2 fichiers de configuration illisibles")}};
        *shell->ping = test::protectingPing();
        shell->refresh();
        return *shell->state;
    }

    OnboardingEnvironment wizardEnvironment() {
        OnboardingEnvironment env;
        env.serviceManager = &services;
        env.defaults = defaults.get();
        env.extension = ext.get();
        env.notifications = center.get();
        return env;
    }

    ProtectionAsker& questionAsker() {
        ESQuestion q;
        q.id = 1;
        q.tool = "com.anthropic.claude-code";
        q.zone = dir / ".ssh";
        q.path = dir / ".ssh/config";
        q.program = "/usr/local/lib/node_modules/claude/cli.js";
        q.closesAt = DSEnvironment::shared().now() + 20;
        ProtectionAsker::Environment e{ProtectionSettingsFile(dir / "protection.json", [](auto&, auto&) {}),
                                       [](auto) {},
                                       [](std::int64_t, ESAnswer, auto reply) { reply(false); },
                                       &authenticator,
                                       &scheduler,
                                       scheduler.clock(),
                                       {}};
        asker = std::make_unique<ProtectionAsker>(e, std::vector<ESQuestion>{q});
        return *asker;
    }

    // Renders and checks the window `build` makes, in each appearance and window size
    // (`natural`: at the window's own size instead).
    void check(const std::string& name, const std::function<QWidget*()>& build, bool natural = false) {
        for (const auto& [theme, appearance] :
             {std::pair{"light", DSAppearance::light()}, std::pair{"dark", DSAppearance::dark()}}) {
            DSEnvironment::shared().setAppearanceOverride(appearance);
            for (const Size& size : kSizes) {
                const std::string shot = name + "-" + theme + "-" + (natural ? "natural" : size.name);
                SCOPED_TRACE(shot);
                std::unique_ptr<QWidget> window(build());
                ASSERT_TRUE(window);
                if (!natural) window->resize(size.width, size.height);
                window->show();
                settle();
                const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
                save(image, shot);
                if (std::getenv("QUORRIN_SCREEN_TREE")) printTree(window.get());
                const QStringList faults = inspect(*window, image);
                EXPECT_TRUE(faults.isEmpty()) << shot << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
                window.reset();
                settle();
                if (natural) break;
            }
        }
        EXPECT_TRUE(DSSymbol::unknownNamesDrawn().isEmpty())
            << "symbols without an icon: " << DSSymbol::unknownNamesDrawn().join(u' ').toStdString();
    }

    // The main window on `section`, then `prepare` on its screen.
    std::function<QWidget*()> mainWindow(SidebarSection section, std::function<void(QWidget*)> prepare = {}) {
        return [this, section, prepare] {
            AppState& state = demonstrationState();
            state.setSelectedSection(section);
            shell->settle();
            auto* view = new ContentView(state, Screens::standard(), [](AppearanceMode) {});
            view->resize(ContentView::kMinimumWidth, ContentView::kMinimumHeight);
            if (prepare) prepare(view->destination());
            return view;
        };
    }
};

TEST_F(ScreenCheckTest, SidebarSections) {
    const std::pair<SidebarSection, const char*> sections[] = {
        {SidebarSection::dashboard, "dashboard"},   {SidebarSection::inventory, "inventory"},
        {SidebarSection::activity, "activity"},     {SidebarSection::sensitiveZones, "zones"},
        {SidebarSection::rules, "rules"},           {SidebarSection::reports, "reports"},
        {SidebarSection::settings, "settings"},
    };
    for (const auto& [section, name] : sections) check(name, mainWindow(section));
}

TEST_F(ScreenCheckTest, EventAndAlertDetailsAndAssessmentPanel) {
    auto firstEvent = [](QWidget* screen) {
        auto* activity = qobject_cast<ActivityView*>(screen);
        ASSERT_TRUE(activity);
        const auto events = activity->filteredEvents();
        ASSERT_FALSE(events.empty());
        activity->selectEvent(events.front().id());
    };
    check("event-detail", mainWindow(SidebarSection::activity, firstEvent));
    check("assessment", mainWindow(SidebarSection::activity, [&](QWidget* screen) {
              firstEvent(screen);
              auto* activity = qobject_cast<ActivityView*>(screen);
              auto* detail = activity->findChild<ActivityEventDetail*>();
              ASSERT_TRUE(detail);
              detail->showAssessment();
          }));
    check("alert-detail", mainWindow(SidebarSection::activity, [this](QWidget* screen) {
              auto* activity = qobject_cast<ActivityView*>(screen);
              ASSERT_TRUE(activity);
              activity->setScope(ActivityView::Scope::alerts);
              const auto groups = shell->state->alertGroups();
              ASSERT_FALSE(groups.empty());
              activity->selectAlertGroup(groups.front().id());
          }));
}

TEST_F(ScreenCheckTest, SettingsTabsAndEndpointSecurityPanel) {
    const std::pair<SettingsCategory, const char*> tabs[] = {
        {SettingsCategory::general, "settings-general"},
        {SettingsCategory::notifications, "settings-notifications"},
        {SettingsCategory::evaluation, "settings-evaluation"},
        {SettingsCategory::exclusions, "settings-exclusions"},
        {SettingsCategory::advanced, "settings-advanced"},
    };
    for (const auto& [category, name] : tabs)
        check(name, mainWindow(SidebarSection::settings, [category](QWidget* screen) {
                  auto* settings = qobject_cast<SettingsView*>(screen);
                  ASSERT_TRUE(settings);
                  settings->setCategory(category);
              }));
    check("endpoint-security-panel", [this] {
        AppState& state = demonstrationState();
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(28, 24, 28, 24);
        column->addWidget(new EndpointSecurityPanel(state, *ext, true, page));
        column->addStretch(1);
        page->setAutoFillBackground(true);
        return page;
    });
}

TEST_F(ScreenCheckTest, WizardSteps) {
    const char* names[] = {"welcome", "daemon", "fda", "programs", "notifications", "done"};
    for (int step = 0; step < 6; ++step)
        check(std::string("wizard-") + names[step], [this, step] {
            AppState& state = demonstrationState(false);
            auto* view = new OnboardingView(state, wizardEnvironment());
            for (int i = 0; i < step; ++i) view->skipStep();
            EXPECT_EQ(static_cast<int>(view->currentStep()), step);
            return view;
        });
}

TEST_F(ScreenCheckTest, QuestionPanel) {
    check("question-panel", [this] { return new QuestionPanel(questionAsker()); }, /*natural=*/true);
}

}  // namespace
}  // namespace quorrin
