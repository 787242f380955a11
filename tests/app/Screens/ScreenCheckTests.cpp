// Every screen and sheet rendered offscreen with the demonstration data, light and dark, at
// the smallest window and at a common one, then checked through its widget tree: no label
// cut without elision, no overlapping siblings, no child outside its parent, no sideways
// scrolling, and every label's text readable on what is drawn behind it (contrast 4.5:1).
// The renders are kept as PNG files under the build folder (screens/) for a person to look at.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QTimer>
#include <QWindow>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QSignalBlocker>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMainWindow>
#include <QKeySequence>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/AppState/AlertGroup.hpp"
#include "app/Base/Localized.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSAppStyle.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/Entry/ContentView.hpp"
#include "app/Entry/QuitSignals.hpp"
#include "app/Entry/QuorrinApp.hpp"
#include "app/Features/Activity/ActivityComponents.hpp"
#include "app/Features/Activity/ActivityView.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "app/Features/EventDetail/ActivityDetailViews.hpp"
#include "app/Features/EventDetail/ActivityEventDetail.hpp"
#include "app/Features/Dashboard/DashboardView.hpp"
#include "app/Features/Inventory/AIAppDetailView.hpp"
#include "app/Features/Inventory/InventoryView.hpp"
#include "app/Features/Onboarding/OnboardingPages.hpp"
#include "app/Features/Onboarding/OnboardingView.hpp"
#include "app/Features/ProtectionQuestion/QuestionPanel.hpp"
#include "app/Features/Rules/AddRuleSheet.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Rules/RuleCard.hpp"
#include "app/Features/Rules/RulePresentation.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/Features/Settings/ExclusionsSettingsView.hpp"
#include "app/Features/SensitiveZones/AddSensitiveZoneSheet.hpp"
#include "app/AppState/WindowPlace.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/Rules/LocaleDateText.hpp"
#include "app/Features/Settings/GeneralSettingsView.hpp"
#include "platform/core/UserDefaults.hpp"
#include "app/Features/Settings/NotificationsSettingsView.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"
#include "app/Features/Sidebar/SidebarView.hpp"
#include "app/Features/Settings/SettingsView.hpp"
#include "app/MockData/MockData.hpp"
#include "app/Services/EventAlertEngine.hpp"
#include "app/Features/Activity/ActivityControls.hpp"
#include "app/Features/Activity/ActivityRows.hpp"
#include "app/Features/Dashboard/DashboardLogic.hpp"
#include "app/Features/Reports/ReportsView.hpp"
#include "app/Features/Reports/SeverityBarChart.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Services/ProtectionAsker.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "platform/workspace/Workspace.hpp"
#include "tests/app/EnglishTranslationFile.hpp"
#include "tests/app/AppTestSupport.hpp"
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

// The colour most of `area` shows: what the text in it is written on.
QColor mostCommonColor(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            best = rgb;
            most = n;
        }
    return QColor::fromRgb(best);
}

// What a person reads in `area` of `image`, from the pixels alone: the colour most of the
// area shows, and the pixel that stands out most from it (the fully covered pixels of the
// text's strokes). Text the colour of its background has no such pixel: 1:1.
struct Reading {
    QColor ink;
    QColor background;
    double ratio = 1;
};

Reading readPixels(const QImage& image, const QRect& area) {
    Reading reading;
    const QRect r = area.intersected(image.rect());
    if (r.isEmpty()) return reading;
    reading.background = mostCommonColor(image, r);
    reading.ink = reading.background;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (const double ratio = contrast(c, reading.background); ratio > reading.ratio) {
                reading.ratio = ratio;
                reading.ink = c;
            }
        }
    return reading;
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

// The part of `w` that `root` shows: its rectangle clipped by every ancestor up to `root`
// (a scroll area's viewport hides what is scrolled away).
QRect shownArea(const QWidget* w, const QWidget* root) {
    QRect area(w->mapTo(root, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        area &= QRect(p->mapTo(root, QPoint(0, 0)), p->size());
    return area & root->rect();
}

QString rectText(const QRect& r) {
    return QStringLiteral("(%1,%2 %3×%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool isScrollViewport(const QWidget* w) {
    const auto* area = w ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// Whether `text` is one of the interface's own texts (French, or English through the translation file)
// rather than data.
bool isInterfaceText(const QString& text) {
    static const std::set<std::string> texts = [] {
        std::set<std::string> all;
        for (const auto& [french, english] : test::englishTranslations()) {
            all.insert(french);
            all.insert(english);
        }
        return all;
    }();
    return texts.contains(text.toStdString());
}

// Whether `w` stands in a row of a list, whose texts give way to the row's width by design
// (the whole text is in the detail the row opens).
bool inListRow(const QWidget& w) {
    for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget())
        if (p->inherits("quorrin::DSLazyColumn") || p->inherits("QAbstractItemView")) return true;
    return false;
}

// Whether `label`'s text does not fit (an interface text elided counts).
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
        // Data (a name, a path) may lose its end or its middle; a text of the interface
        // may not: a person would not know what it says.
        if (ds->isElided())
            return isInterfaceText(label.text()) && !inListRow(label)
                       ? std::optional(QStringLiteral("text of the interface elided"))
                       : std::nullopt;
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
        // The splitter's handle grabs a few points over its neighbours by design, and a
        // dialog's size grip lies in its corner over the buttons.
        auto overlay = [](const QWidget* c) {
            return c->property("dsOverlay").toBool() || c->inherits("QSplitterHandle") || c->inherits("QSizeGrip");
        };
        for (int i = 0; i < children.size(); ++i)
            for (int j = i + 1; j < children.size(); ++j) {
                if (overlay(children[i]) || overlay(children[j])) continue;
                const QRect overlap = children[i]->geometry().intersected(children[j]->geometry());
                if (overlap.width() > 1 && overlap.height() > 1)
                    faults << QStringLiteral("overlapping siblings %1: %2 and %3")
                                  .arg(rectText(overlap), describe(children[i]), describe(children[j]));
            }

        // Qt's own file dialog lists full paths in its places column, which a person widens.
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w); area && !w->inherits("QSidebar")) {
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
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            if (!button->text().isEmpty() && button->minimumSizeHint().width() > button->width() + 1)
                faults << QStringLiteral("button text cut (needs %1 px, has %2): %3")
                              .arg(button->minimumSizeHint().width())
                              .arg(button->width())
                              .arg(describe(w));

        // A button's text (tabs and segments too, chosen or not), read from its pixels; the
        // frame and focus ring at its edges are left out.
        if (auto* button = qobject_cast<QAbstractButton*>(w);
            button && button->isEnabled() && !button->text().trimmed().isEmpty()) {
            const QRect area(button->mapTo(&root, QPoint(0, 0)), button->size());
            // The band of the text's line, clear of the rounded corners of the button's face
            // (what shows past them is the surface around, not what the text is written on).
            const int line = std::min(area.height(), button->fontMetrics().height());
            const int inset = std::min(8, area.width() / 4);
            QRect band(area.left() + inset, area.top() + (area.height() - line) / 2, area.width() - 2 * inset, line);
            // Beside an icon, only the text's own span: an icon in another colour would stand
            // in for text that cannot be read. Buttons centre their icon and text together.
            if (!button->icon().isNull()) {
                const int text = button->fontMetrics().horizontalAdvance(button->text());
                const int content = button->iconSize().width() + 4 + text;
                const int right = area.center().x() + content / 2;
                band.setLeft(std::max(band.left(), right - text));
                band.setRight(std::min(band.right(), right));
            }
            // Only a button shown whole is read: one scrolled partly away shows what lies around.
            const Reading reading = shownArea(button, &root) == area ? readPixels(image, band) : Reading{{}, {}, 21};
            if (reading.ratio < 4.5)
                faults << QStringLiteral("contrast %1:1 (%2 on %3), read from its pixels: %4")
                              .arg(reading.ratio, 0, 'f', 2)
                              .arg(reading.ink.name(), reading.background.name(), describe(w));
        }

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

QString readingFault(const Reading& reading, const QString& what) {
    return QStringLiteral("contrast %1:1 (%2 on %3): %4")
        .arg(reading.ratio, 0, 'f', 2)
        .arg(reading.ink.name(), reading.background.name(), what);
}

void settleEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The states a person brings a screen's controls into, each rendered and read from its
// pixels: every field with its text selected, every drop-down list open with its current
// item highlighted, every button's menu open with an item under the pointer, and the rows
// of every list, the chosen ones included.
QStringList inspectStates(QWidget& root) {
    QStringList faults;
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (w != &root && (w->isWindow() || !w->isVisibleTo(&root))) continue;
        if (w->width() <= 0 || w->height() <= 0 || !w->isEnabled()) continue;

        if (auto* field = qobject_cast<QLineEdit*>(w); field && field->echoMode() == QLineEdit::Normal) {
            const QSignalBlocker quiet(field);
            const QString saved = field->text();
            if (saved.isEmpty()) field->setText(QStringLiteral("Quorrin"));
            field->setCursorPosition(0);
            const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            field->selectAll();
            const QRect end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            const QImage image = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QRect selection(QPoint(start, end.top() + 2), QPoint(end.center().x() - 1, end.bottom() - 2));
            if (selection.width() > 4)
                if (const Reading reading = readPixels(image, selection); reading.ratio < 4.5)
                    faults << readingFault(reading, QStringLiteral("selected text of ") + describe(w));
            field->deselect();
            field->setText(saved);
        }

        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->count() > 0) {
            combo->showPopup();
            settleEvents();
            QAbstractItemView* view = combo->view();
            QWidget* popup = view->window();
            const QImage image = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
            for (int row = 0; row < combo->count(); ++row) {
                const QModelIndex index = view->model()->index(row, combo->modelColumn(), view->rootIndex());
                const QRect rect = view->visualRect(index);
                if (rect.isEmpty()) continue;
                const QRect area(view->viewport()->mapTo(popup, rect.topLeft()), rect.size());
                if (const Reading reading = readPixels(image, area.adjusted(2, 2, -2, -2)); reading.ratio < 4.5)
                    faults << readingFault(reading, QStringLiteral("item “%1”%2 of the list of %3")
                                                        .arg(combo->itemText(row),
                                                             row == combo->currentIndex() ? QStringLiteral(" (highlighted)")
                                                                                          : QString(),
                                                             describe(w)));
            }
            combo->hidePopup();
            settleEvents();
        }

        if (auto* button = qobject_cast<QPushButton*>(w); button && button->menu()) {
            QMenu* menu = button->menu();
            menu->popup(button->mapToGlobal(QPoint(0, button->height())));
            settleEvents();
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || !action->isEnabled() || !action->isVisible()) continue;
                // Each item under the pointer, then left.
                for (const bool active : {true, false}) {
                    menu->setActiveAction(active ? action : nullptr);
                    settleEvents();
                    const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
                    const QRect area = menu->actionGeometry(action).adjusted(2, 2, -2, -2);
                    if (const Reading reading = readPixels(image, area); reading.ratio < 4.5)
                        faults << readingFault(reading, QStringLiteral("menu item “%1”%2 of %3")
                                                            .arg(action->text(), active ? QStringLiteral(" (active)")
                                                                                        : QString(),
                                                                 describe(w)));
                }
            }
            menu->hide();
            settleEvents();
        }

        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model() && view->model()->rowCount(view->rootIndex()) > 0) {
            QAbstractItemModel* model = view->model();
            const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int rows = std::min(model->rowCount(view->rootIndex()), 12);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex index = model->index(row, 0, view->rootIndex());
                if (model->data(index, Qt::DisplayRole).toString().isEmpty()) continue;
                const QRect rect = view->visualRect(index).intersected(view->viewport()->rect());
                if (rect.height() < 6) continue;
                const bool selected = view->selectionModel() && view->selectionModel()->isSelected(index);
                if (const Reading reading = readPixels(image, rect.adjusted(2, 2, -2, -2)); reading.ratio < 4.5)
                    faults << readingFault(reading, QStringLiteral("row “%1”%2 of %3")
                                                        .arg(model->data(index).toString(),
                                                             selected ? QStringLiteral(" (selected)") : QString(),
                                                             describe(w)));
            }
        }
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

