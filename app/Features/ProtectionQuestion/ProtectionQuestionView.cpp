/*
 * Draws the card on which the user answers protection questions and passes the answer to the
 * asker. On questionsChanged, rebuild() takes the open questions that share the first one's tool
 * and zone, merges them into one and builds the card's content from it; a timer then renews the
 * countdown and the texts that depend on the clock. shownIds_ says which questions the card stands
 * for, and a button's answer is sent for those ids. While an owner's password is asked, a prompt
 * replaces the answer buttons, driven by ownerPrompt_. The text functions at the top keep no state
 * of their own.
 */
#include "app/Features/ProtectionQuestion/ProtectionQuestionView.hpp"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStringList>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Shared/Core/TextServices.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/Features/Sidebar/SidebarImages.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// The fixed width of the card in pixels. The 48 taken from it below is the content's left and
// right margins of 24, which leaves 392 for the rows.
constexpr int kCardWidth = 440;
constexpr double kCardRadius = 14;
// Seconds left under which the countdown turns to the critical colour; at exactly 4 it does not
// yet.
constexpr double kUrgentBelow = 4;
// Seconds that a full bar stands for. With more time left the bar stays full, and it is also the
// limit above which a held question shows as paused.
constexpr double kBarSpan = 15;

QString q(const std::string& s) { return QString::fromStdString(s); }
// The French sentence is itself the lookup key, so rewording a literal at a call site also changes
// the key it is looked up by.
QString lookedUp(const char* french) { return q(Localized::string(french)); }

DSColor white(double opacity = 1) { return DSColor::hex(0xFFFFFF).tinted(opacity); }

