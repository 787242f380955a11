/*
 * Draws the sidebar as one column and keeps it in step with the app state. The constructor builds
 * the brand, the navigation rows and the footer once; afterwards refresh, run at the end of
 * construction and again at AppState::changed, pushes the selection, badges, service label, colour
 * and caption into those widgets. Clicks and arrow keys both end in select, which writes to the
 * state and leaves the rows alone, so the highlight moves when the change signal comes back. The
 * static functions that choose the service texts return French keys, and refresh looks them up
 * just before showing them.
 */
#include "app/Features/Sidebar/SidebarView.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Sidebar/SidebarImages.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

constexpr const char* kMissingVersion = "—";

QString qs(const std::string& text) { return QString::fromStdString(text); }

DSColor white() { return DSColor::hex(0xFFFFFF); }

// The pill of the monitoring service: a glowing dot, the label, on a soft rounded plate.
class ServicePill final : public QWidget {
public:
    explicit ServicePill(QWidget* parent) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        // The dot is painted, not a child widget, so the left margin reserves its place: 10 of
        // padding, 7 for the dot's diameter and 8 of gap put the label at x = 25.
        layout->setContentsMargins(10 + 7 + 8, 9, 10, 9);
        layout->setSpacing(0);
        label = new DSLabel({}, dsSystemFont(12, QFont::DemiBold), white(), this);
        layout->addWidget(label);
        layout->addStretch(0);
    }

    DSLabel* label = nullptr;
    // Plain fields without setters: whoever changes the colour or the flag below must call
    // update() for it to show.
    QColor dot = Qt::white;
    bool reduceTransparency = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moving the edges in by half a unit keeps the 1-wide outline inside the widget; on the
        // bare rectangle its outer half would be cut off.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(reduceTransparency ? QColor(143, 127, 196) : QColor(255, 255, 255, qRound(0.13 * 255)), 1));
        p.setBrush(reduceTransparency ? QColor(59, 43, 107) : QColor(255, 255, 255, qRound(0.05 * 255)));
        p.drawRoundedRect(box, 8, 8);
        const QPointF centre(10 + 3.5, height() / 2.0);
        // Soft glow, then the dot.
        QColor glow = dot;
        // Four discs from radius 7.5 down to 4.5, with alpha factors from 0.4 / 5 = 0.08 up to 0.4
        // / 2 = 0.2. They overlap, so the glow builds up towards the centre. Starting from the
        // dot's own alpha gives a translucent dot a fainter glow.
        for (int i = 4; i >= 1; --i) {
            glow.setAlphaF(dot.alphaF() * 0.4 / (i + 1));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(centre, 3.5 + i, 3.5 + i);
        }
        p.setBrush(dot);
        p.drawEllipse(centre, 3.5, 3.5);
    }
};

// The bottom of the sidebar: pill, caption and version over the lighthouse decoration,
// clipped to its own height, below the rows. It lets clicks through.
class Footer final : public QWidget {
public:
    explicit Footer(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Below the navigation, taking the height it leaves: the drawing is clipped to it,
        // so on a short window it never runs under the rows.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), SidebarView::kFooterHeight}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // A clear band under the last row: on a short window the drawing stops short of it.
        p.setClipRect(rect().adjusted(0, kClearance, 0, 0));
        // The picture is 153 high and sits 119 above the bottom. At the preferred height of 292
        // its top lands at 292 - 153 - 119 = 20, just at the clip edge; a lower footer pushes the
        // top above that edge, where it is cut.
        const QSize size(342, 153);
        const qreal scale = devicePixelRatioF();
        // The image is kept between paints and fetched again when the view moves to a screen with
        // another pixel ratio. A null image is asked for again at the next paint.
        if (image_.isNull() || image_.devicePixelRatio() != scale)
            image_ = SidebarImages::image("SidebarLighthouse", size, scale);
        p.setCompositionMode(QPainter::CompositionMode_Screen);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Bottom-leading, moved 7 to the left and 119 up.
        p.drawImage(QPointF(-7, height() - size.height() - 119), image_);
    }

private:
    static constexpr int kClearance = 20;
    QImage image_;
};

}  // namespace

// Must list the sections in the order in which makeNav adds the rows, or the arrow keys would jump
// around on screen.
std::vector<SidebarSection> SidebarView::navigationOrder() {
    std::vector<SidebarSection> order(primarySections.begin(), primarySections.end());
    order.push_back(SidebarSection::settings);
    return order;
}