// Until the layouts have settled: a widget that grows to fit its wrapped text asks each
// level above it in turn, one turn of the event loop each.
void settle() {
    for (int i = 0; i < 10; ++i) {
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

// The appearances a person can meet: the two forced ones, and "Automatique" (no choice of the
// app's) on a desktop that states no preference, as every newcomer first sees it; it must
// resolve to the light design whole.
struct Theme {
    const char* name;
    std::optional<DSAppearance> chosen;
    DSAppearance drawn;
};
const Theme kThemes[] = {{"light", DSAppearance::light(), DSAppearance::light()},
                         {"dark", DSAppearance::dark(), DSAppearance::dark()},
                         {"automatic", std::nullopt, DSAppearance::light()}};

// Puts `theme` on the application and says what of the design it does not wear.
QStringList wear(const Theme& theme) {
    DSEnvironment::shared().setSystemPreferences(std::nullopt, false);
    DSEnvironment::shared().setAppearanceOverride(theme.chosen);
    QStringList faults;
    if (DSEnvironment::shared().appearance() != theme.drawn) faults << QStringLiteral("another appearance is drawn");
    if (!qobject_cast<DSAppStyle*>(QApplication::style())) faults << QStringLiteral("the toolkit's own style");
    if (QApplication::palette().color(QPalette::Window) != DSColors::canvas().resolve(theme.drawn))
        faults << QStringLiteral("window colour ") + QApplication::palette().color(QPalette::Window).name() +
                      QStringLiteral(" instead of the canvas");
    return faults;
}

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
    // Added to the demonstration's apps.
    std::vector<AIApp> extraApps;
    // Changes the daemon's snapshot before the first refresh.
    std::function<void(DaemonSnapshot&)> adjustSnapshot;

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
        for (const auto& app : extraApps) shell->service->snapshot.aiApps.push_back(app);
        shell->service->snapshot.events = MockData::recentEvents();
        shell->service->snapshot.sensitiveZones = MockData::sensitiveZones();
        shell->service->snapshot.alerts = MockData::alerts();
        shell->service->snapshot.rules = MockData::rules();
        shell->service->snapshot.snapshotDate = DSEnvironment::shared().now();
        shell->service->snapshot.scanStates = {
            {ScanSource::tcc, ScanState::unavailable(ScanLimit::tccMovedByMacOS27)},
            {ScanSource::mcp, ScanState::partial("2 fichiers de configuration illisibles")}};
        *shell->ping = test::protectingPing();
        if (adjustSnapshot) adjustSnapshot(shell->service->snapshot);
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

    // Question 1: an AI tool wants a file of ~/.ssh.
    ESQuestion sampleQuestion(double closesAt) {
        ESQuestion q;
        q.id = 1;
        q.tool = "com.anthropic.claude-code";
        q.zone = dir / ".ssh";
        q.path = dir / ".ssh/config";
        q.program = "/usr/local/lib/node_modules/claude/cli.js";
        q.closesAt = closesAt;
        return q;
    }

    ProtectionAsker& questionAsker() {
        const ESQuestion q = sampleQuestion(DSEnvironment::shared().now() + 20);
        ProtectionAsker::Environment e{ProtectionSettingsFile(dir / "protection.json", [](auto&, auto&) {}),
                                       [](auto) {},
                                       [](std::int64_t, ESAnswer, auto reply) { reply(false); },
                                       &authenticator,
                                       &scheduler,
                                       scheduler.clock(),
                                       {},
                                       {}, {}};
        asker = std::make_unique<ProtectionAsker>(e, std::vector<ESQuestion>{q});
        return *asker;
    }

    // The panel as the app shows it: question 1 comes from the daemon's poll and the asker
    // presents it in the real panel. Answers are recorded in `sent` and stay under way.
    QuestionPanel* askedPanel(std::vector<std::pair<std::int64_t, ESAnswer>>& sent) {
        test::writeFile(dir / "protection.json", R"({"enabled": true})");
        const ESQuestion q = sampleQuestion(scheduler.wallNow() + 20);
        auto polled = std::make_shared<bool>(false);
        ProtectionAsker::Environment e{ProtectionSettingsFile(dir / "protection.json", [](auto&, auto&) {}),
                                       [q, polled](auto done) {
                                           if (*polled) return;  // later polls wait for good
                                           *polled = true;
                                           done(std::optional<ESQuestion>(q));
                                       },
                                       [&sent](std::int64_t id, ESAnswer a, auto) { sent.emplace_back(id, a); },
                                       &authenticator,
                                       &scheduler,
                                       scheduler.clock(),
                                       &QuestionPanel::host,
                                       {}, {}};
        asker = std::make_unique<ProtectionAsker>(e);
        asker->start();
        scheduler.runPending();
        settle();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<QuestionPanel*>(w); panel && panel->isVisible()) return panel;
        return nullptr;
    }

    // Renders and checks the window `build` makes, in each appearance and window size
    // (`natural`: at the window's own size instead).
    void check(const std::string& name, const std::function<QWidget*()>& build, bool natural = false) {
        for (const Theme& look : kThemes) {
            const std::string theme = look.name;
            const QStringList undressed = wear(look);
            EXPECT_TRUE(undressed.isEmpty()) << theme << ": " << undressed.join(QStringLiteral(", ")).toStdString();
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
                QStringList faults = inspect(*window, image);
                faults += inspectStates(*window);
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

// The wizard's steps on this system: no full-disk-access step, which Linux has no permission
// for.
TEST_F(ScreenCheckTest, WizardSteps) {
    const std::pair<OnboardingStep, const char*> steps[] = {{OnboardingStep::welcome, "welcome"},
                                                            {OnboardingStep::daemon, "daemon"},
                                                            {OnboardingStep::programs, "programs"},
                                                            {OnboardingStep::notifications, "notifications"},
                                                            {OnboardingStep::done, "done"}};
    for (int step = 0; step < 5; ++step)
        check(std::string("wizard-") + steps[step].second, [this, step, &steps] {
            AppState& state = demonstrationState(false);
            auto* view = new OnboardingView(state, wizardEnvironment());
            EXPECT_EQ(view->steps().size(), 5u);
            for (int i = 0; i < step; ++i) view->skipStep();
            EXPECT_EQ(view->currentStep(), steps[step].first);
            return view;
        });
}

// The first-run window keeps one size from the first step to the last, and no step needs its
// scroll bar, in both languages (the English texts are longer).
TEST_F(ScreenCheckTest, EveryWizardStepFitsTheFirstRunWindow) {
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        QuorrinApp::applyInterfaceLanguage(language);
        AppState& state = demonstrationState(false);
        Screens screens = Screens::standard();
        screens.onboarding = [this](AppState& s, QWidget* parent) -> QWidget* {
            return new OnboardingView(s, wizardEnvironment(), parent);
        };
        auto window = std::make_unique<QMainWindow>();
        auto* view = new ContentView(state, screens, [](AppearanceMode) {}, window.get());
        window->setCentralWidget(view);
        window->resize(window->sizeHint());  // as the app opens the first-run window
        window->show();
        settle();
        auto* wizard = qobject_cast<OnboardingView*>(view->onboarding());
        ASSERT_TRUE(wizard);
        const QSize opened = window->size();
        auto* bar = wizard->findChild<QScrollArea*>()->verticalScrollBar();
        for (;;) {
            settle();
            const std::string step = std::to_string(static_cast<int>(wizard->currentStep()));
            save(window->grab().toImage(), std::string("wizard-fit-") + language + "-" + step);
            EXPECT_EQ(bar->maximum(), 0) << "step " << step << " scrolls by " << bar->maximum();
            EXPECT_EQ(window->size(), opened) << "step " << step;
            if (wizard->currentStep() == OnboardingView::Step::done) break;
            wizard->skipStep();
        }
        window.reset();
        shell.reset();
        settle();
    }
    QuorrinApp::applyInterfaceLanguage("fr");
    QuorrinApp::installQtTranslations("");
    Localized::setTable({});
    QLocale::setDefault(QLocale::c());
}

// "Terminer" in the app's own frame: once the transition has ended, the window shows the
// main navigation and nothing else. What the window really shows (the screen's copy of it)
// is compared with a fresh rendering of its widgets: a pixel of the wizard left behind
// differs.
TEST_F(ScreenCheckTest, FinishingTheWizardLeavesOnlyTheMainWindow) {
    DSEnvironment::shared().setReduceMotion(false);
    for (const auto& [theme, appearance] :
         {std::pair{"light", DSAppearance::light()}, std::pair{"dark", DSAppearance::dark()}}) {
        SCOPED_TRACE(theme);
        DSEnvironment::shared().setAppearanceOverride(appearance);
        AppState& state = demonstrationState(false);
        Screens screens = Screens::standard();
        screens.onboarding = [this](AppState& s, QWidget* parent) -> QWidget* {
            return new OnboardingView(s, wizardEnvironment(), parent);
        };
        auto window = std::make_unique<QMainWindow>();
        auto* view = new ContentView(state, screens, [](AppearanceMode) {}, window.get());
        window->setCentralWidget(view);
        window->menuBar()->addMenu(QStringLiteral("Quorrin"));
        window->show();
        settle();
        auto* wizard = qobject_cast<OnboardingView*>(view->onboarding());
        ASSERT_TRUE(wizard);
        while (wizard->currentStep() != OnboardingView::Step::done) wizard->skipStep();
        settle();
        ASSERT_EQ(wizard->primaryButton()->text(), "Terminer");
        wizard->primaryButton()->click();
        // The transition lasts a quarter of a second; on a loaded machine its frames, and the
        // screen's copy of the last one, come late. Looked at until the screen shows what the
        // window draws, 15 s at most: a pixel of the wizard left behind stays, and fails.
        QImage shown, fresh;
        int differing = -1;
        QRect where;
        QElapsedTimer clock;
        clock.start();
        while (differing != 0 && clock.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(10);
            settle();
            if (view->showsOnboarding()) continue;
            shown = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
            fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            if (shown.size() != fresh.size()) continue;
            differing = 0;
            where = QRect();
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixel(x, y) != fresh.pixel(x, y)) {
                        ++differing;
                        where |= QRect(x, y, 1, 1);
                    }
        }
        ASSERT_FALSE(view->showsOnboarding());
        save(shown, std::string("wizard-finished-") + theme + "-shown");
        save(fresh, std::string("wizard-finished-") + theme + "-drawn");
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_EQ(differing, 0) << "pixels the screen shows that the window does not draw, in " << rectText(where).toStdString();
        window.reset();
        shell.reset();
        settle();
    }
    DSEnvironment::shared().setReduceMotion(true);
}

// The dialogs the app opens: the save dialog of the exports and a message box, in the app's
// palette and, in French, in French.
TEST_F(ScreenCheckTest, DialogsTheAppOpens) {
    QuorrinApp::applyInterfaceLanguage("fr");
    check("file-dialog", [this] {
        auto* dialog = new QFileDialog(nullptr, QStringLiteral("Exporter les alertes"), QString::fromStdString(dir.path()),
                                       QStringLiteral("CSV (*.csv)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->selectFile(QStringLiteral("alertes-30-jours.csv"));
        dialog->resize(900, 560);
        return dialog;
    }, /*natural=*/true);
    check("message-box", [] {
        return new QMessageBox(QMessageBox::Warning, QStringLiteral("Exporter les alertes"),
                               QStringLiteral("Le fichier n'a pas pu être écrit."), QMessageBox::Ok);
    }, /*natural=*/true);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList english;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("Look in")) || label->text().contains(QStringLiteral("File name")))
            english << label->text();
    EXPECT_TRUE(english.isEmpty()) << english.join(u' ').toStdString();
    QuorrinApp::installQtTranslations("");
    QLocale::setDefault(QLocale::c());
}

// The English run: no screen shows a text of the app in French. Each rendered text is read
// from its widget and compared with the English table: a French key of the table, or a
// text with French letters or spacing, is a fault.
TEST_F(ScreenCheckTest, EnglishRunShowsNoFrench) {
    QuorrinApp::applyInterfaceLanguage("en");
    const auto& table = test::englishTranslations();
    // The demonstration data are data: names, paths and details as a user's tools wrote them.
    QStringList data;
    auto note = [&data](const std::string& text) {
        if (text.size() >= 3) data << QString::fromStdString(text);
    };
    for (const auto& app : MockData::aiApps()) {
        for (const auto& text : {app.name, app.vendor, app.version, app.bundleIdentifier}) note(text);
        for (const auto& extension : app.browserExtensions) note(extension.name);
    }
    for (const auto& event : MockData::recentEvents()) {
        note(event.appName);
        note(event.target);
        note(event.details.value_or(""));
    }
    for (const auto& alert : MockData::alerts())
        for (const auto& text : {alert.title, alert.body, alert.appName, alert.target.value_or("")}) note(text);
    for (const auto& rule : MockData::rules()) {
        note(rule.name);
        note(rule.ruleDescription.value_or(""));
    }
    for (const auto& zone : MockData::sensitiveZones()) {
        note(zone.label);
        note(zone.path);
    }
    std::sort(data.begin(), data.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    std::set<std::string> english;
    for (const auto& [key, value] : table) english.insert(value);
    auto french = [&table, &data, &english](QString text) {
        const std::string key = text.toStdString();
        // A language is named in its own language in the language picker.
        if (english.contains(key) || text == QStringLiteral("Français")) return false;
        if (auto it = table.find(key); it != table.end() && it->second != key) return true;
        for (const QString& piece : data) text.remove(piece);
        static const QRegularExpression letters(QStringLiteral("[éèêàâçùûôîœ«»]|\\s[:;?!](\\s|$)"),
                                                 QRegularExpression::CaseInsensitiveOption);
        return letters.match(text).hasMatch();
    };
    auto walk = [&](QWidget* root, const std::string& name) {
        QStringList faults;
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* w : widgets) {
            if (w != root && (w->isWindow() || !w->isVisibleTo(root))) continue;
            QStringList texts;
            if (auto* label = qobject_cast<QLabel*>(w)) {
                QTextDocument plain;
                plain.setHtml(label->text());
                texts << (label->textFormat() == Qt::PlainText ? label->text() : plain.toPlainText());
            }
            if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
            if (auto* field = qobject_cast<QLineEdit*>(w)) texts << field->placeholderText();
            if (auto* combo = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
            if (auto* button = qobject_cast<QPushButton*>(w); button && button->menu())
                for (QAction* action : button->menu()->actions()) texts << action->text();
            for (const QString& text : texts)
                if (!text.trimmed().isEmpty() && french(text)) faults << text + QStringLiteral(" — ") + describe(w);
        }
        EXPECT_TRUE(faults.isEmpty()) << name << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
    };
    auto show = [&](QWidget* window, const std::string& name) {
        std::unique_ptr<QWidget> owned(window);
        owned->resize(1440, 920);
        owned->show();
        settle();
        save(owned->grab().toImage(), "english-" + name);
        walk(owned.get(), name);
        owned.reset();
        shell.reset();
        settle();
    };
    const std::pair<SidebarSection, const char*> sections[] = {
        {SidebarSection::dashboard, "dashboard"},   {SidebarSection::inventory, "inventory"},
        {SidebarSection::activity, "activity"},     {SidebarSection::sensitiveZones, "zones"},
        {SidebarSection::rules, "rules"},           {SidebarSection::reports, "reports"},
        {SidebarSection::settings, "settings"},
    };
    for (const auto& [section, name] : sections) show(mainWindow(section)(), name);
    const std::pair<SettingsCategory, const char*> tabs[] = {
        {SettingsCategory::notifications, "settings-notifications"},
        {SettingsCategory::evaluation, "settings-evaluation"},
        {SettingsCategory::exclusions, "settings-exclusions"},
        {SettingsCategory::advanced, "settings-advanced"},
    };
    for (const auto& [category, name] : tabs)
        show(mainWindow(SidebarSection::settings, [category](QWidget* screen) {
                 qobject_cast<SettingsView*>(screen)->setCategory(category);
             })(),
             name);
    for (int step = 0; step < 5; ++step) {
        AppState& state = demonstrationState(false);
        auto* view = new OnboardingView(state, wizardEnvironment());
        for (int i = 0; i < step; ++i) view->skipStep();
        show(view, "wizard-" + std::to_string(step + 1));
    }
    show(new QuestionPanel(questionAsker()), "question-panel");
    QuorrinApp::applyInterfaceLanguage("fr");
    QuorrinApp::installQtTranslations("");
    Localized::setTable({});
    QLocale::setDefault(QLocale::c());
}

// The creation sheets, at their own fixed width: every choice of their segmented controls
// whole.
TEST_F(ScreenCheckTest, CreationSheets) {
    check("new-rule", [this] { return new AddRuleSheet(demonstrationState()); }, /*natural=*/true);
    check("new-zone", [this] { return new AddSensitiveZoneSheet(demonstrationState()); }, /*natural=*/true);
}

// The indicator tiles of the screens that show them are on screen, whatever their arrangement.
TEST_F(ScreenCheckTest, IndicatorTilesShow) {
    for (const SidebarSection section :
         {SidebarSection::dashboard, SidebarSection::sensitiveZones, SidebarSection::rules, SidebarSection::reports}) {
        std::unique_ptr<QWidget> window(mainWindow(section)());
        window->show();
        settle();
        const auto tiles = window->findChildren<DSMetricTile*>();
        EXPECT_FALSE(tiles.isEmpty()) << Screens::viewName(section);
        // Each whole, not clipped by a row that took no height.
        for (const DSMetricTile* tile : tiles)
            EXPECT_TRUE(tile->isVisibleTo(window.get()) && tile->height() > 0 &&
                        shownArea(tile, window.get()).size() == tile->size())
                << Screens::viewName(section) << " " << rectText(shownArea(tile, window.get())).toStdString();
        window.reset();
        shell.reset();
        settle();
    }
}

// The dashboard's activity panel with file changes from the last days: the chart, checked
// like every screen.
TEST_F(ScreenCheckTest, DashboardActivityChart) {
    // The demonstration events are dated from the real clock.
    test::setDSClock(Clock::live().wallNow());
    check("dashboard-activity", [this] {
        QWidget* window = mainWindow(SidebarSection::dashboard)();
        auto* dashboard = window->findChild<DashboardView*>();
        EXPECT_TRUE(dashboard && dashboard->activityChart());
        return window;
    });
}

// A command-line tool with a long name, in the inventory's detail at each window size: its
// kind's heading and its whole name, wrapped where the pane is narrow.
TEST_F(ScreenCheckTest, InventoryDetailShowsALongNameWhole) {
    AIApp tool;
    tool.name = "ChatGPT (Codex)";
    tool.vendor = "OpenAI";
    tool.bundleIdentifier = "com.openai.codex";
    tool.kind = AIApp::Kind::cli;
    tool.category = AIApp::Category::codeAssistant;
    tool.riskLevel = AIApp::RiskLevel::high;
    tool.iconSymbol = "terminal.fill";
    extraApps = {tool};
    check("inventory-long-name", [this, tool] {
        QWidget* window = mainWindow(SidebarSection::inventory, [tool](QWidget* screen) {
            auto* inventory = qobject_cast<InventoryView*>(screen);
            ASSERT_TRUE(inventory);
            inventory->select(tool.id());
        })();
        return window;
    });
    for (const Size& size : kSizes) {
        SCOPED_TRACE(size.name);
        std::unique_ptr<QWidget> window(mainWindow(SidebarSection::inventory)());
        auto* inventory = window->findChild<InventoryView*>();
        ASSERT_TRUE(inventory);
        inventory->select(tool.id());
        window->resize(size.width, size.height);
        window->show();
        settle();
        ASSERT_TRUE(inventory->detail());
        const DSLabel* title = inventory->detail()->titleLabel();
        EXPECT_EQ(title->text(), "ChatGPT (Codex)");
        EXPECT_FALSE(title->isElided());
        EXPECT_EQ(labelCut(*title), std::nullopt);
        EXPECT_EQ(inventory->detail()->headingLabel()->text(), "ASSISTANT DE CODE");
        EXPECT_EQ(labelCut(*inventory->detail()->headingLabel()), std::nullopt);
        window.reset();
        shell.reset();
        settle();
    }
}

// --- What the screens say of the services they report on ---

// A desktop without a notification service: asking finds none, and from then on the
// permission reads as refused, as the desktop's own centre reports it.
class NoNotificationService final : public notifications::InMemoryUserNotificationCenter {
public:
    void requestAuthorization(notifications::AuthorizationOptions,
                              std::function<void(bool, std::optional<std::string>)> done) override {
        status = notifications::AuthorizationStatus::denied;
        done(false, "Aucun service de notifications sur ce bureau (aucun programme ne le fournit).");
    }
};

QString withoutMnemonic(QString text) { return text.remove(u'&'); }

// The buttons a person sees in `root`, with their texts.
QList<QAbstractButton*> shownButtons(QWidget* root) {
    QList<QAbstractButton*> out;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root) && !b->window()->isHidden() && b->window() == root->window()) out << b;
    return out;
}