// The countdown: a line of text with its timer symbol, and the bar below it.
class CountdownView final : public QWidget {
public:
    // Takes a function rather than a value: the countdown is worked out afresh at each paint, and
    // the widget keeps no time of its own that could go stale.
    CountdownView(std::function<ProtectionQuestionCountdown()> current, QWidget* parent)
        : QWidget(parent), current_(std::move(current)) {
        // One caption line, a gap of 6 and a bar 6 high: the same numbers paintEvent() draws with,
        // so a change there needs one here.
        setMinimumHeight(QFontMetrics(DSTypography::caption()).height() + 6 + 6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    ProtectionQuestionCountdown current() const { return current_(); }
    QSize sizeHint() const override { return {kCardWidth - 48, minimumHeight()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Read once for the whole paint, so that the colour, the text and the bar come from the
        // same instant.
        const auto c = current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor textColor = (c.urgent ? DSColors::critical() : DSColors::textSecondary()).resolve(this);
        const QFont& font = DSTypography::caption();
        const int lineHeight = QFontMetrics(font).height();
        const QSize symbol = DSSymbol::size(font);
        DSSymbol::paint(p, QRectF(0, (lineHeight - symbol.height()) / 2.0, symbol.width(), symbol.height()),
                        QStringLiteral("timer"), font, textColor);
        QFont digits = font;
        digits.setStyleHint(QFont::TypeWriter);  // equal-width digits while counting down
        p.setFont(digits);
        p.setPen(textColor);
        p.drawText(QRectF(symbol.width() + 4, 0, width() - symbol.width() - 4, lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, c.text());
        // The bar lies 6 pixels under the text line; a radius of 3 on a height of 6 rounds its
        // ends fully.
        const QRectF track(0, lineHeight + 6, width(), 6);
        p.setPen(Qt::NoPen);
        p.setBrush(DSColors::surfaceMuted().resolve(this));
        p.drawRoundedRect(track, 3, 3);
        // The part still left: on a track 392 wide, 7.5 seconds of 15 give a fraction of 0.5 and a
        // fill of 196. At zero nothing is drawn over the track.
        const QRectF fill(track.left(), track.top(), track.width() * c.barFraction, track.height());
        if (fill.width() > 0) {
            // The gradient is resolved over the fill and not over the track, so its whole range
            // shows however short the fill has become.
            if (c.urgent) p.setBrush(DSColors::critical().resolve(this));
            else p.setBrush(DSColors::accentGradient().resolve(fill, this));
            p.drawRoundedRect(fill, 3, 3);
        }
    }

private:
    std::function<ProtectionQuestionCountdown()> current_;
};

// The file's path: monospaced, selectable, at most two lines, shortened in the middle.
class PathLabel final : public QLabel {
public:
    PathLabel(QString path, QWidget* parent) : QLabel(parent), path_(std::move(path)) {
        setFont(DSTypography::mono());
        setWordWrap(true);
        // A path may hold characters that look like markup; as plain text they are shown as they
        // are.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, DSColors::textPrimary().resolve(this));
        setPalette(pal);
        // A first guess at the width, 440 - 48 - 24 - 30 = 338, so that the label has a text
        // before its first resize; resizeEvent() then lays it out for the real width.
        relayout(kCardWidth - 48 - 24 - 30);
    }
    const QString& path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        relayout(width());
    }

private:
    // The whole path. The label's own text is a shortened copy with break marks added, so it can't
    // serve as the source for another width.
    QString path_;
    // The width the current text was made for; -1 before the first layout.
    int laidOutFor_ = -1;
    void relayout(int lineWidth) {
        // Setting the text can change the label's size and bring another resizeEvent(). Stopping
        // at an unchanged width keeps the two from calling each other on and on.
        if (lineWidth <= 0 || lineWidth == laidOutFor_) return;
        laidOutFor_ = lineWidth;
        // Two lines' worth of width less 8 pixels: for 338 that is 668. The middle is what gets
        // cut, so the start of the path and the file's name stay readable.
        const QString shortened = QFontMetrics(font()).elidedText(path_, Qt::ElideMiddle, lineWidth * 2 - 8);
        // Breaks allowed after each "/" so a long path wraps onto its second line.
        QString breakable;
        for (QChar c : shortened) {
            breakable += c;
            // U+200B is a zero-width space: it draws nothing, but word wrap may break the line
            // there.
            if (c == QLatin1Char('/')) breakable += QChar(0x200B);
        }
        setText(breakable);
    }
};

// A row on a muted, bordered, rounded background.
class PathRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(DSColors::border().resolve(this), 1));
        p.setBrush(DSColors::surfaceMuted().resolve(this));
        // The half-pixel inset puts the 1-pixel outline on whole pixels, inside the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// The raised-hand badge.
class HandBadge final : public QWidget {
public:
    explicit HandBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(36, 36);
        // Hidden from assistive tools: the badge is decoration, and the heading beside it says
        // what is going on.
        accessibilityHidden(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DSColors::criticalBackground().resolve(this));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        const QFont font = dsSystemFont(18, QFont::DemiBold);
        DSSymbol::paint(p, QRectF(rect()), QStringLiteral("hand.raised.fill"), font,
                        DSColors::critical().resolve(this));
    }
};

// Looks through all descendants of `root` by object name. A null root or an unknown name gives
// null, which the callers test; this lets them run when the card has no content.
QWidget* childNamed(QWidget* root, const char* name) { return root ? root->findChild<QWidget*>(QLatin1String(name)) : nullptr; }

// A line of the card that wraps within its width and never widens it.
DSLabel* cardLine(const QString& text, const QFont& font, const DSColor& color, const char* name, QWidget* parent) {
    auto* label = new DSLabel(text, font, color, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    // Ignored leaves the text's own width out of the layout's sums; the label takes the width it
    // is given and wraps in it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

// ---- Pure pieces ----

ProtectionQuestionCountdown ProtectionQuestionCountdown::at(double closesAt, double now, bool held) {
    // Both times are in seconds on the same clock. With closesAt 100 and now 97.4: 2.6 remain,
    // shown as 3 seconds, urgent, and the bar is at 2.6 / 15, about 0.17. A question held with 20
    // seconds left is paused; held with 15 or fewer it counts down.
    ProtectionQuestionCountdown c;
    c.remaining = std::max(0.0, closesAt - now);
    // Near its bound the service keeps it no longer: the last seconds count down again.
    c.paused = held && c.remaining > kBarSpan;
    // Measured on the exact time left, not on the rounded seconds: at 3.9 the text says 4 and the
    // colour is already the urgent one.
    c.urgent = c.remaining < kUrgentBelow;
    // Rounded up, so that the text reads 1 through the last second and 0 only once the time has
    // run out.
    c.seconds = static_cast<long long>(std::ceil(c.remaining));
    // Capped at the span: 40 seconds left gives 1, a full bar, and not a fill wider than its
    // track.
    c.barFraction = std::min(c.remaining, kBarSpan) / kBarSpan;
    return c;
}

QString ProtectionQuestionCountdown::text() const {
    // While paused the number of seconds isn't told, since it is not what the user is waiting for.
    if (paused) return lookedUp("En pause pendant la saisie du mot de passe");
    return q(Localized::format("Refusé dans %lld s sans réponse", {std::to_string(seconds)}));
}

// Picks the sentence by the operations shown. The past tense needs removals and renames alone:
// remove with rename leaves nothing once the two bits are masked out, while remove with read
// leaves the read bit, and the question falls through to the "veut accéder" sentence.
QString ProtectionQuestionTexts::heading(const ESQuestion& question) {
    const std::string tool = ProtectionAsker::toolName(question.tool);
    // A removal or a rename has already happened (the system cannot hold it): said in the
    // past tense; anything else still waits for the answer.
    const ESOperations shown = question.shownOperations();
    const ESOperations done = bit(ESOperation::remove) | bit(ESOperation::rename);
    // An empty set would pass the mask test as well, so it is ruled out first and gets the general
    // sentence.
    if (shown != 0 && (shown & ~done) == 0) {
        // The singular needs one listed item and nothing in moreItems: one item listed with 5 more
        // counted is still "des fichiers".
        const bool one = question.shownItems().size() == 1 && question.moreItems == 0;
        if (shown == bit(ESOperation::remove))
            return q(Localized::format(one ? "%@ a supprimé un fichier d'une zone protégée"
                                           : "%@ a supprimé des fichiers d'une zone protégée",
                                       {tool}));
        if (shown == bit(ESOperation::rename))
            return q(Localized::format(one ? "%@ a renommé un fichier d'une zone protégée"
                                           : "%@ a renommé des fichiers d'une zone protégée",
                                       {tool}));
        // Neither bit stood alone, so both are set here.
        return q(Localized::format("%@ a supprimé et renommé des fichiers d'une zone protégée", {tool}));
    }
    return q(Localized::format("%@ veut accéder à une zone protégée", {tool}));
}

QString ProtectionQuestionTexts::programLine(const ESQuestion& question) {
    // A program the system service could not name (a removal's, ended before it was read)
    // is said to be unknown, never an empty name: the line is the same for every question.
    const std::string program = TextServices::lastPathComponent(question.program);
    // The path's last component is empty when the question has no program path; the zone is told
    // in both sentences.
    if (program.empty())
        return q(Localized::format("Programme inconnu · zone %@", {ProtectionAsker::shown(question.zone)}));
    return q(Localized::format("Programme : %@ · zone %@", {program, ProtectionAsker::shown(question.zone)}));
}

// `openQuestions` includes the one being shown: 1 gives no line, 4 gives "3 autre(s)". A refusal
// time already past is shown as 0 seconds, not as a negative number.
std::optional<QString> ProtectionQuestionTexts::countLine(std::size_t openQuestions,
                                                          std::optional<long long> nextRefusal) {
    if (openQuestions < 2) return std::nullopt;
    if (nextRefusal)
        return q(Localized::format("%lld autre(s) demande(s) en attente · refusée(s) dans %lld s sans réponse",
                                   {std::to_string(openQuestions - 1), std::to_string(std::max(0LL, *nextRefusal))}));
    return q(Localized::format("%lld autre(s) demande(s) en attente", {std::to_string(openQuestions - 1)}));
}

QString ProtectionQuestionTexts::operationName(ESOperation operation) {
    switch (operation) {
        case ESOperation::read: return lookedUp("Lecture");
        case ESOperation::write: return lookedUp("Écriture");
        case ESOperation::remove: return lookedUp("Suppression");
        case ESOperation::rename: return lookedUp("Renommage");
    }
    // Reached only by a value outside the four cases above; it is then named as a write.
    return lookedUp("Écriture");
}

bool ProtectionQuestionTexts::doneBeforeAnswer(ESOperation operation) {
    // The same two operations as the mask in heading(): a new one of this kind has to be added in
    // both places.
    return operation == ESOperation::remove || operation == ESOperation::rename;
}

// The word on an item's row. What has already happened is told as a past participle, "Supprimé" or
// "Renommé"; the rest keeps the noun of operationName().
QString ProtectionQuestionTexts::itemOperationName(ESOperation operation) {
    switch (operation) {
        case ESOperation::remove: return lookedUp("Supprimé");
        case ESOperation::rename: return lookedUp("Renommé");
        default: return operationName(operation);
    }
}

// Tells what refusing does to a change that has already been made. It is read from the listed
// items, and there is no line when none of them is a removal or a rename.
std::optional<QString> ProtectionQuestionTexts::doneLine(const ESQuestion& question) {
    bool removed = false;
    bool renamed = false;
    for (const auto& item : question.shownItems()) {
        removed = removed || item.operation == ESOperation::remove;
        renamed = renamed || item.operation == ESOperation::rename;
    }
    // Both together are tested first, since each of the single tests below would be true as well
    // and would tell half of it.
    if (removed && renamed)
        return lookedUp("La suppression et le renommage ont déjà eu lieu, et l'outil a été informé de leur réussite. "
                        "« Refuser » les annule.");
    if (removed)
        return lookedUp("La suppression a déjà eu lieu, et l'outil a été informé de sa réussite. « Refuser » remet le "
                        "fichier en place.");
    if (renamed)
        return lookedUp("Le renommage a déjà eu lieu, et l'outil a été informé de sa réussite. « Refuser » rend au "
                        "fichier son nom.");
    return std::nullopt;
}

// Spells out what the two lasting answers would grant. `now` is in seconds since the epoch, and
// the sum is multiplied by 1000 because Qt takes milliseconds.
QString ProtectionQuestionTexts::lastingScope(const ESQuestion& question, double now) {
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>((now + ProtectionAsker::hourLength) * 1000));
    // The time of day in the user's short format, without a date: an end after midnight shows just
    // its hour.
    const std::string until = QLocale().toString(end.time(), QLocale::ShortFormat).toStdString();
    // The widest wording, kept for ESGrantScope::all; the two narrower scopes replace it below.
    // Every variant must take the end time, the tool and the zone in that order, because one
    // format call fills them all.
    const char* text = "« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre "
                       "session) autorisent %@ dans toute la zone %@, en lecture, écriture, suppression et renommage.";
    switch (question.lastingScope()) {
        case ESGrantScope::read:
            text = "« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre session) "
                   "autorisent %@ dans toute la zone %@, en lecture seulement.";
            break;
        case ESGrantScope::write:
            text = "« Pendant 1 heure » (jusqu'à %@) et « Toujours » (sans fin, avec le mot de passe de votre session) "
                   "autorisent %@ dans toute la zone %@, en lecture et en écriture, sans suppression ni renommage.";
            break;
        case ESGrantScope::all: break;
    }
    return q(Localized::format(text, {until, ProtectionAsker::toolName(question.tool),
                                      ProtectionAsker::shown(question.zone)}));
}

// A rename shows both names, as in "a.txt → b.txt"; an item without a destination shows its path
// alone.
QString ProtectionQuestionTexts::itemPath(const ESQuestionItem& item) {
    QString text = q(ProtectionAsker::shown(item.path));
    if (item.destination) text += QStringLiteral(" \u2192 ") + q(ProtectionAsker::shown(*item.destination));
    return text;
}

std::optional<QString> ProtectionQuestionTexts::listLine(const ESQuestion& question) {
    const auto items = question.shownItems();
    // A single file needs no list heading. One listed item with 5 more does get it, and the total
    // told is 6.
    if (items.size() < 2 && question.moreItems == 0) return std::nullopt;
    const long long total = static_cast<long long>(items.size()) + question.moreItems;
    return q(Localized::format("Votre réponse vaut pour ces %lld accès :", {std::to_string(total)}));
}

std::optional<QString> ProtectionQuestionTexts::moreLine(const ESQuestion& question) {
    // Nothing beyond the listed items, so there is nothing to sum up.
    if (question.moreItems <= 0) return std::nullopt;
    std::vector<ESOperation> seen;
    // Collects each operation once, in the order first met among the listed items: write, read,
    // write gives "écriture, lecture". The items behind the number are not listed, so the names
    // come from those that are.
    for (const auto& item : question.shownItems())
        if (std::find(seen.begin(), seen.end(), item.operation) == seen.end()) seen.push_back(item.operation);
    QStringList names;
    for (ESOperation o : seen) names << operationName(o).toLower();
    return q(Localized::format("… et %lld autre(s) fichier(s) de la zone (%@)",
                               {std::to_string(question.moreItems), names.join(QStringLiteral(", ")).toStdString()}));
}

// `hidden` is the number of rows folded away on the card, not the question's moreItems, which have
// no rows to unfold.
QString ProtectionQuestionTexts::toggleText(std::size_t hidden, bool expanded) {
    if (expanded) return lookedUp("Masquer la liste");
    return q(Localized::format("Voir les %lld autres", {std::to_string(hidden)}));
}

DSColor AnswerButtonStyle::foreground() const {
    // The text and symbol colour belongs with the fill chosen in background(): a new kind needs a
    // case in both, or it gets the outline's colours from the lines after the switches.
    switch (kind) {
        case Kind::refuse: return white();
        case Kind::allow: return DSColors::accentContent();
        case Kind::outline: return DSColors::textPrimary();
    }
    return DSColors::textPrimary();
}

DSColor AnswerButtonStyle::background() const {
    switch (kind) {
        case Kind::refuse: return DSColors::criticalFill();
        case Kind::allow: return DSColors::accentSoft();
        case Kind::outline: return DSColors::surface();
    }
    return DSColors::surface();
}

std::optional<DSColor> AnswerButtonStyle::border() const {
    // The outline kind alone has a border; for the others the empty value makes the button paint
    // without a pen.
    if (kind == Kind::outline) return DSColors::borderStrong();
    return std::nullopt;
}

// ---- Answer button ----

AnswerButton::AnswerButton(const QString& title, const QString& symbol, AnswerButtonStyle style, QWidget* parent)
    : QPushButton(title, parent), symbol_(symbol), style_(style) {
    setFont(DSTypography::bodyEmphasized());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The button paints its own title, and this gives assistive tools the same words.
    setAccessibleName(title);
}

QSize AnswerButton::sizeHint() const {
    const QFontMetrics m(font());
    const QSize symbol = DSSymbol::size(font());
    // The symbol, a gap of 6, the text and 12 of padding on each side: a symbol 16 wide and a text
    // of 60 give 106. The gap is the one paintEvent() lays out with, so the two must change
    // together.
    return {symbol.width() + 6 + m.horizontalAdvance(text()) + 24, std::max(m.height(), symbol.height()) + 18};
}

void AnswerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted after it, so a pressed button fades as a whole.
    p.setOpacity(isDown() ? 0.75 : 1.0);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(style_.background().resolve(this));
    if (auto border = style_.border()) p.setPen(QPen(border->resolve(this), 1));
    else p.setPen(Qt::NoPen);
    p.drawRoundedRect(box, 10, 10);
    // The style's own painting isn't called here, so the focus ring has to be drawn by hand. It
    // sits one pixel inside the box, with a radius one smaller to follow its corners.
    if (hasFocus()) {
        p.setPen(QPen(DSColors::accent().resolve(this), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 9, 9);
    }
    const QColor color = style_.foreground().resolve(this);
    const QFontMetrics m(font());
    const QSize symbol = DSSymbol::size(font());
    const int total = symbol.width() + 6 + m.horizontalAdvance(text());
    // Symbol and text are centred as one group: 82 wide in a button of 190, they start at 54.
    const double left = (width() - total) / 2.0;
    DSSymbol::paint(p, QRectF(left, (height() - symbol.height()) / 2.0, symbol.width(), symbol.height()), symbol_,
                    font(), color);
    p.setPen(color);
    p.setFont(font());
    // One pixel more than the measured width leaves room for rounding, so the last letter isn't
    // cut.
    p.drawText(QRectF(left + symbol.width() + 6, 0, m.horizontalAdvance(text()) + 1, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- View ----

ProtectionQuestionView::ProtectionQuestionView(ProtectionAsker& asker, QWidget* parent)
    : QWidget(parent), asker_(asker) {
    setFixedWidth(kCardWidth);
    // The corners outside the rounded shape stay see-through; the background is painted by
    // paintEvent().
    setAttribute(Qt::WA_TranslucentBackground);
    cardLayout_ = new QVBoxLayout(this);
    cardLayout_->setContentsMargins(0, 0, 0, 0);
    cardLayout_->setSpacing(0);
    // Ties the widget's minimum and maximum size to the layout's, so the card's height follows as
    // rows, notes and prompts come and go.
    cardLayout_->setSizeConstraint(QLayout::SetMinAndMaxSize);
    auto* header = makeHeader();
    header->setObjectName(QStringLiteral("header"));
    // The header keeps index 0. refreshNote() inserts the note at index 1 and rebuild() appends
    // the content, which gives the order header, note, content.
    cardLayout_->addWidget(header);

    timeline_ = new QTimer(this);
    // Four ticks a second, so a new second shows at most about a quarter of a second late.
    // rebuild() starts and stops the timer with the content.
    timeline_->setInterval(250);
    connect(timeline_, &QTimer::timeout, this, &ProtectionQuestionView::tick);

    // The view itself must be able to hold the focus: its keyPressEvent() handles Return and
    // Escape when no child has taken them.
    setFocusPolicy(Qt::StrongFocus);

    connect(&asker_, &ProtectionAsker::questionsChanged, this, &ProtectionQuestionView::rebuild);
    connect(&asker_, &ProtectionAsker::authenticationFailedChanged, this, &ProtectionQuestionView::refreshDetails);
    // Shows the questions already open when the view is made. It comes last because rebuild() uses
    // the layout, the header and the timer set up above.
    rebuild();
}

// The header paints no background of its own: its white texts stand on the gradient band that
// paintEvent() draws behind it, as tall as the header is.
QWidget* ProtectionQuestionView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 16, 24, 12);
    row->setSpacing(12);

    auto* logo = new QLabel(header);
    // The image is asked for at the screen's scale and then marked with it, so on a scale of 2 it
    // is sharper but still takes 26 by 30 logical pixels.
    const double scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = QPixmap::fromImage(SidebarImages::image("SidebarLogo", QSize(26, 30), scale));
    pixmap.setDevicePixelRatio(scale);
    logo->setPixmap(pixmap);
    logo->setFixedSize(26, 30);
    accessibilityHidden(logo);
    row->addWidget(logo, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    auto* name = new DSLabel(QStringLiteral("Quorrin"), dsSystemFont(14, QFont::DemiBold), white(), header);
    auto* subtitle = new DSLabel(lookedUp("Mode Protection · demande d'accès"), DSTypography::caption(), white(0.8), header);
    column->addWidget(name);
    column->addWidget(subtitle);
    row->addLayout(column);
    row->addStretch(1);
    auto* shield = new DSSymbolView(QStringLiteral("lock.shield.fill"), dsSystemFont(18), white(0.9), header);
    accessibilityHidden(shield);
    row->addWidget(shield, 0, Qt::AlignVCenter);
    return header;
}

// Builds the card's body for one question, usually the merged one from combined(). The object
// names set here are how refreshDetails(), tick(), showOwnerPrompt() and keyPressEvent() find
// their widgets; those skip a widget they can't find, so a changed name would quietly stop its
// updates.
QWidget* ProtectionQuestionView::makeContent(const ESQuestion& question) {
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // 1. Who wants what.
    auto* questionRow = new QHBoxLayout();
    questionRow->setSpacing(12);
    questionRow->addWidget(new HandBadge(content), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* heading = new DSLabel(ProtectionQuestionTexts::heading(question), DSTypography::heading(),
                                DSColors::textPrimary(), content);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setWordWrap(true);
    accessibilityHeading(heading);
    auto* program = new DSLabel(ProtectionQuestionTexts::programLine(question), DSTypography::caption(),
                                DSColors::textSecondary(), content);
    program->setObjectName(QStringLiteral("program"));
    program->setWordWrap(true);
    texts->addWidget(heading);
    texts->addWidget(program);
    questionRow->addLayout(texts, 1);
    column->addLayout(questionRow);

    // 2. Every file and operation the answer covers.
    column->addWidget(makeItems(question, content));

    if (auto line = ProtectionQuestionTexts::doneLine(question)) {
        auto* done = cardLine(*line, DSTypography::caption(), DSColors::critical(), "doneLine", content);
        column->addWidget(done);
    }

    // 3. The countdown.
    // The asker's questions as they are at each paint: a question kept open while the
    // owner's password is typed closes later, and counts down only once no longer kept.
    const double closesAt = question.closesAt;
    // countdown() gives nothing once the asker has no open question, which can happen while this
    // widget is still there; the question's own closing time is then used instead, as not held.
    auto* countdown = new CountdownView(
        [this, closesAt] {
            return this->countdown().value_or(ProtectionQuestionCountdown::at(closesAt, DSEnvironment::shared().now()));
        },
        content);
    countdown->setObjectName(QStringLiteral("countdown"));
    accessibilityRow(countdown, countdown->current().text());
    column->addWidget(countdown);

    // 5. The answers.
    struct Answer {
        const char* title;
        const char* symbol;
        ESAnswer answer;
        AnswerButtonStyle::Kind kind;
        const char* name;
    };
    // The grid is filled in this order, two to a row: refusing and allowing once on top, the two
    // lasting answers below.
    const Answer answers[] = {
        {"Refuser", "xmark", ESAnswer::refuse, AnswerButtonStyle::Kind::refuse, "answer.refuse"},
        {"Autoriser une fois", "checkmark", ESAnswer::once, AnswerButtonStyle::Kind::allow, "answer.once"},
        {"Pendant 1 heure", "clock", ESAnswer::hour, AnswerButtonStyle::Kind::allow, "answer.hour"},
        {"Toujours…", "key.fill", ESAnswer::always, AnswerButtonStyle::Kind::outline, "answer.always"},
    };
    auto* answerBox = new QWidget(content);
    answerBox->setObjectName(QStringLiteral("answers"));
    auto* grid = new QGridLayout(answerBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < 4; ++i) {
        const Answer& a = answers[i];
        auto* button = new AnswerButton(lookedUp(a.title), QString::fromLatin1(a.symbol), AnswerButtonStyle{a.kind}, answerBox);
        button->setObjectName(QLatin1String(a.name));
        if (a.answer == ESAnswer::always)
            button->setToolTip(lookedUp("Toujours autoriser cet outil dans cette zone (mot de passe de la session)"));
        // Copied out for the lambda: `a` refers to an entry of a local array that is gone when
        // this method returns.
        const ESAnswer value = a.answer;
        // shownIds_ is read at the click and not when the button is made, so the answer goes to
        // the questions the card stands for at that moment.
        connect(button, &QPushButton::clicked, this, [this, value] { answer(value, shownIds_); });
        grid->addWidget(button, i / 2, i % 2);
    }
    column->addWidget(answerBox);

    // What the two lasting answers let through, and until when.
    column->addWidget(cardLine(ProtectionQuestionTexts::lastingScope(question, DSEnvironment::shared().now()),
                               DSTypography::caption(), DSColors::textSecondary(), "lastingScope", content));

    // The owner check failed: said below the answers, so that none of them moves from
    // under the pointer when it shows.
    auto* warning = new DSLabel(lookedUp("Mot de passe non confirmé : « Toujours » demande le mot de passe de votre session."),
                                DSTypography::caption(), DSColors::warning(), content);
    // Whether it shows is decided in refreshDetails(), which rebuild() calls once the content is
    // in place.
    warning->setObjectName(QStringLiteral("warning"));
    warning->setWordWrap(true);
    column->addWidget(warning);

    // 6. Other questions waiting.
    auto* count = new DSLabel(QString(), DSTypography::caption(), DSColors::textTertiary(), content);
    // Made empty here; refreshDetails() writes its text, and hides it when no other question
    // waits.
    count->setObjectName(QStringLiteral("count"));
    column->addWidget(count);
    return content;
}

// Lists the items in three parts: the first shownAtFirst as rows, the rest in a folded list, and
// moreItems as a line with their number. If shownAtFirst were 3, eight items would give three rows
// and a button for the other 5.
QWidget* ProtectionQuestionView::makeItems(const ESQuestion& question, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("items"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (auto line = ProtectionQuestionTexts::listLine(question)) {
        auto* label = cardLine(*line, DSTypography::caption(), DSColors::textSecondary(), "listLine", box);
        layout->addWidget(label);
    }
    // One row a file: the operation, then the path.
    auto row = [](const ESQuestionItem& item, QWidget* rowParent) {
        auto* pathRow = new PathRow(rowParent);
        pathRow->setObjectName(QStringLiteral("item"));
        auto* pathLayout = new QHBoxLayout(pathRow);
        pathLayout->setContentsMargins(12, 8, 12, 8);
        pathLayout->setSpacing(8);
        // Reading is set apart by quieter colours; writing, removing and renaming all get the
        // critical one.
        const bool reads = item.operation == ESOperation::read;
        auto* doc = new DSSymbolView(QStringLiteral("doc.text"), DSIcon::regular(),
                                     reads ? DSColors::accentContent() : DSColors::critical(), pathRow);
        accessibilityHidden(doc);
        pathLayout->addWidget(doc, 0, Qt::AlignVCenter);
        auto* operation = new DSLabel(ProtectionQuestionTexts::itemOperationName(item.operation),
                                      DSTypography::captionEmphasized(),
                                      reads ? DSColors::textSecondary() : DSColors::critical(), pathRow);
        operation->setObjectName(QStringLiteral("operation"));
        pathLayout->addWidget(operation, 0, Qt::AlignVCenter);
        auto* path = new PathLabel(ProtectionQuestionTexts::itemPath(item), pathRow);
        path->setObjectName(QStringLiteral("path"));
        // The path takes the row's room left, wrapping: it never widens the card.
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Keeps some of the path in view beside a long operation name, now that its own width no
        // longer counts.
        path->setMinimumWidth(80);
        pathLayout->addWidget(path, 1);
        return pathRow;
    };
    const auto items = question.shownItems();
    for (std::size_t i = 0; i < items.size() && i < shownAtFirst; ++i) layout->addWidget(row(items[i], box));
    if (items.size() > shownAtFirst) {
        // The rest, one click away, in a list that scrolls past a few rows.
        auto* rest = new QScrollArea(box);
        rest->setObjectName(QStringLiteral("moreItems"));
        rest->setFrameShape(QFrame::NoFrame);
        rest->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The inner box takes the viewport's width, so long paths wrap; with the horizontal bar
        // switched off there would be no way to reach what sticks out.
        rest->setWidgetResizable(true);
        auto* restBox = new QWidget(rest);
        restBox->setAutoFillBackground(false);
        auto* restLayout = new QVBoxLayout(restBox);
        restLayout->setContentsMargins(0, 0, 0, 0);
        restLayout->setSpacing(6);
        for (std::size_t i = shownAtFirst; i < items.size(); ++i) restLayout->addWidget(row(items[i], restBox));
        rest->setWidget(restBox);
        rest->viewport()->setAutoFillBackground(false);
        // The same value as minimum and maximum fixes the list's height: rows needing 120 get 120,
        // rows needing 500 get 200 and scroll. It has to be computed after the rows are added.
        rest->setMaximumHeight(std::min(restBox->sizeHint().height(), 200));
        rest->setMinimumHeight(std::min(restBox->sizeHint().height(), 200));
        rest->hide();
        layout->addWidget(rest);
        const std::size_t hidden = items.size() - shownAtFirst;
        auto* toggle = new QPushButton(ProtectionQuestionTexts::toggleText(hidden, false), box);
        toggle->setObjectName(QStringLiteral("toggleItems"));
        toggle->setFlat(true);
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->setFont(DSTypography::caption());
        QPalette pal = toggle->palette();
        pal.setColor(QPalette::ButtonText, DSColors::accentContent().resolve(toggle));
        toggle->setPalette(pal);
        // The list and the button are children of `box`, which is also the connection's context,
        // so the two captured pointers last as long as the connection does.
        connect(toggle, &QPushButton::clicked, box, [rest, toggle, hidden] {
            const bool expand = !rest->isVisible();
            rest->setVisible(expand);
            toggle->setText(ProtectionQuestionTexts::toggleText(hidden, expand));
        });
        layout->addWidget(toggle, 0, Qt::AlignLeft);
    }
    if (auto line = ProtectionQuestionTexts::moreLine(question)) {
        auto* label = cardLine(*line, DSTypography::caption(), DSColors::textSecondary(), "moreLine", box);
        layout->addWidget(label);
    }
    return box;
}

// Picks the questions one answer can cover: those with the first one's tool and zone, in their
// order and not just neighbours. Of tool A, tool B and tool A again in one zone, the first and
// third are taken; the second waits and is counted by refreshDetails().
std::vector<ESQuestion> ProtectionQuestionView::group(const std::vector<ESQuestion>& open) {
    std::vector<ESQuestion> out;
    for (const auto& q : open)
        if (out.empty() || (q.tool == out.front().tool && q.zone == out.front().zone)) out.push_back(q);
    return out;
}

// Makes one question to show from a group. Tool, zone, program and the other fields are the first
// one's; the items are joined, moreItems summed, and the earliest closing time wins: 100 and 92
// give 92. An empty group gives a default question.
ESQuestion ProtectionQuestionView::combined(const std::vector<ESQuestion>& group) {
    if (group.empty()) return {};
    ESQuestion out = group.front();
    if (group.size() == 1) return out;
    // Emptied first because the loop goes through the first question too; its items would
    // otherwise be listed twice.
    out.items.clear();
    out.moreItems = 0;
    for (const auto& q : group) {
        for (auto& item : q.shownItems()) out.items.push_back(std::move(item));
        out.moreItems += q.moreItems;
        out.closesAt = std::min(out.closesAt, q.closesAt);
    }
    return out;
}

// Builds the prompt from ownerPrompt_, which must be set. Its buttons and the field's Return all
// end in `settle`.
QWidget* ProtectionQuestionView::makeOwnerPrompt(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("ownerPrompt"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // One title: what the password allows ("Autoriser toujours claude dans ~/Secrets"). The
    // reason is written to follow "Quorrin wants to"; standing alone it opens a sentence.
    QString sentence = q(ownerPrompt_->prompt.reason);
    // The first letter can be raised only if there is one; without a reason a general sentence
    // takes its place.
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    else sentence = lookedUp("Toujours autoriser cet outil dans cette zone (mot de passe de la session)");
    column->addWidget(cardLine(sentence, DSTypography::captionEmphasized(), DSColors::textPrimary(), "ownerTitle", box));
    auto* field = new QLineEdit(box);
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(lookedUp("Saisissez le mot de passe de votre session pour continuer."));
    field->setFont(DSTypography::body());
    field->setMinimumHeight(34);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; "
                                        "background: %2; color: %3; }")
                             .arg(DSColors::borderStrong().resolve(this).name(), DSColors::surface().resolve(this).name(),
                                  DSColors::textPrimary().resolve(this).name()));
    field->setAccessibleName(lookedUp("Mot de passe"));
    column->addWidget(field);
    if (ownerPrompt_->prompt.problem) {
        // The problem is a key to look up, while the reason above is shown as it was given.
        column->addWidget(cardLine(lookedUp(ownerPrompt_->prompt.problem->c_str()), DSTypography::caption(),
                                   DSColors::critical(), "problem", box));
    }
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* cancel = new AnswerButton(lookedUp("Annuler"), QStringLiteral("xmark"),
                                    AnswerButtonStyle{AnswerButtonStyle::Kind::outline}, box);
    cancel->setObjectName(QStringLiteral("owner.cancel"));
    auto* allow = new AnswerButton(lookedUp("Autoriser"), QStringLiteral("key.fill"),
                                   AnswerButtonStyle{AnswerButtonStyle::Kind::allow}, box);
    allow->setObjectName(QStringLiteral("owner.allow"));
    row->addWidget(cancel);
    row->addWidget(allow);
    column->addLayout(row);
    // Marks which request these buttons belong to. The widget is deleted later and not at once, so
    // a signal may still come after its request has ended or another has taken its place; `settle`
    // then does nothing.
    const std::uint64_t serial = ownerPrompt_->serial;
    auto settle = [this, serial, field](bool allowed) {
        if (!ownerPrompt_ || ownerPrompt_->serial != serial) return;
        std::optional<std::string> password;
        // Allowing with an empty field gives an empty password, while cancelling gives no value at
        // all: the receiver can tell the two apart.
        if (allowed) password = field->text().toStdString();
        // The password is wiped from the field before the answer goes out, since the widget itself
        // lives on until its deferred deletion.
        field->clear();
        endOwnerPrompt(std::move(password));
    };
    connect(cancel, &QPushButton::clicked, this, [settle] { settle(false); });
    connect(allow, &QPushButton::clicked, this, [settle] { settle(true); });
    connect(field, &QLineEdit::returnPressed, this, [settle] { settle(true); });
    return box;
}

// Puts the prompt on the card and returns the function that withdraws it. `answer` is called by
// endOwnerPrompt(); a withdrawal drops it without a call. The serial ties each withdrawal to its
// own request: the function returned for request 1 does nothing once request 2 is shown.
std::function<void()> ProtectionQuestionView::askOwnerPassword(
    const PasswordOwnerAuthenticator::Prompt& prompt, std::function<void(std::optional<std::string>)> answer) {
    const std::uint64_t serial = ++ownerPromptSerial_;
    ownerPrompt_ = OwnerPrompt{prompt, std::move(answer), serial};
    // Without content on the card this shows nothing yet; the prompt waits in ownerPrompt_ until
    // rebuild() has made a card.
    showOwnerPrompt();
    // The returned function may be called after the view is gone, hence the guarded pointer.
    QPointer<ProtectionQuestionView> self(this);
    return [self, serial] {
        if (!self || !self->ownerPrompt_ || self->ownerPrompt_->serial != serial) return;
        self->ownerPrompt_.reset();
        self->showOwnerPrompt();
    };
}

// Ends the prompt with a password, or with none when it was cancelled. ownerPrompt_ must be set,
// which both callers check first.
void ProtectionQuestionView::endOwnerPrompt(std::optional<std::string> password) {
    auto answer = std::move(ownerPrompt_->answer);
    ownerPrompt_.reset();
    showOwnerPrompt();
    // Called last, when the prompt is already cleared and the buttons are back: the callback may
    // ask again at once, and a reset after it would wipe the new prompt.
    if (answer) answer(std::move(password));
}

// Brings the card in line with ownerPrompt_, whichever way it changed: an old prompt goes, then
// either the answers come back or a new prompt takes their place.
void ProtectionQuestionView::showOwnerPrompt() {
    if (!content_) return;
    if (auto* old = childNamed(content_, "ownerPrompt")) {
        old->hide();
        // Deleted later, because this can run inside a signal of one of the prompt's own buttons.
        old->deleteLater();
    }
    auto* answers = childNamed(content_, "answers");
    if (!answers) return;
    answers->setVisible(!ownerPrompt_);
    // What the answers let through is said under the answers: not under the prompt that
    // replaces them.
    if (auto* scope = childNamed(content_, "lastingScope")) scope->setVisible(!ownerPrompt_);
    if (!ownerPrompt_) {
        // The focused field is gone, so the view takes the focus and Return and Escape reach
        // keyPressEvent() again.
        setFocus();
        return;
    }
    QWidget* prompt = makeOwnerPrompt(content_);
    // The cast holds because makeContent() gives the content a QVBoxLayout; another kind of layout
    // there would break it.
    auto* column = static_cast<QVBoxLayout*>(content_->layout());
    column->insertWidget(column->indexOf(answers) + 1, prompt);
    if (auto* field = prompt->findChild<QLineEdit*>(QStringLiteral("password"))) {
        // The field receives keys only in the active window, so the window is activated before the
        // field is focused.
        window()->activateWindow();
        field->setFocus();
    }
    updateGeometry();
}

// Shows a message on the card; an empty one takes the current message away.
void ProtectionQuestionView::showNote(const QString& note) {
    note_ = note;
    refreshNote();
}

void ProtectionQuestionView::refreshNote() {
    // The note is built anew each time, since whether it has a "Fermer" button depends on
    // shownIds_. The old card is deleted later: the call may come from that very button.
    if (noteCard_) {
        noteCard_->hide();
        noteCard_->deleteLater();
        noteCard_ = nullptr;
    }
    if (note_.isEmpty()) return;
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("noteCard"));
    card->setMinimumWidth(kCardWidth);  // the card's width, as with a question
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 16, 24, 20);
    column->setSpacing(12);
    auto* text = cardLine(note_, DSTypography::body(), DSColors::warning(), "note", card);
    column->addWidget(text);
    // With a question still open the note stands above it; alone, "Fermer" puts it away.
    if (shownIds_.empty()) {
        auto* close = new AnswerButton(lookedUp("Fermer"), QStringLiteral("xmark"),
                                       AnswerButtonStyle{AnswerButtonStyle::Kind::outline}, card);
        close->setObjectName(QStringLiteral("note.close"));
        connect(close, &QPushButton::clicked, this, [this] {
            note_.clear();
            refreshNote();
            // The window goes away only if no question is on the card, which would still need its
            // answer.
            if (shownIds_.empty()) window()->hide();
        });
        column->addWidget(close);
    }
    cardLayout_->insertWidget(1, card);
    noteCard_ = card;
    // rebuild() hides the header when there is neither question nor note, and a note may be the
    // first thing to show after that.
    if (auto* header = childNamed(this, "header")) header->setVisible(true);
    updateGeometry();
    update();
}

// Brings the card in line with the asker's open questions. The content is replaced only when the
// ids change, so an unrelated signal doesn't fold an opened list or take the focus from a button.
void ProtectionQuestionView::rebuild() {
    const auto shown = group(asker_.questions());
    std::vector<std::int64_t> ids;
    for (const auto& q : shown) ids.push_back(q.id);
    // The note goes only when the first id changes: from 4, 5 to 4, 5, 6 the content is rebuilt
    // and the note stays, while from 4, 5 to 7 it is dropped. -1 stands for a card that had no
    // question.
    if (ids != shownIds_ || (!ids.empty() && !content_)) {
        // A new question: a note of an earlier one has been read, or will not be.
        if (!ids.empty() && ids.front() != (shownIds_.empty() ? -1 : shownIds_.front())) note_.clear();
        if (content_) {
            content_->hide();
            content_->deleteLater();
        }
        content_ = nullptr;
        // Set before makeContent(), which already asks countdown() for its first text, and that
        // reads shownIds_.
        shownIds_ = ids;
        if (!ids.empty()) {
            content_ = makeContent(combined(shown));
            cardLayout_->addWidget(content_);
            timeline_->start();
            // An owner check still waiting stays on the card that replaced the last one.
            if (ownerPrompt_) showOwnerPrompt();
        } else {
            // Nothing is left to count down, so no tick is needed until the next question.
            timeline_->stop();
        }
    }
    // After shownIds_ is up to date, because it decides whether the note offers "Fermer".
    refreshNote();
    if (auto* header = childNamed(this, "header")) header->setVisible(!shownIds_.empty() || !note_.isEmpty());
    refreshDetails();
    updateGeometry();
    update();
}

// Renews what can change while the card stays the same: the failed-password warning and the line
// about other questions. Called by rebuild(), by each tick and when the asker's authentication
// state changes.
void ProtectionQuestionView::refreshDetails() {
    if (!content_) return;
    if (auto* warning = childNamed(content_, "warning")) warning->setVisible(asker_.authenticationFailed());
    if (auto* count = qobject_cast<QLabel*>(childNamed(content_, "count"))) {
        // The questions the card does not answer, and when the first of them is refused.
        const std::size_t open = asker_.questions().size();
        // The numbers are unsigned, so the test keeps a card with more ids than open questions
        // from wrapping round to a huge count.
        const std::size_t others = open > shownIds_.size() ? open - shownIds_.size() : 0;
        std::optional<double> soonest;
        for (const auto& question : asker_.questions())
            if (std::find(shownIds_.begin(), shownIds_.end(), question.id) == shownIds_.end() &&
                (!soonest || question.closesAt < *soonest))
                soonest = question.closesAt;
        std::optional<long long> next;
        // Rounded up as in the card's own countdown. It may be below zero just past the closing
        // time; countLine() raises it to 0.
        if (soonest) next = static_cast<long long>(std::ceil(*soonest - DSEnvironment::shared().now()));
        // countLine() expects the shown group counted as one question: 3 others are passed as 4
        // and read "3", none is passed as 1 and gives no line.
        auto line = ProtectionQuestionTexts::countLine(others + 1, next);
        // Set only when it differs, as this runs four times a second and a new text would mean a
        // new layout.
        if (!line || count->text() != *line) count->setText(line.value_or(QString()));
        count->setVisible(line.has_value());
    }
}

// The time left for the whole group, worked out from the asker's current questions because a
// closing time can move while one is held. Empty when nothing is shown or open.
std::optional<ProtectionQuestionCountdown> ProtectionQuestionView::countdown() const {
    if (shownIds_.empty() || asker_.questions().empty()) return std::nullopt;
    // Paused only if every question on the card is held; a single one that isn't still runs out,
    // and its time must show.
    const bool held = std::all_of(shownIds_.begin(), shownIds_.end(), [this](std::int64_t id) { return asker_.isHeld(id); });
    return ProtectionQuestionCountdown::at(combined(group(asker_.questions())).closesAt, DSEnvironment::shared().now(),
                                           held);
}

void ProtectionQuestionView::tick() {
    // The hour's end moves with the clock.
    if (auto* scope = qobject_cast<QLabel*>(childNamed(content_, "lastingScope")); scope && !asker_.questions().empty()) {
        const QString text = ProtectionQuestionTexts::lastingScope(combined(group(asker_.questions())),
                                                                   DSEnvironment::shared().now());
        // The text changes about once a minute, so most ticks leave the label and the layout
        // alone.
        if (scope->text() != text) scope->setText(text);
    }
    if (auto* countdown = childNamed(content_, "countdown")) {
        // The painted text can't be read by assistive tools, so the same words are given to them
        // here; update() then makes the widget paint the new state.
        if (auto c = this->countdown()) accessibilityRow(countdown, c->text());
        countdown->update();
    }
    refreshDetails();
}

// Takes the ids by value: shownIds_ may change before the queued call runs, and the answer must go
// to the questions the user saw.
void ProtectionQuestionView::answer(ESAnswer value, std::vector<std::int64_t> ids) {
    // A new turn of the main loop: the answer may remove this very button.
    QPointer<ProtectionAsker> asker(&asker_);
    QMetaObject::invokeMethod(
        &asker_, [asker, value, ids = std::move(ids)] {
            if (asker) asker->answerAll(value, ids);
        },
        Qt::QueuedConnection);
}

// The cases are tried in this order on purpose. With the prompt first, Escape cancels the password
// and leaves the questions open; tried later, it would refuse them all.
void ProtectionQuestionView::keyPressEvent(QKeyEvent* event) {
    // While the owner's password is asked, Escape cancels that and Return is the field's.
    if (ownerPrompt_ && (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
                         event->key() == Qt::Key_Enter)) {
        // No value means cancelled. Return is swallowed without effect here, so it can't reach the
        // refusal below while the answers are hidden.
        if (event->key() == Qt::Key_Escape) endOwnerPrompt(std::nullopt);
        event->accept();
        return;
    }
    // Escape refuses every question of the panel, as closing it does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !shownIds_.empty()) {
        QPointer<ProtectionAsker> asker(&asker_);
        // Queued like answer(), so the card isn't replaced while its own key event is being
        // handled. Unlike "Refuser", which covers the ids on the card, this covers the waiting
        // questions too.
        QMetaObject::invokeMethod(
            &asker_, [asker] {
                if (asker) asker->refuseAll();
            },
            Qt::QueuedConnection);
        event->accept();
        return;
    }
    // Return (and Enter) refuses, as the panel's default action.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Goes through the button, so a key and a click take the same path. With no content there
        // is no button, and the key goes on to QWidget.
        if (auto* refuse = qobject_cast<QPushButton*>(childNamed(content_, "answer.refuse"))) {
            refuse->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void ProtectionQuestionView::paintEvent(QPaintEvent*) {
    // With neither question nor note nothing is painted, and the translucent widget stays
    // invisible.
    if (shownIds_.empty() && note_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.5 pen width, which keeps the outline inside the widget.
    const QRectF card = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QPainterPath shape;
    shape.addRoundedRect(card, kCardRadius, kCardRadius);
    // Clips the header's band to the card, so its square corners don't stick out of the rounded
    // ones.
    p.setClipPath(shape);
    p.fillPath(shape, DSColors::surface().resolve(this));
    if (auto* header = childNamed(this, "header")) {
        // QRect's bottom() is the last row inside it, so a header 62 high at the top gives 61;
        // adding 1 makes the band cover it whole.
        const QRectF band(0, 0, width(), header->geometry().bottom() + 1);
        p.fillRect(band, DSColors::sidebarGradient().resolve(band, this));
    }
    // The outline is centred on the clip's edge, and its outer half would be cut off if clipping
    // stayed on.
    p.setClipping(false);
    p.setPen(QPen(DSColors::border().resolve(this), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

}  // namespace quorrin
