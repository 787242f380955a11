/*
 * Builds the journal's two row widgets, for one event and for a folded run, from the same small
 * helpers. Each constructor lays out the frame with rowFrame, adds its lines with line, fills them
 * with labels, and ends by attaching a spoken label computed from the same data. A run takes its
 * title, app, folder, severity and age from its first event; the count and the file names come
 * from the whole run. Colours are resolved against the widget, so what is painted or stored here
 * has to be refreshed when the appearance changes.
 */
#include "app/Features/Activity/ActivityRows.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

#include "Shared/App/RelativeAge.hpp"
#include "app/DesignSystem/Components/DSSeverityMark.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Services/ActivityGrouping.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
// A view need not end in a null byte, so its length travels with the pointer.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// How deep a folder key goes. The run row's folder line, its file names and its spoken label must
// share this depth: with another one, the names would no longer be relative to the folder shown
// above them.
constexpr std::size_t kFolderDepth = 3;

// The kind's symbol on a faint disc of the severity colour.
class EventIcon : public QWidget {
public:
    static constexpr int kDiameter = 28;

    EventIcon(ActivityEvent::Kind kind, DSStatusKind severity, QWidget* parent = nullptr)
        : QWidget(parent), symbol_(q(icon(kind))), severity_(severity) {
        setFixedSize(kDiameter, kDiameter);
        // The colours are resolved while painting, so a repaint is enough to follow an appearance
        // change. The overload has to be named because QWidget::update has several.
        connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc(0, 0, kDiameter, kDiameter);
        QPainterPath path;
        path.addEllipse(disc);
        p.fillPath(path, color(severity_).tinted(0.15).resolve(this));
        const QFont font = dsWeighted(DSIcon::small(), QFont::Medium);
        const QSize size = DSSymbol::size(font);
        // Centres the symbol on the disc: the centre is at 14, so a symbol 16 wide starts at 14 -
        // 8 = 6.
        const QRectF box(disc.center().x() - size.width() / 2.0, disc.center().y() - size.height() / 2.0,
                         size.width(), size.height());
        DSSymbol::paint(p, box, symbol_, font, color(severity_).resolve(this));
    }

private:
    QString symbol_;
    DSStatusKind severity_;
};

QWidget* makeEventIcon(const ActivityEvent& event) {
    auto* iconView = new EventIcon(event.kind, event.severity);
    // The rows lay out the widget severityMark returns, not the bare icon. It has no parent here;
    // the row's layout gives it one.
    return severityMark(iconView, event.severity);
}

QLabel* separator() { return new DSLabel(QStringLiteral("·"), DSTypography::body(), DSColors::textTertiary()); }

QWidget* ageText(double timestamp) {
    // Reads the time from DSEnvironment, the clock the constructors also use for the spoken label,
    // so the age seen and the age spoken start from the same source.
    auto* age = new RelativeAgeText(timestamp, nullptr, [] { return DSEnvironment::shared().now(); });
    age->setFont(DSTypography::caption());
    // A palette stores a resolved colour and would keep the old one after an appearance change, so
    // the same step runs once now and again on each change.
    const auto paint = [age] {
        QPalette palette = age->palette();
        palette.setColor(QPalette::WindowText, DSColors::textTertiary().resolve(age));
        age->setPalette(palette);
    };
    paint();
    // With the label as context object the connection ends when the label is destroyed, and the
    // lambda never touches a dead pointer.
    QObject::connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, age, paint);
    return age;
}