SidebarView::SidebarView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    DSEnvironment::setWidgetAppearance(this, DSAppearance::dark());
    setMinimumWidth(kMinimumWidth);
    setMaximumWidth(kMaximumWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setWindowTitle(QStringLiteral("Quorrin"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeBrand());
    column->addWidget(makeNav());

    footer_ = makeFooter();
    column->addWidget(footer_, 1);

    connect(&state_, &AppState::changed, this, &SidebarView::refresh);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    // The rows start unselected and the pill and caption empty, so the first fill cannot wait for
    // a change signal. It uses rows_, pill_, pillLabel_ and caption_, hence its place after the
    // widgets are made.
    refresh();
}

QSize SidebarView::sizeHint() const { return {kIdealWidth, QWidget::sizeHint().height()}; }

QWidget* SidebarView::makeBrand() {
    auto* brand = new QWidget(this);
    auto* row = new QHBoxLayout(brand);
    row->setContentsMargins(18, 46, 18, 40);
    row->setSpacing(8);

    auto* logo = new QLabel(brand);
    const QSize logoSize(43, 50);
    const qreal scale = std::max<qreal>(1.0, devicePixelRatioF());
    logo->setPixmap(QPixmap::fromImage(SidebarImages::image("SidebarLogo", logoSize, scale)));
    logo->setFixedSize(logoSize);
    logo->setObjectName(QStringLiteral("SidebarLogo"));
    accessibilityHidden(logo);
    row->addWidget(logo, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(new DSLabel(QStringLiteral("Quorrin"), dsSystemFont(18, QFont::DemiBold), white(), brand));
    const QString subtitle = qs(Localized::string("Votre observatoire IA"));
    texts->addWidget(new DSLabel(subtitle, dsSystemFont(11), DSColors::sidebarCaption(), brand));
    row->addLayout(texts, 1);
    accessibilityRow(brand, QStringLiteral("Quorrin, ") + subtitle);
    return brand;
}

QWidget* SidebarView::makeNav() {
    auto* nav = new QWidget(this);
    auto* column = new QVBoxLayout(nav);
    column->setContentsMargins(14, 0, 14, 0);
    column->setSpacing(4);
    auto addRow = [&](SidebarSection section) {
        // Rows start unselected and without a badge; refresh fills them in. The callback copies
        // the section, because the parameter is gone by the time of a click. The nav widget owns
        // the row, and rows_ holds a plain pointer in display order.
        auto* row = new SidebarRow(section, false, std::nullopt, [this, section] { select(section); }, nav);
        rows_.push_back(row);
        column->addWidget(row);
    };
    for (SidebarSection section : primarySections) addRow(section);

    auto* divider = new QWidget(nav);
    auto* dividerLayout = new QVBoxLayout(divider);
    dividerLayout->setContentsMargins(12, 14, 12, 14);
    auto* line = new QWidget(divider);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor(255, 255, 255, qRound(0.13 * 255)));
    line->setPalette(palette);
    dividerLayout->addWidget(line);
    accessibilityHidden(divider);
    divider->setObjectName(QStringLiteral("SidebarDivider"));
    column->addWidget(divider);

    addRow(SidebarSection::settings);
    return nav;
}

QWidget* SidebarView::makeFooter() {
    auto* footer = new Footer(this);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(20, 0, 20, 20);
    column->setSpacing(10);
    column->addStretch(1);

    auto* pill = new ServicePill(footer);
    // ServicePill is local to this .cpp, so the member has the base type. refresh and
    // setReduceTransparency cast it back without a check: pill_ must stay a ServicePill.
    pill_ = pill;
    pillLabel_ = pill->label;
    column->addWidget(pill);

    caption_ = new DSLabel({}, dsSystemFont(11), DSColors::sidebarCaption(), footer);
    caption_->setWordWrap(true);
    column->addWidget(caption_);

    version_ = new DSLabel(qs(versionText(bundleShortVersion(), bundleVersion())), dsSystemFont(10),
                           DSColors::sidebarFoot(), footer);
    version_->setContentsMargins(0, 8, 0, 0);
    column->addWidget(version_);
    return footer;
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
}

void SidebarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QBrush(DSColors::sidebarGradient().resolve(QRectF(rect()), this)));
}

void SidebarView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // An arrow at either end still counts as handled, since moveSelection returns true there.
    // Other keys, and arrows while the selected section is not in the navigation order, are left
    // to the parent widget.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && moveSelection(key == Qt::Key_Up ? -1 : 1)) {
        event->accept();
        return;
    }
    event->ignore();
    QWidget::keyPressEvent(event);
}

bool SidebarView::moveSelection(int step) {
    const auto order = navigationOrder();
    const auto it = std::find(order.begin(), order.end(), state_.selectedSection());
    if (it == order.end()) return false;
    // With seven entries the index stays within 0 to 6: Up on the first gives -1, clamped to 0,
    // and Down on the last gives 7, clamped to 6. The signed type matters, as an unsigned -1 would
    // wrap to a huge index.
    const long index = std::clamp<long>((it - order.begin()) + step, 0, static_cast<long>(order.size()) - 1);
    select(order[static_cast<std::size_t>(index)]);
    return true;
}

void SidebarView::select(SidebarSection section) {
    if (state_.selectedSection() != section) state_.setSelectedSection(section);
}

void SidebarView::setReduceTransparency(bool on) {
    reduceTransparency_ = on;
    for (SidebarRow* row : rows_) row->setReduceTransparency(on);
    // The pill takes a bare field, so it also needs the explicit repaint.
    static_cast<ServicePill*>(pill_)->reduceTransparency = on;
    pill_->update();
}