// The texts a person reads in `root`: its labels and buttons on screen.
QStringList shownTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) {
            QTextDocument plain;
            plain.setHtml(label->text());
            texts << (label->textFormat() == Qt::PlainText ? label->text() : plain.toPlainText());
        }
    for (QAbstractButton* b : shownButtons(root)) texts << withoutMnemonic(b->text());
    return texts;
}

// Presses the shown, enabled button of `root` whose text is the localized `key` (the first
// of `keys` that shows); false, with the buttons that do show, when none does.
::testing::AssertionResult pressButton(QWidget* root, std::initializer_list<const char*> keys) {
    QStringList seen;
    for (const char* key : keys) {
        const QString wanted = localizedText(key);
        for (QAbstractButton* b : shownButtons(root)) {
            if (withoutMnemonic(b->text()) != wanted || !b->isEnabled()) continue;
            b->click();
            settle();
            return ::testing::AssertionSuccess();
        }
    }
    for (QAbstractButton* b : shownButtons(root))
        seen << withoutMnemonic(b->text()) + (b->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    return ::testing::AssertionFailure() << "no enabled button " << *keys.begin() << "; shown: "
                                         << seen.join(QStringLiteral(", ")).toStdString();
}

// Texts of another system's settings or instructions, which nothing here can follow.
QStringList foreignInstructions(const QStringList& texts) {
    static const char* foreign[] = {"Réglages Système", "System Settings", "Touch ID", "x-apple",
                                    "deuxième entrée", "second Quorrin entry", "Accès complet au disque manquant",
                                    "Full Disk Access missing", "Ouvrir l'accès complet au disque",
                                    "Open Full Disk Access", "d'Apple", "Apple's",
                                    // A Mac's notions, and words a user does not read, in French.
                                    "ccès complet au disque", "Full Disk Access", "barre de menus", "menu bar",
                                    "Indéterminé", "Couverture inconnue", "onboarding", "wizard", "snapshot",
                                    "uptime", "XPC", "au login"};
    // "daemon" as a word of the French interface (the program's name QuorrinDaemon aside).
    static const QRegularExpression daemon(QStringLiteral("(?<![A-Za-z])[Dd]aemon\\b"));
    QStringList found;
    for (const QString& text : texts) {
        for (const char* f : foreign)
            if (text.contains(QString::fromUtf8(f), Qt::CaseInsensitive)) found << text;
        if (QLocale().language() != QLocale::English && daemon.match(text).hasMatch()) found << text;
    }
    return found;
}

// The first-run wizard walked as a person does, by its buttons' texts, to "Terminer", in
// French and in English, on a desktop without a notification service: every step can be
// passed and none offers another system's settings.
TEST_F(ScreenCheckTest, WizardWalksToTheEndByItsButtonsTextsInBothLanguages) {
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        QuorrinApp::applyInterfaceLanguage(language);
        auto noService = std::make_shared<NoNotificationService>();
        AlertNotificationCenter::Environment notifying;
        notifying.center = noService;
        notifying.defaults = defaults.get();
        notifying.now = [] { return 1'750'000'000.0; };
        notifying.hourOf = [](double) { return std::optional<int>(12); };
        notifying.onMain = [](std::function<void()> task) { task(); };
        AlertNotificationCenter notifications(notifying);
        services.agentState(DaemonRegistration::plistName) = {};
        AppState& state = demonstrationState(false);
        OnboardingEnvironment env = wizardEnvironment();
        env.notifications = &notifications;
        auto view = std::make_unique<OnboardingView>(state, env);
        view->resize(1040, 720);
        view->show();
        settle();
        QStringList foreign;
        auto pass = [&](std::initializer_list<const char*> keys) {
            foreign += foreignInstructions(shownTexts(view.get()));
            return pressButton(view.get(), keys);
        };
        ASSERT_TRUE(pass({"Commencer"}));
        ASSERT_TRUE(pass({"Enregistrer"}));
        ASSERT_TRUE(pass({"Suivant"}));
        ASSERT_EQ(view->currentStep(), OnboardingView::Step::programs);  // no full-disk-access step here
        ASSERT_TRUE(pass({"Suivant"}));  // Quorrin's system service
        ASSERT_EQ(view->currentStep(), OnboardingView::Step::notifications);
        ASSERT_TRUE(pass({"Activer"}));
        // No service: said so, and the wizard goes on.
        EXPECT_TRUE(shownTexts(view.get()).join(u'\n').contains(localizedText(
            "Aucun service de notifications ne répond sur ce bureau. Activez celui de votre environnement (ou "
            "installez-en un), puis relancez Quorrin.")));
        ASSERT_TRUE(pass({"Suivant"}));
        ASSERT_EQ(view->currentStep(), OnboardingView::Step::done);
        ASSERT_TRUE(pass({"Terminer"}));
        EXPECT_TRUE(state.hasOnboarded());
        EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QStringLiteral("\n  ")).toStdString();
        view.reset();
        shell.reset();
        settle();
    }
    QuorrinApp::applyInterfaceLanguage("fr");
    QuorrinApp::installQtTranslations("");
    Localized::setTable({});
    QLocale::setDefault(QLocale::c());
}

