#pragma once
// The detail pane of the inventory: everything known of one detected AI app, read-only,
// in one scrolling column of cards: the header (icon, name, vendor, risk, presence and
// category badges), the hidden-integration banner, where it was found, its privacy
// permissions (where the system keeps any), MCP servers, browser extensions (for an
// extension: each browser and profile that holds it and what it may reach) and technical
// metadata. Cards that do not apply to the item are left out; a source not read whole is
// said where it touches the item. Redrawn when given another app and when the scan states
// change.
#include <QWidget>

#include <map>
#include <vector>

#include "Shared/Scan/ScanState.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/Models/AIApp.hpp"

class QVBoxLayout;

namespace quorrin {

class AppState;
class DSLabel;
class DSStatusBadge;

class AIAppDetailView : public QWidget {
    Q_OBJECT
public:
    AIAppDetailView(AppState& state, const AIApp& app, QWidget* parent = nullptr);

    const AIApp& app() const { return app_; }
    void setApp(const AIApp& app);

    // --- Parts, for tests ---
    // The header's kind line ("OUTIL EN LIGNE DE COMMANDE DÉTECTÉ") and the app's name.
    DSLabel* headingLabel() const { return heading_; }
    DSLabel* titleLabel() const { return title_; }
    // Risk, activity, category.
    const std::vector<DSStatusBadge*>& headerBadges() const { return headerBadges_; }
    // Nothing unless the app is hidden.
    QWidget* hiddenBanner() const { return banner_; }
    DSLabel* detectionMethodLabel() const { return detectionMethod_; }
    DSLabel* detectionDescriptionLabel() const { return detectionDescription_; }
    // The cards in page order (header, banner when shown, detection, permissions, MCP,
    // extensions, metadata).
    const std::vector<QWidget*>& cards() const { return cards_; }
    // Titles of the compact empty cards shown, with their messages.
    const std::vector<std::pair<QString, QString>>& compactCards() const { return compact_; }
    // The permissions card's subtitle ("Accordées : 2/3"), empty when it is compact.
    QString permissionsSubtitle() const { return permissionsSubtitle_; }
    // Per permission row: the date line and the badge.
    const std::vector<std::pair<DSLabel*, DSStatusBadge*>>& permissionRows() const { return permissionRows_; }
    int permissionDividers() const { return permissionDividers_; }
    // The centred note of a partial scan without permissions, if shown.
    DSLabel* partialNote() const { return partialNote_; }
    int mcpDividers() const { return mcpDividers_; }
    // (label, value) of the metadata rows, with the value label.
    const std::vector<std::pair<QString, DSLabel*>>& metadataRows() const { return metadata_; }
    // Every scope and extension-permission chip text, in order.
    const std::vector<QString>& chips() const { return chips_; }

private:
    void rebuild();
    QWidget* headerCard();
    QWidget* hiddenIntegrationBanner();
    QWidget* detectionCard();
    QWidget* permissionsCard();
    QWidget* mcpServersCard();
    QWidget* extensionsCard();
    QWidget* metadataCard();
    QWidget* compactEmptyCard(const QString& title, const QString& message);
    QWidget* emptyRow(const QString& text);
    QWidget* metadataRow(const QString& label, const QString& value, bool mono);
    QWidget* chipRow(const std::vector<std::string>& texts, const DSColor& fill, const DSColor& ink);
    // A caption line "Label : chips", nothing when `texts` is empty.
    QWidget* labelledChips(const QString& labelKey, const std::vector<std::string>& texts, const DSColor& fill,
                           const DSColor& ink);

    AppState& state_;
    AIApp app_;
    std::map<ScanSource, ScanState> states_;
    ScanState tcc_ = ScanState::complete();
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    DSLabel* heading_ = nullptr;
    DSLabel* title_ = nullptr;
    std::vector<DSStatusBadge*> headerBadges_;
    QWidget* banner_ = nullptr;
    DSLabel* detectionMethod_ = nullptr;
    DSLabel* detectionDescription_ = nullptr;
    std::vector<QWidget*> cards_;
    std::vector<std::pair<QString, QString>> compact_;
    QString permissionsSubtitle_;
    std::vector<std::pair<DSLabel*, DSStatusBadge*>> permissionRows_;
    int permissionDividers_ = 0;
    DSLabel* partialNote_ = nullptr;
    int mcpDividers_ = 0;
    std::vector<std::pair<QString, DSLabel*>> metadata_;
    std::vector<QString> chips_;
};

}  // namespace quorrin