SidebarRow* SidebarView::row(SidebarSection section) const {
    for (SidebarRow* row : rows_)
        if (row->section() == section) return row;
    return nullptr;
}

QString SidebarView::serviceLabelText() const { return pillLabel_->text(); }
QString SidebarView::serviceCaptionText() const { return caption_->text(); }
QString SidebarView::versionText() const { return version_->text(); }

void SidebarView::refresh() {
    const SidebarSection selected = state_.selectedSection();
    const std::size_t open = state_.unresolvedAlerts().size();
    for (SidebarRow* row : rows_) {
        row->setSelected(row->section() == selected);
        row->setBadge(badge(row->section(), open));
    }
    const DaemonStatus status = state_.daemonStatus();
    const ProtectionHealth health = state_.protectionHealth();
    // A service the user has not enabled is a choice, said plainly: nothing is observed.
    const bool notEnabled = state_.daemonNotEnabled();
    // When the service is not enabled, this wins over status and health for the label, the colour
    // and the caption alike; the dot then borrows the stopped colour.
    const QString label = qs(Localized::string(notEnabled ? kNotEnabledLabel : serviceLabel(status, health)));
    auto* pill = static_cast<ServicePill*>(pill_);
    pill->dot = notEnabled ? liveColor(DaemonStatus::stopped, health) : liveColor(status, health);
    pillLabel_->setText(label);
    accessibilityRow(pill_, label);
    pill_->update();
    caption_->setText(qs(Localized::string(notEnabled ? kNotEnabledCaption : serviceCaption(status, health))));
}

std::optional<SidebarRow::Badge> SidebarView::badge(SidebarSection section, std::size_t unresolvedAlerts) {
    if (section == SidebarSection::activity && unresolvedAlerts > 0)
        return SidebarRow::Badge::alert(static_cast<long long>(unresolvedAlerts));
    return std::nullopt;
}

QColor SidebarView::liveColor(DaemonStatus status, const ProtectionHealth& health) {
    // There is no default case, so a compiler can point out an enumerator that is not handled; the
    // return after the switch covers a value outside the enum.
    switch (status) {
        case DaemonStatus::running: {
            // Health counts only while the service runs: observing and protecting get the live
            // colour, and other values get the same amber as connecting.
            const auto c = health.value();
            if (c == ProtectionHealth::Case::observing || c == ProtectionHealth::Case::protecting)
                return DSColors::sidebarLive().resolve(DSAppearance::dark());
            return QColor(255, 208, 128);
        }
        case DaemonStatus::stopped: return QColor(255, 255, 255, qRound(0.45 * 255));
        case DaemonStatus::connecting: return QColor(255, 208, 128);
        case DaemonStatus::error: return QColor(255, 157, 171);
        case DaemonStatus::mock: return QColor(140, 198, 255);
    }
    return QColor(255, 208, 128);
}

std::string SidebarView::serviceLabel(DaemonStatus status, const ProtectionHealth& health) {
    switch (status) {
        case DaemonStatus::running: return health.labelKey();
        case DaemonStatus::stopped: return "Observation suspendue";
        case DaemonStatus::connecting: return "Connexion en cours…";
        case DaemonStatus::error: return "Service en erreur";
        case DaemonStatus::mock: return "Mode démonstration";
    }
    return "Service en erreur";
}

std::string SidebarView::serviceCaption(DaemonStatus status, const ProtectionHealth& health) {
    switch (status) {
        case DaemonStatus::running: return health.captionKey();
        case DaemonStatus::stopped: return "Le service en arrière-plan est arrêté : rien n'est observé.";
        case DaemonStatus::connecting: return "Recherche du service de surveillance.";
        case DaemonStatus::error: return "Le service en arrière-plan ne répond pas : l'observation n'est pas garantie.";
        case DaemonStatus::mock: return "Données simulées, sans lien avec cet ordinateur.";
    }
    return {};
}

std::string SidebarView::bundleShortVersion(const std::optional<BundleInfo>& info) {
    if (!info) return kMissingVersion;
    // Missing bundle information and a missing entry both end as the same dash, so the version
    // line keeps its shape.
    return info->shortVersion().value_or(kMissingVersion);
}

std::string SidebarView::bundleVersion(const std::optional<BundleInfo>& info) {
    if (!info) return kMissingVersion;
    return info->version().value_or(kMissingVersion);
}

namespace {
const std::optional<BundleInfo>& mainBundleInfo() {
    // Read at the first call and kept for the rest of the run; both version functions share it.
    static const std::optional<BundleInfo> info = BundleInfo::ofMainProgram();
    return info;
}
}  // namespace

std::string SidebarView::bundleShortVersion() { return bundleShortVersion(mainBundleInfo()); }
std::string SidebarView::bundleVersion() { return bundleVersion(mainBundleInfo()); }

std::string SidebarView::versionText(const std::string& shortVersion, const std::string& version) {
    // One pattern for the whole line lets a translation move the two values. With "1.2" and "34"
    // the pattern as written gives v1.2 · build 34.
    return Localized::format("v%@ · build %@", {shortVersion, version});
}

}  // namespace quorrin
