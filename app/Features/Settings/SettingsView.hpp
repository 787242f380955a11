#pragma once
// The settings page of the main window: a fixed header with one tab per settings page, and
// the selected page below it in a scroll view. It honours AppState::settingsRequest: a
// pending request selects its tab when the page comes on screen or when it is made, and is
// then cleared.
#include <QWidget>

#include <functional>
#include <map>

#include "app/AppState/SettingsCategory.hpp"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace quorrin {

class AppState;

// The tab title and symbol of a page.
QString settingsTabTitle(SettingsCategory category);
QString settingsTabIcon(SettingsCategory category);

class SettingsView : public QWidget {
    Q_OBJECT
public:
    // Makes the page of a tab; the default makes the app's pages on their live services.
    using PageFactory = std::function<QWidget*(SettingsCategory, AppState&)>;

    explicit SettingsView(AppState& state, QWidget* parent = nullptr);
    SettingsView(AppState& state, PageFactory makePage, QWidget* parent = nullptr);

    SettingsCategory category() const { return category_; }
    void setCategory(SettingsCategory category);
    QWidget* page() const { return page_; }
    QAbstractButton* tab(SettingsCategory category) const { return tabs_.at(category); }
    QWidget* tabBar() const { return tabBar_; }
    QScrollArea* scrollArea() const { return scroll_; }

    static QWidget* makeLivePage(SettingsCategory category, AppState& state);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyRequest();
    void showPage();
    void styleTabs();

    AppState& state_;
    PageFactory makePage_;
    SettingsCategory category_ = SettingsCategory::general;
    std::map<SettingsCategory, QAbstractButton*> tabs_;
    QWidget* tabBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    QWidget* page_ = nullptr;
    std::optional<SettingsCategory> lastSeenRequest_;
};

}  // namespace quorrin