// The frame both rows share: the icon, then the text column.
QVBoxLayout* rowFrame(QWidget* row, QWidget* iconView) {
    auto* outer = new QHBoxLayout(row);
    outer->setContentsMargins(0, 3, 0, 3);
    outer->setSpacing(12);
    // Top alignment keeps the icon beside the first line when the title wraps or further lines
    // make the row taller.
    outer->addWidget(iconView, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(column, 1);
    return column;
}

QHBoxLayout* line(QVBoxLayout* column, int spacing) {
    auto* l = new QHBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    // A negative spacing leaves the style's default in place; the rows pass -1 for their first
    // line and 12 for the lines below.
    if (spacing >= 0) l->setSpacing(spacing);
    column->addLayout(l);
    return l;
}

// Used by the title label and by both spoken labels, so that what is read aloud matches what is
// drawn.
std::string localizedTitle(const ActivityEvent& event) { return Localized::string(event.titleKey()); }

// A row's title breaks between words onto a second line where the row is narrow, rather than
// lose its end; the app's name beside it is never cut (the title gives way).
DSLabel* makeTitleLabel(const ActivityEvent& event) {
    auto* label = new DSLabel(q(localizedTitle(event)), DSTypography::bodyEmphasized(), DSColors::textPrimary());
    label->setWordWrap(true);
    label->setMaximumLines(2);
    return label;
}

DSLabel* makeAppLabel(const ActivityEvent& event) {
    auto* label = new DSLabel(q(event.appDisplayName()), DSTypography::caption(), DSColors::textSecondary());
    label->setElideMode(Qt::ElideNone);
    return label;
}

std::string relativeAge(double timestamp, double now) {
    // The locale's name and the text lookup are passed in, so the wording of the age goes through
    // Localized like the labels.
    return RelativeAge::text(timestamp, now, QLocale().name().toStdString(),
                             [](const std::string& key) { return Localized::string(key); });
}

}  // namespace