// Each switch and status a screen shows agrees with the service it reports on: the
// notifications switch with the desktop's notification service, the Endpoint Security badge
// with the root program (running or not, reached by the daemon or not), the wizard's daemon
// badge with the autostart entry.
TEST_F(ScreenCheckTest, SwitchesAndStatusesSayWhatTheirServicesSay) {
    AppState& state = demonstrationState();
    ASSERT_TRUE(state.settings().notificationsEnabled);
    for (auto [status, on] : std::vector<std::pair<notifications::AuthorizationStatus, bool>>{
             {notifications::AuthorizationStatus::denied, false},
             {notifications::AuthorizationStatus::authorized, true}}) {
        NotificationsSettingsView view(state, [status](auto done) { done(status); });
        EXPECT_EQ(view.enabledSwitch()->isChecked(), on) << static_cast<int>(status);
        EXPECT_EQ(view.enabledSwitch()->isEnabled(), on) << static_cast<int>(status);
    }

    auto report = [this](bool running) {
        ext->refreshSystemState();
        SystemExtensionProperties p;
        p.bundleIdentifier = EndpointSecurityExtension::identifier;
        p.bundleVersion = "1";
        p.isEnabled = running;
        ext->foundProperties(*extensionManager.submitted.back(), {p});
    };
    auto daemonSays = [&](std::optional<bool> linked) {
        DaemonPing ping = test::protectingPing();
        ping.endpointSecurityLinked = linked;
        *shell->ping = ping;
        state.refreshFullDiskAccess();
        shell->settle();
        settle();
    };
    struct Case {
        bool running;
        std::optional<bool> linked;
        const char* badge;
        bool activate;
    };
    EndpointSecurityPanel panel(state, *ext, true);
    for (const Case& c : std::vector<Case>{{false, true, "Désactivée", true},
                                           {true, std::nullopt, "Activée", false},
                                           {true, false, "Non reliée au service en arrière-plan", false},
                                           {true, true, "Active", false}}) {
        report(c.running);
        daemonSays(c.linked);
        EXPECT_EQ(panel.badge()->text(), localizedText(c.badge)) << c.badge;
        EXPECT_EQ(panel.activateButton()->isVisibleTo(&panel), c.activate) << c.badge;
        EXPECT_TRUE(foreignInstructions(shownTexts(&panel)).isEmpty()) << c.badge;
    }
    // Nothing can start the program: no "Activer", and the reason.
    extensionManager.unavailable = "Le service système de Quorrin n'est pas installé dans cette copie de Quorrin : rien "
                                   "ne peut le démarrer.";
    report(false);
    EXPECT_FALSE(panel.activateButton()->isVisibleTo(&panel));
    EXPECT_TRUE(panel.explanationLabel()->text().contains(QString::fromStdString(*extensionManager.unavailable)));
    extensionManager.unavailable.reset();

    for (auto [status, badge] : std::vector<std::pair<AppServiceStatus, const char*>>{
             {AppServiceStatus::notRegistered, "Action requise"}, {AppServiceStatus::enabled, "Service actif"}}) {
        services.agentState(DaemonRegistration::plistName).status = status;
        OnboardingView wizard(state, wizardEnvironment());
        wizard.show();
        settle();
        wizard.skipStep();
        settle();
        auto* shown = wizard.findChild<OnboardingStatusBadge*>(QStringLiteral("stepStatusBadge"));
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text(), localizedText(badge));
    }
}

