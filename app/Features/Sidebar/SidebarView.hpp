#pragma once
// The left column of the main window: the brand, one navigation row per screen (with the
// open-alert count on the activity row), and at the bottom the monitoring service's pill,
// a caption that explains it and the app's version. Always drawn in the dark appearance.
// It writes only AppState::selectedSection (clicks, and the Up and Down arrow keys, which
// stop at the first and last rows).
#include <QColor>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "app/AppState/ProtectionHealth.hpp"
#include "app/AppState/SidebarSection.hpp"
#include "app/Features/Sidebar/SidebarRow.hpp"
#include "app/Services/DaemonStatus.hpp"
#include "platform/core/BundleInfo.hpp"

namespace quorrin {

class AppState;
class DSLabel;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 224;
    static constexpr int kIdealWidth = 248;
    static constexpr int kMaximumWidth = 280;
    static constexpr int kFooterHeight = 292;

    // The six upper rows, in the sidebar's order (rules before sensitive zones).
    static constexpr std::array<SidebarSection, 6> primarySections{
        SidebarSection::dashboard, SidebarSection::inventory,      SidebarSection::activity,
        SidebarSection::rules,     SidebarSection::sensitiveZones, SidebarSection::reports};
    // The keyboard's order: the primary sections, then the settings.
    static std::vector<SidebarSection> navigationOrder();

    explicit SidebarView(AppState& state, QWidget* parent = nullptr);

    // Moves the selection one row up (-1) or down (1), stopping at both ends. False when the
    // selected section is not in the navigation order (the key is then not handled).
    bool moveSelection(int step);

    // The system's reduce-transparency setting: opaque pill and hover colours when on.
    void setReduceTransparency(bool on);
    bool reduceTransparency() const { return reduceTransparency_; }

    // The rows, in display order (the six primary rows, then the settings row).
    const std::vector<SidebarRow*>& rows() const { return rows_; }
    SidebarRow* row(SidebarSection section) const;
    QWidget* servicePill() const { return pill_; }
    QString serviceLabelText() const;
    QString serviceCaptionText() const;
    QString versionText() const;

    // The badge of a section: the open-alert count on the activity row, nothing elsewhere.
    static std::optional<SidebarRow::Badge> badge(SidebarSection section, std::size_t unresolvedAlerts);
    // The service pill's colour, label and caption (French keys, not yet looked up).
    static QColor liveColor(DaemonStatus status, const ProtectionHealth& health);
    static std::string serviceLabel(DaemonStatus status, const ProtectionHealth& health);
    // What the sidebar says while the user has not enabled the background service.
    static constexpr const char* kNotEnabledLabel = "Service non activé";
    static constexpr const char* kNotEnabledCaption =
        "Rien n'est observé tant que le service en arrière-plan n'est pas activé (Réglages, onglet Avancé).";
    static std::string serviceCaption(DaemonStatus status, const ProtectionHealth& health);
    // "CFBundleShortVersionString" and "CFBundleVersion" of the main bundle ("—" when the
    // information or the entry is missing or not a text).
    static std::string bundleShortVersion();
    static std::string bundleVersion();
    static std::string bundleShortVersion(const std::optional<BundleInfo>& info);
    static std::string bundleVersion(const std::optional<BundleInfo>& info);
    // "v<short> · build <version>", looked up as one text.
    static std::string versionText(const std::string& shortVersion, const std::string& version);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    AppState& state_;
    bool reduceTransparency_ = false;
    std::vector<SidebarRow*> rows_;
    QWidget* footer_ = nullptr;
    QWidget* pill_ = nullptr;
    DSLabel* pillLabel_ = nullptr;
    DSLabel* caption_ = nullptr;
    DSLabel* version_ = nullptr;

    QWidget* makeBrand();
    QWidget* makeNav();
    QWidget* makeFooter();
    void refresh();
    void select(SidebarSection section);
};

}  // namespace quorrin