MiddleElidedLabel::MiddleElidedLabel(const QString& text, const QFont& font, DSColor color, QWidget* parent)
    : DSLabel(text, font, std::move(color), parent) {
    setWordWrap(false);
    // Ignored lets the layout disregard the width hint: the label can shrink to nothing or grow to
    // whatever its stretch factor gives it.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Elided afresh on each call from the current font and width; a text that fits comes back
// unchanged. text() still holds the whole string.
QString MiddleElidedLabel::shownText() const {
    return QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize MiddleElidedLabel::sizeHint() const { return minimumSizeHint(); }

// A width of 0 means a long path never forces the row wider; the font's height alone keeps the
// line from collapsing.
QSize MiddleElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

// Takes the place of the base label's drawing so that the elided text is what appears.
// TextSingleLine keeps a text that contains a line break on one line.
void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(color().resolve(this));
    p.setFont(font());
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

SeverityLevelBadge::SeverityLevelBadge(DSStatusKind kind, bool onSelectedRow, QWidget* parent)
    : DSStatusBadge(kind, q(levelLabel(kind)), q(glyph(kind)), onSelectedRow, parent) {}

// MARK: event row

ActivityEventRow::ActivityEventRow(const ActivityEvent& event, bool isSelected, QWidget* parent)
    : QWidget(parent), event_(event), isSelected_(isSelected) {
    QVBoxLayout* column = rowFrame(this, makeEventIcon(event));

    QHBoxLayout* first = line(column, -1);
    title_ = makeTitleLabel(event);
    first->addWidget(title_, 0, Qt::AlignVCenter);
    first->addWidget(separator());
    // The symbol and the name get a layout of their own, so they stand 4 apart whatever spacing
    // the line itself uses.
    auto* appBox = new QHBoxLayout;
    appBox->setSpacing(4);
    appBox->addWidget(new DSSymbolView(q(event.appIcon), DSIcon::badge(), DSColors::textSecondary()), 0,
                      Qt::AlignVCenter);
    app_ = makeAppLabel(event);
    appBox->addWidget(app_, 0, Qt::AlignVCenter);
    first->addLayout(appBox);
    // The stretch takes the room left over and pushes the age to the right edge.
    first->addStretch(1);
    first->addWidget(ageText(event.timestamp));

    QHBoxLayout* second = line(column, 12);
    target_ = new MiddleElidedLabel(q(event.shownTarget()), DSTypography::mono(), DSColors::textSecondary());
    // The label asks for no width itself, so this stretch factor is what gives it the rest of the
    // line.
    second->addWidget(target_, 1);
    // Comes on top of the line's own spacing, so that a long path ends well before the badge.
    second->addSpacing(12);
    badge_ = new SeverityLevelBadge(event.severity, isSelected);
    second->addWidget(badge_);

    if (event.details) {
        details_ = new DSLabel(q(*event.details), DSTypography::caption(), DSColors::textTertiary());
        details_->setWordWrap(false);
        // As with the elided labels, Ignored keeps long details from widening the row; with
        // wrapping off they also stay one line high.
        details_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(details_);
    }

    // Built from the event and not from the labels, so a path shortened on screen is still spoken
    // in full.
    accessibilityRow(this, q(spokenLabel(event, DSEnvironment::shared().now())));
}

std::string ActivityEventRow::spokenLabel(const ActivityEvent& event, double now) {
    return Spoken::join({
        accessibilityName(event.severity).toStdString(),
        localizedTitle(event),
        event.appDisplayName(),
        event.shownTarget(),
        event.details,
        relativeAge(event.timestamp, now),
    });
}

// MARK: run row

ActivityRunRow::ActivityRunRow(std::vector<ActivityEvent> events, bool isSelected, QWidget* parent)
    : QWidget(parent), events_(std::move(events)), isSelected_(isSelected) {
    // An empty run leaves the label pointers null and sets no spoken label.
    if (events_.empty()) return;  // nothing to represent; callers never build an empty run
    // The parameter has been moved into events_, so everything from here on must read the member.
    const ActivityEvent& first = events_.front();
    QVBoxLayout* column = rowFrame(this, makeEventIcon(first));

    QHBoxLayout* top = line(column, -1);
    title_ = makeTitleLabel(first);
    top->addWidget(title_, 0, Qt::AlignVCenter);
    // Counts events, not files: four events on one file give "×4", while the files line names that
    // file once.
    count_ = new DSStatusBadge(DSStatusKind::neutral, QStringLiteral("×") + QString::number(events_.size()),
                               std::nullopt, isSelected);
    top->addWidget(count_);
    top->addWidget(separator());
    app_ = makeAppLabel(first);
    top->addWidget(app_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    top->addWidget(ageText(first.timestamp));

    QHBoxLayout* second = line(column, 12);
    folder_ = new MiddleElidedLabel(q(ActivityGrouping::folderKey(first.target, kFolderDepth)), DSTypography::mono(),
                                    DSColors::textSecondary());
    second->addWidget(folder_, 1);
    second->addSpacing(12);
    badge_ = new SeverityLevelBadge(first.severity, isSelected);
    second->addWidget(badge_);

    QHBoxLayout* third = line(column, 12);
    files_ = new MiddleElidedLabel(q(filesText(events_)), DSTypography::mono(), DSColors::textSecondary());
    third->addWidget(files_, 1);

    accessibilityRow(this, q(spokenLabel(events_, DSEnvironment::shared().now())));
}

// Names the files relative to the folder of the first event, drops repeats, and writes out three
// at most. With the folder "/a/b/c", the target "/a/b/c/x/d.txt" becomes "x/d.txt".
std::string ActivityRunRow::filesText(const std::vector<ActivityEvent>& events) {
    if (events.empty()) return {};
    const std::string folder = ActivityGrouping::folderKey(events.front().target, kFolderDepth);
    std::vector<std::string> names;
    for (const auto& e : events) {
        std::string name = e.target;
        // The added slash makes the match end at a folder boundary: "/a/b" does not match
        // "/a/bc/f". A target outside the folder keeps its full text.
        if (name.starts_with(folder + "/")) name = name.substr(folder.size() + 1);
        // Several events on the same file name it once, at the place where it first occurs. The
        // search is linear, which keeps the run's order without a second container.
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) shown += (i ? ", " : "") + names[i];
    if (names.size() <= 3) return shown;
    // The remainder counts distinct names, not events: with a, b, c, d and e the row shows "a, b,
    // c" and 2 others.
    return Localized::format("%@ et %lld autre(s)", {shown, std::to_string(names.size() - 3)});
}

// Speaks the folder and the number of occurrences, but leaves out the file names the row displays.
// An empty run gives an empty string.
std::string ActivityRunRow::spokenLabel(const std::vector<ActivityEvent>& events, double now) {
    if (events.empty()) return {};
    const ActivityEvent& first = events.front();
    return Spoken::join({
        accessibilityName(first.severity).toStdString(),
        localizedTitle(first),
        Spoken::occurrences(static_cast<long long>(events.size())),
        first.appDisplayName(),
        ActivityGrouping::folderKey(first.target, kFolderDepth),
        relativeAge(first.timestamp, now),
    });
}

}  // namespace quorrin