// A desktop's notification centre for the wizard and the app: refusing, as a desktop
// without a notification service does.
std::unique_ptr<AlertNotificationCenter> refusingCenter(UserDefaults& defaults) {
    AlertNotificationCenter::Environment notifying;
    notifying.center = std::make_shared<NoNotificationService>();
    notifying.defaults = &defaults;
    notifying.now = [] { return 1'750'000'000.0; };
    notifying.hourOf = [](double) { return std::optional<int>(12); };
    notifying.onMain = [](std::function<void()> task) { task(); };
    return std::make_unique<AlertNotificationCenter>(notifying);
}

// The first run as a newcomer may end it: the background service skipped, the Endpoint
// Security program left off (Protection off), notifications refused. The wizard's summary
// and then the main window say so plainly: a service not enabled is a choice with its
// action, not an error, and nothing claims to watch the zones; no full-disk-access notion
// anywhere. "Activer" then registers the service.
TEST_F(ScreenCheckTest, TheFirstRunEndsNeutralWhenTheServiceIsSkipped) {
    for (const char* language : {"fr", "en"}) {
        SCOPED_TRACE(language);
        QuorrinApp::applyInterfaceLanguage(language);
        int registrations = 0;
        shell = std::make_unique<test::Shell>(false, false, [&registrations](AppStateDependencies& deps) {
            deps.zones = [] { return MockData::sensitiveZones(); };
            deps.daemonRegistered = [&registrations] { return std::optional<bool>(registrations > 0); };
            deps.registerDaemon = [&registrations](std::function<void()> done) {
                ++registrations;
                done();
            };
        });
        shell->service->statusValue = DaemonStatus::error;
        shell->service->failure = DaemonServiceError::notConnected();
        shell->refresh();
        AppState& state = *shell->state;
        ASSERT_TRUE(state.daemonNotEnabled());
        auto notifications = refusingCenter(*defaults);
        services.agentState(DaemonRegistration::plistName) = {};
        Screens screens = Screens::standard();
        screens.onboarding = [this, &notifications](AppState& s, QWidget* parent) -> QWidget* {
            OnboardingEnvironment env = wizardEnvironment();
            env.notifications = notifications.get();
            return new OnboardingView(s, env, parent);
        };
        auto window = std::make_unique<QMainWindow>();
        auto* view = new ContentView(state, screens, [](AppearanceMode) {}, window.get());
        window->setCentralWidget(view);
        window->resize(1040, 720);
        window->show();
        settle();
        ASSERT_TRUE(pressButton(window.get(), {"Commencer"}));
        ASSERT_TRUE(pressButton(window.get(), {"Passer pour le moment"}));  // the service
        ASSERT_TRUE(pressButton(window.get(), {"Suivant"}));                // the root program
        ASSERT_TRUE(pressButton(window.get(), {"Activer"}));                // refused: no service
        ASSERT_TRUE(pressButton(window.get(), {"Suivant"}));
        const QStringList summary = shownTexts(window.get());
        save(window->grab().toImage(), std::string("first-run-summary-") + language);
        for (const char* absent : {"Indéterminé", "Accès complet au disque", "Erreur"})
            EXPECT_FALSE(summary.contains(localizedText(absent))) << absent;
        ASSERT_TRUE(pressButton(window.get(), {"Terminer"}));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 700) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        shell->refresh();
        settle();
        ASSERT_FALSE(view->showsOnboarding());
        save(window->grab().toImage(), std::string("first-run-end-") + language);
        const QStringList texts = shownTexts(window.get());
        const QString all = texts.join(u'\n');
        EXPECT_TRUE(texts.contains(localizedText("Service non activé"))) << all.toStdString();
        for (const char* absent : {"Erreur", "Service en erreur", "Le service en arrière-plan n'est pas connecté.",
                                   "Problème de communication avec le service.", "Couverture inconnue.",
                                   "Zones suivies", "Zone suivie"})
            EXPECT_FALSE(all.contains(localizedText(absent))) << absent << " in\n" << all.toStdString();
        auto* dashboard = window->findChild<DashboardView*>();
        ASSERT_TRUE(dashboard);
        EXPECT_EQ(dashboard->serviceBadge()->kind(), DSStatusKind::neutral);
        ASSERT_TRUE(dashboard->enableDaemonButton());
        dashboard->enableDaemonButton()->click();
        shell->settle();
        settle();
        EXPECT_EQ(registrations, 1);
        EXPECT_FALSE(state.daemonNotEnabled());  // registered: a daemon that fails now is an error
        window.reset();
        shell.reset();
        settle();
    }
    QuorrinApp::applyInterfaceLanguage("fr");
    QuorrinApp::installQtTranslations("");
    Localized::setTable({});
    QLocale::setDefault(QLocale::c());
}

// The switches of what the desktop may lack: the tray icon is off, disabled and says why on
// a desktop without a tray (closing the window then quits), and follows its setting on one
// with a tray; the wizard asks to keep the icon only where there is one.
TEST_F(ScreenCheckTest, TheTraySwitchSaysWhatTheDesktopOffers) {
    AppState& state = demonstrationState();
    ASSERT_TRUE(state.settings().showMenuBarIcon);
    for (bool tray : {false, true}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        GeneralSettingsDependencies deps;
        deps.trayAvailable = [tray] { return tray; };
        GeneralSettingsView general(state, deps);
        EXPECT_EQ(general.menuBarSwitch()->isChecked(), tray);
        EXPECT_EQ(general.menuBarSwitch()->isEnabled(), tray);
        const QString said = general.menuBarRow()->subtitleLabel()->text();
        EXPECT_EQ(said.contains(QStringLiteral("continue de surveiller")), tray) << said.toStdString();
        EXPECT_EQ(said.contains(QStringLiteral("fermer la fenêtre quitte Quorrin")), !tray) << said.toStdString();

        OnboardingEnvironment env = wizardEnvironment();
        env.trayAvailable = [tray] { return tray; };
        OnboardingView wizard(state, env);
        while (wizard.currentStep() != OnboardingView::Step::notifications) wizard.skipStep();
        const QString page = shownTexts(&wizard).join(u'\n');
        EXPECT_EQ(page.contains(QStringLiteral("zone de notification")), tray) << page.toStdString();
        EXPECT_FALSE(page.contains(QStringLiteral("barre de menus")));
    }
}

// Protection that asks is described as asking, on the sidebar and in Réglages; Protection that
// refuses, as refusing.
TEST_F(ScreenCheckTest, ProtectionIsDescribedAsTheAnswerItGives) {
    for (bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "asks" : "refuses");
        // One Protection settings file, read by the state and by Réglages alike.
        test::writeFile(dir / "protection.json", asks ? R"({"enabled": true, "ask": true})"
                                                      : R"({"enabled": true, "ask": false})");
        ProtectionSettingsFile file(dir / "protection.json", [](auto&, auto&) {});
        shell = std::make_unique<test::Shell>(false, true, [&file](AppStateDependencies& deps) {
            deps.protectionEnabled = [&file] { return file.isEnabled(); };
            deps.protectionAsk = [&file] { return file.ask(); };
        });
        *shell->ping = test::protectingPing();
        shell->refresh();
        ASSERT_TRUE(shell->state->protectionHealth().isEffective());
        SidebarView sidebar(*shell->state);
        GeneralSettingsDependencies deps;
        deps.protectionFile = &file;
        GeneralSettingsView general(*shell->state, deps);
        EXPECT_EQ(general.askPicker()->currentIndex(), asks ? 0 : 1);
        sidebar.resize(248, 720);
        general.resize(760, 1000);
        save(sidebar.grab().toImage(), std::string("protection-sidebar-") + (asks ? "asks" : "refuses"));
        save(general.grab().toImage(), std::string("protection-settings-") + (asks ? "asks" : "refuses"));
        const QString caption = sidebar.serviceCaptionText();
        const QString mode = general.modeRow()->subtitleLabel()->text();
        EXPECT_EQ(caption.contains(QStringLiteral("demander")), asks) << caption.toStdString();
        EXPECT_EQ(caption.contains(QStringLiteral("bloqués")), !asks) << caption.toStdString();
        EXPECT_EQ(mode.contains(QStringLiteral("vous demande")), asks) << mode.toStdString();
        EXPECT_EQ(mode.contains(QStringLiteral("sont refusés")), !asks) << mode.toStdString();
        shell.reset();
    }
}

// The columns of `image`'s row band [top, bottom] whose pixels stand out from `face`:
// first and last, or {-1, -1}.
std::pair<int, int> inkColumns(const QImage& image, int left, int right, int top, int bottom, const QColor& face) {
    int first = -1, last = -1;
    for (int x = left; x <= right; ++x)
        for (int y = top; y <= bottom; ++y) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (std::abs(c.red() - face.red()) + std::abs(c.green() - face.green()) + std::abs(c.blue() - face.blue()) >
                90) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    return {first, last};
}

// Details of the layout a person notices: the rules' tiles one width, side by side, at the smallest
// window; a drop-down's text clear of its left edge; a header button padded alike on both
// sides; an English time never broken before its "AM".
TEST_F(ScreenCheckTest, LayoutDetails) {
    {
        std::unique_ptr<QWidget> window(mainWindow(SidebarSection::rules)());
        window->resize(1040, 720);
        window->show();
        settle();
        const auto tiles = window->findChildren<DSMetricTile*>();
        ASSERT_EQ(tiles.size(), 2);
        // Side by side, one width: no hole where a tile seems missing.
        EXPECT_LE(std::abs(tiles[1]->width() - tiles[0]->width()), 1);
        EXPECT_EQ(tiles[1]->y(), tiles[0]->y());
        // A rule card's cells hold their longest word whole, one above the other if need be.
        for (const RuleCard* card : window->findChildren<RuleCard*>()) {
            if (!card->isVisible()) continue;
            for (const auto* value : card->findChildren<QLabel*>(QStringLiteral("taglineValue"))) {
                int widest = 0;
                for (const QString& word : value->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    widest = std::max(widest, value->fontMetrics().horizontalAdvance(word));
                EXPECT_GE(value->width(), widest) << value->text().toStdString();
            }
        }
        window.reset();
        shell.reset();
        settle();
    }
    {
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        auto* menu = new QComboBox(&host);
        menu->addItem(QStringLiteral("Automatique"));
        menu->setFixedWidth(180);
        column->addWidget(menu);
        host.show();
        settle();
        const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
        save(image, "drop-down");
        const QColor face = DSColors::surface().resolve(menu);
        // From past the rounded border to the arrow: the text's first ink.
        const auto [first, last] = inkColumns(image, 3, image.width() / 2, image.height() / 3, 2 * image.height() / 3, face);
        ASSERT_GE(first, 0);
        EXPECT_GE(first, 10) << "the text starts " << first << " px from the drop-down's edge";
    }
    for (const char* key : {"Ajouter une zone", "Nouvelle règle"}) {
        SCOPED_TRACE(key);
        QWidget host;
        auto* column = new QVBoxLayout(&host);
        QPushButton* button = headerButton(QString::fromUtf8(key), QStringLiteral("plus"), &host);
        column->addWidget(button, 0, Qt::AlignLeft);
        host.show();
        settle();
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        save(image, std::string("header-button-") + (key[0] == 'A' ? "zone" : "rule"));
        const QColor face = DSColors::surface().resolve(button);
        const int h = image.height();
        const auto [first, last] = inkColumns(image, 3, image.width() - 4, h / 4, 3 * h / 4, face);
        ASSERT_GE(first, 0);
        const int left = first, right = image.width() - 1 - last;
        EXPECT_LE(std::abs(left - right), 2) << "left " << left << " px, right " << right << " px";
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const std::string& text : {DetailDateText::dateTime(1'750'000'000, english),
                                    DetailDateText::shortTime(1'750'000'000, english),
                                    LocaleDateText::abbreviatedDateTime(1'750'000'000, english)}) {
        const QString shown = QString::fromStdString(text);
        const qsizetype marker = std::max(shown.indexOf(QStringLiteral("AM")), shown.indexOf(QStringLiteral("PM")));
        ASSERT_GT(marker, 0) << text;
        EXPECT_EQ(shown.at(marker - 1), QChar(0x00A0)) << text;
    }
}

// "Relancer maintenant" remembers where the user is (the window's place and size, the
// section), and the next launch takes it, once.
TEST_F(ScreenCheckTest, ARelaunchComesBackWhereTheUserWas) {
    AppState& state = demonstrationState();
    state.setSelectedSection(SidebarSection::settings);
    UserDefaults stored("test.relaunch", dir.path());
    int relaunches = 0;
    GeneralSettingsDependencies deps;
    deps.defaults = &stored;
    deps.askRestart = [](QWidget*, std::function<void(bool)> done) { done(true); };
    deps.relaunch = [&relaunches] { ++relaunches; };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* general = new GeneralSettingsView(state, deps, &window);
    column->addWidget(general);
    window.resize(1200, 800);
    window.move(40, 30);
    window.show();
    settle();
    emit general->languageMenu()->activated(2);  // English
    ASSERT_EQ(relaunches, 1);
    const auto place = WindowPlace::take(stored);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->frame.size(), QSize(1200, 800));
    EXPECT_EQ(place->frame.topLeft(), window.frameGeometry().topLeft());
    EXPECT_EQ(place->section, SidebarSection::settings);
    EXPECT_EQ(place->category, SettingsCategory::general);
    EXPECT_FALSE(WindowPlace::take(stored));  // for one launch
    for (const char* damaged : {"", "1 2 3", "0 0 0 0 0 0", "1 2 3 4 99 0", "1 2 3 4 0 0 extra"})
        EXPECT_FALSE(WindowPlace::fromText(damaged)) << damaged;
    EXPECT_EQ(WindowPlace::fromText(place->text()), place);
}

// Controls look as they are: each list screen opens on its first row's detail, never on the
// invitation to select; a rule that cannot act shows its switch off and fixed; quiet hours'
// drop-downs are fixed while quiet hours are off; a disabled button wears no accent and no
// primary ink, light and dark.
TEST_F(ScreenCheckTest, ControlsLookAsTheyAre) {
    for (SidebarSection section : {SidebarSection::inventory, SidebarSection::activity,
                                   SidebarSection::sensitiveZones, SidebarSection::rules}) {
        std::unique_ptr<QWidget> window(mainWindow(section)());
        window->resize(1440, 920);
        window->show();
        settle();
        for (auto* label : window->findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text().startsWith(QStringLiteral("Sélectionnez")))
                << static_cast<int>(section) << ": " << label->text().toStdString();
        for (auto* card : window->findChildren<RuleCard*>()) {
            const auto shown = RulePresentation::switchState(card->rule());
            EXPECT_EQ(card->enableSwitch()->isChecked(), shown.on) << card->rule().name;
            EXPECT_EQ(card->enableSwitch()->isEnabled(), shown.enabled) << card->rule().name;
            if (!card->rule().isOperational()) {
                EXPECT_FALSE(card->enableSwitch()->isChecked()) << card->rule().name;
            }
        }
    }

    AppState& state = demonstrationState();
    ExclusionsSettingsView quiet(state);
    for (bool on : {false, true, false}) {
        AppSettings settings = state.settings();
        settings.quietHoursEnabled = on;
        state.setSettings(settings);
        settle();
        EXPECT_EQ(quiet.startMenu()->isEnabled(), on);
        EXPECT_EQ(quiet.endMenu()->isEnabled(), on);
    }

    for (const auto& [theme, appearance] :
         {std::pair{"light", DSAppearance::light()}, std::pair{"dark", DSAppearance::dark()}}) {
        DSEnvironment::shared().setAppearanceOverride(appearance);
        auto count = [](QWidget& button, const QColor& wanted) {
            button.resize(button.sizeHint());
            const QImage image = button.grab().toImage().convertToFormat(QImage::Format_RGB32);
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += std::abs(c.red() - wanted.red()) + std::abs(c.green() - wanted.green()) +
                                 std::abs(c.blue() - wanted.blue()) < 24;
                }
            return n;
        };
        const QColor accent = DSColors::accent().resolved(), ink = DSColors::textPrimary().resolved();
        std::unique_ptr<QPushButton> next(prominentButton(QStringLiteral("Suivant"), std::nullopt, nullptr));
        EXPECT_GT(count(*next, accent), 50) << theme;
        next->setEnabled(false);
        EXPECT_EQ(count(*next, accent), 0) << theme << ": a disabled prominent button still wears the accent";
        QPushButton back(QStringLiteral("Retour"));
        DSOutlineButtonStyle::apply(&back);
        EXPECT_GT(count(back, ink), 5) << theme;
        back.setEnabled(false);
        EXPECT_EQ(count(back, ink), 0) << theme << ": a disabled outline button still writes in the primary ink";
    }
}

// No screen offers another system's settings pane or instructions: every settings tab, the
// wizard's steps and the Endpoint Security panel, whatever the program's state; and no
// address opened from them is one of another system's.
TEST_F(ScreenCheckTest, NoOtherSystemsSettingsAreReachable) {
    std::vector<std::string> opened;
    Workspace::setOpener([&](const std::string& url) { opened.push_back(url); });
    QStringList foreign;
    auto look = [&](QWidget* root, const std::string& name) {
        for (const QString& text : foreignInstructions(shownTexts(root)))
            foreign << QString::fromStdString(name) + QStringLiteral(": ") + text;
    };
    const SettingsCategory tabs[] = {SettingsCategory::general, SettingsCategory::notifications,
                                     SettingsCategory::evaluation, SettingsCategory::exclusions,
                                     SettingsCategory::advanced};
    for (SettingsCategory category : tabs) {
        std::unique_ptr<QWidget> window(mainWindow(SidebarSection::settings, [category](QWidget* screen) {
            qobject_cast<SettingsView*>(screen)->setCategory(category);
        })());
        window->resize(1440, 920);
        window->show();
        settle();
        look(window.get(), "settings " + std::to_string(static_cast<int>(category)));
        window.reset();
        shell.reset();
        settle();
    }
    for (int step = 0; step < 6; ++step) {
        AppState& state = demonstrationState(false);
        std::unique_ptr<OnboardingView> view(new OnboardingView(state, wizardEnvironment()));
        for (int i = 0; i < step; ++i) view->skipStep();
        view->show();
        settle();
        look(view.get(), "wizard step " + std::to_string(step + 1));
        view.reset();
        shell.reset();
        settle();
    }
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QStringLiteral("\n  ")).toStdString();
    for (const auto& url : opened) EXPECT_FALSE(url.starts_with("x-apple")) << url;
    Workspace::setOpener({});
}

// Going from one section to another, the page's title stays where it was: same place in
// every section, at each window size (no narrower sidebar, no other padding, no centred
// column).
TEST_F(ScreenCheckTest, ThePageTitleStandsAtOnePlaceInEverySection) {
    const std::pair<SidebarSection, const char*> sections[] = {
        {SidebarSection::dashboard, "dashboard"}, {SidebarSection::inventory, "inventory"},
        {SidebarSection::activity, "activity"},   {SidebarSection::sensitiveZones, "zones"},
        {SidebarSection::rules, "rules"},         {SidebarSection::reports, "reports"},
        {SidebarSection::settings, "settings"},
    };
    for (const Size& size : kSizes) {
        std::map<std::string, QPoint> places;
        for (const auto& [section, name] : sections) {
            std::unique_ptr<QWidget> window(mainWindow(section)());
            window->resize(size.width, size.height);
            window->show();
            settle();
            for (auto* header : window->findChildren<DSPageHeader*>())
                if (header->isVisible()) {
                    places[name] = header->titleLabel()->mapTo(window.get(), QPoint(0, 0));
                    break;
                }
        }
        ASSERT_EQ(places.size(), std::size(sections)) << size.name;
        for (const auto& [name, place] : places)
            EXPECT_EQ(place, places["dashboard"]) << size.name << " " << name << " title at " << place.x() << ","
                                                  << place.y();
    }
}

// Every segmented control of the screens, light and dark: its chosen segment stands out
// from the track it sits on (3:1, as a control's state must).
TEST_F(ScreenCheckTest, TheChosenSegmentStandsOutFromItsTrack) {
    for (const auto& [theme, appearance] :
         {std::pair{"light", DSAppearance::light()}, std::pair{"dark", DSAppearance::dark()}}) {
        DSEnvironment::shared().setAppearanceOverride(appearance);
        for (auto section : {SidebarSection::activity, SidebarSection::inventory, SidebarSection::rules,
                             SidebarSection::reports, SidebarSection::settings}) {
            std::unique_ptr<QWidget> window(mainWindow(section)());
            window->resize(1440, 920);
            window->show();
            settle();
            const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int checkedControls = 0;
            for (QWidget* control : window->findChildren<QWidget*>()) {
                if (!control->isVisible()) continue;
                const QString kind = QString::fromLatin1(control->metaObject()->className());
                if (kind != QStringLiteral("quorrin::SegmentedPicker") && kind != QStringLiteral("quorrin::ActivitySegmentGroup"))
                    continue;
                QAbstractButton *chosen = nullptr, *other = nullptr;
                for (auto* b : control->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
                    (b->isChecked() ? chosen : other) = b;
                if (!chosen || !other) continue;
                auto sample = [&](QAbstractButton* b) {
                    const QPoint at = b->mapTo(window.get(), QPoint(4, b->height() / 2));
                    return QColor::fromRgb(image.pixel(at));
                };
                const double ratio = contrast(sample(chosen), sample(other));
                EXPECT_GE(ratio, 3.0) << theme << " " << kind.toStdString() << " “" << chosen->text().toStdString()
                                      << "”: " << ratio << ":1";
                ++checkedControls;
            }
            EXPECT_GT(checkedControls, 0) << theme << " section " << static_cast<int>(section);
        }
    }
}

// One fact, one severity: an event whose alert a rule raised (a warning ~/.ssh change under
// the critical ~/.ssh rule) or its kind lowered (a known_hosts change, recorded critical) is
// shown with its alert's severity on every screen that shows it: the journal's rows and each
// severity scope, the event's detail (which says the recorded one), the dashboard's recent
// rows, chart and counters, and the reports' chart.
TEST_F(ScreenCheckTest, OneFactHasOneSeverityOnEveryScreen) {
    using K = ActivityEvent::Kind;
    const double now = DSEnvironment::shared().now();
    std::vector<ActivityEvent> events;
    auto add = [&](K kind, const char* target, DSStatusKind severity, double age) {
        events.push_back(test::event(kind, target, severity, now - age, "Claude Code"));
    };
    add(K::sensitiveAccess, "~/.ssh/config", DSStatusKind::warning, 600);
    add(K::sensitiveAccess, "~/.ssh/known_hosts", DSStatusKind::critical, 500);
    add(K::fileWrite, "~/Documents/Clients/contrat.txt", DSStatusKind::warning, 400);
    add(K::sensitiveAccess, "~/.aws/credentials", DSStatusKind::warning, 300);
    const auto alerts = EventAlertEngine::generate(events, MockData::rules(), MockData::sensitiveZones());
    adjustSnapshot = [&](DaemonSnapshot& snapshot) {
        snapshot.events = events;
        snapshot.alerts = alerts;
    };
    AppState& state = demonstrationState();
    ASSERT_EQ(state.recentEvents().size(), events.size());

    // What each event must show: its alert's severity, else its own.
    std::map<std::string, DSStatusKind> expected;
    std::map<std::string, DSStatusKind> alerted;
    bool differs = false;
    for (const auto& e : events) {
        expected[e.id()] = e.severity;
        for (const auto& a : alerts)
            if (a.id == EventAlertEngine::alertID(e)) {
                expected[e.id()] = alerted[e.id()] = a.severity;
                differs |= a.severity != e.severity;
            }
    }
    ASSERT_TRUE(differs) << "the fixture must hold an alert whose severity differs from its event's";
    auto counts = [](const std::map<std::string, DSStatusKind>& shown) {
        std::map<DSStatusKind, qreal> out;
        for (const auto& [id, kind] : shown) out[kind] += 1;
        return out;
    };
    auto chartCounts = [](QChartView* chart) {
        std::map<DSStatusKind, qreal> out;
        if (!chart) return out;
        // The reports' bars count alerts; the dashboard's, changes, and say so.
        const std::map<QString, DSStatusKind> names = {{QString::fromStdString(Localized::string("Info")), DSStatusKind::info},
            {QString::fromStdString(Localized::string("Avertissement")), DSStatusKind::warning},
            {QString::fromStdString(Localized::string("Critique")), DSStatusKind::critical},
            {QString::fromStdString(Localized::string("Changements (info)")), DSStatusKind::info},
            {QString::fromStdString(Localized::string("Changements (avertissement)")), DSStatusKind::warning},
            {QString::fromStdString(Localized::string("Changements (critique)")), DSStatusKind::critical}};
        for (auto* series : chart->chart()->series())
            if (auto* bars = qobject_cast<QAbstractBarSeries*>(series))
                for (auto* set : bars->barSets())
                    if (set->sum() > 0) out[names.at(set->label())] += set->sum();
        return out;
    };

    // The journal: every row, and every row of each severity scope, which lists only that
    // severity.
    {
        ActivityView view(state);
        view.setTimeRange(ActivityTimeRange::all);  // the screen's clock is the live one
        view.resize(1440, 920);
        view.show();
        settle();
        std::map<std::string, DSStatusKind> shown;
        for (auto* row : view.findChildren<ActivityEventRow*>())
            if (expected.contains(row->event().id())) shown[row->event().id()] = row->severityBadge()->kind();
        EXPECT_EQ(shown, expected);
        for (auto scope : {ActivityScope::critical, ActivityScope::warning, ActivityScope::info}) {
            view.setScope(scope);
            settle();
            const DSStatusKind kind = scope == ActivityScope::critical  ? DSStatusKind::critical
                                      : scope == ActivityScope::warning ? DSStatusKind::warning
                                                                        : DSStatusKind::info;
            for (auto* row : view.findChildren<ActivityEventRow*>()) {
                if (row->isVisible()) {
                    EXPECT_EQ(row->severityBadge()->kind(), kind) << row->event().target;
                }
            }
            for (auto* row : view.findChildren<ActivityRunRow*>()) {
                if (row->isVisible()) {
                    EXPECT_EQ(row->severityBadge()->kind(), kind);
                }
            }
        }
    }
    // The detail: the same badge, and a note where the alert's severity is not the recorded one.
    for (const auto& e : events) {
        std::unique_ptr<QWidget> detail(ActivityComponents::shared().eventDetail(state, e));
        auto* pane = qobject_cast<ActivityEventDetail*>(detail.get());
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->severityBadge()->kind(), expected[e.id()]) << e.target;
        EXPECT_EQ(!pane->severityNote()->isHidden(), expected[e.id()] != e.severity) << e.target;
    }
    // The dashboard: its recent rows, its chart of the changes and its count of critical alerts.
    {
        DashboardView view(state);
        view.resize(1440, 920);
        view.show();
        settle();
        for (auto* row : view.recentRows()) {
            if (expected.contains(row->run().front().id())) {
                EXPECT_EQ(row->levelBadge()->kind(), expected[row->run().front().id()]) << row->run().front().target;
            }
        }
        EXPECT_EQ(chartCounts(view.activityChart()), counts(expected));
        EXPECT_EQ(DashboardCounts::of(state).critical, static_cast<long long>(counts(alerted)[DSStatusKind::critical]));
    }
    // The reports: their chart counts each alert with the severity the journal shows.
    {
        ReportsView view(state, {AlertReportExport::Environment{}, [now] { return now; },
                                 [] { return ReportCalendar::current(); }});
        view.resize(1440, 920);
        view.show();
        settle();
        EXPECT_EQ(chartCounts(view.chart()), counts(alerted));
    }
}

TEST_F(ScreenCheckTest, QuestionPanel) {
    check("question-panel", [this] { return new QuestionPanel(questionAsker()); }, /*natural=*/true);
}

// Closing the panel, as the window manager's close button or the panel's own close do, is
// a refusal of its question, sent at once; the panel goes.
TEST_F(ScreenCheckTest, ClosingTheQuestionPanelRefusesAtOnce) {
    const std::pair<const char*, std::function<void(QuestionPanel&)>> ways[] = {
        {"window manager", [](QuestionPanel& panel) {
             QCloseEvent event;  // what the platform delivers to the window for the close button
             QCoreApplication::sendEvent(panel.windowHandle(), &event);
         }},
        {"close()", [](QuestionPanel& panel) { panel.close(); }},
    };
    for (const auto& [name, close] : ways) {
        SCOPED_TRACE(name);
        std::vector<std::pair<std::int64_t, ESAnswer>> sent;
        QuestionPanel* panel = askedPanel(sent);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->windowHandle());
        close(*panel);
        EXPECT_EQ(sent, (std::vector<std::pair<std::int64_t, ESAnswer>>{{1, ESAnswer::refuse}}));
        EXPECT_TRUE(asker->questions().empty());
        settle();
        EXPECT_FALSE(panel->isVisible());
        asker.reset();
    }
}

// The app going away with a question open, by its own Quit (the main window's, or Ctrl+Q
// with the focus in the panel) or by a signal (the end of the session, Ctrl-C, a plain kill),
// leaves its event loop and refuses the question before it ends, blocking: a refusal left to
// a thread of its own would die with the process.
TEST_F(ScreenCheckTest, QuittingWithAQuestionOpenRefusesItAtOnce) {
    const std::pair<const char*, std::function<void(QuestionPanel&)>> ways[] = {
        {"Quit", [](QuestionPanel&) { QCoreApplication::quit(); }},
        {"Ctrl+Q in the panel", [](QuestionPanel& panel) {
             auto* quit = panel.findChild<QAction*>(QStringLiteral("quit"));
             ASSERT_TRUE(quit);
             EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
             EXPECT_TRUE(panel.actions().contains(quit));
             quit->trigger();
         }},
        {"SIGTERM", [](QuestionPanel&) { ::raise(SIGTERM); }},
        {"SIGINT", [](QuestionPanel&) { ::raise(SIGINT); }},
        {"SIGHUP", [](QuestionPanel&) { ::raise(SIGHUP); }},
    };
    for (const auto& [name, quit] : ways) {
        SCOPED_TRACE(name);
        std::vector<std::pair<std::int64_t, ESAnswer>> sent;
        QuestionPanel* panel = askedPanel(sent);
        ASSERT_TRUE(panel);
        std::vector<std::vector<std::int64_t>> refusedAtQuit;
        asker->setQuitRefusal([&](const std::vector<std::pair<std::int64_t, ESRefusal>>& refusals) {
            std::vector<std::int64_t> ids;
            for (const auto& r : refusals) ids.push_back(r.first);
            refusedAtQuit.push_back(ids);
        });
        const auto onQuit = QuestionPanel::refuseOnQuit(*asker);
        ASSERT_TRUE(QuitSignals::install());
        QTimer::singleShot(0, [&quit = quit, panel] { quit(*panel); });
        bool leftByItself = true;
        QTimer stuck;  // ends a loop that the quit did not end
        stuck.setSingleShot(true);
        QObject::connect(&stuck, &QTimer::timeout, [&] {
            leftByItself = false;
            QCoreApplication::exit(1);
        });
        stuck.start(5000);
        QCoreApplication::exec();
        QObject::disconnect(onQuit);
        EXPECT_TRUE(leftByItself) << "the app did not quit";
        EXPECT_EQ(refusedAtQuit, (std::vector<std::vector<std::int64_t>>{{1}}));
        EXPECT_TRUE(asker->questions().empty());
        asker.reset();
        settle();
    }
}

}  // namespace
}  // namespace quorrin
