#pragma once
// One navigation row of the sidebar: the section's symbol and title, and an optional badge
// (a count of open alerts, or a ready-made text). The whole rounded area is the button;
// hovering lightens it, the selected row carries the selection gradient, border and shadow.
// Announced as the section title with the badge as its value, marked selected when it is.
#include <QAbstractButton>

#include <functional>
#include <optional>
#include <string>

#include "app/AppState/SidebarSection.hpp"

namespace quorrin {

class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    struct Badge {
        enum class Kind { alert, count };
        Kind kind = Kind::alert;
        long long number = 0;  // alert
        std::string text;      // count

        static Badge alert(long long n) { return {Kind::alert, n, {}}; }
        static Badge count(std::string s) { return {Kind::count, 0, std::move(s)}; }
        bool operator==(const Badge&) const = default;
    };

    static constexpr int kHeight = 42;
    static constexpr double kCornerRadius = 9;

    SidebarRow(SidebarSection section, bool isSelected, std::optional<Badge> badge, std::function<void()> action,
               QWidget* parent = nullptr);

    SidebarSection section() const { return section_; }
    bool isSelected() const { return isSelected_; }
    const std::optional<Badge>& badge() const { return badge_; }
    bool isHovered() const { return isHovered_; }
    // Follows the state without rebuilding the row.
    void setSelected(bool selected);
    void setBadge(std::optional<Badge> badge);
    void setReduceTransparency(bool on);
    bool reduceTransparency() const { return reduceTransparency_; }

    // The title as shown (looked up in the current language).
    QString title() const;
    // The badge as shown: "%lld" below 1000, "999+" from 1000 on, or the ready-made text.
    static QString badgeText(const Badge& badge);
    // Empty without a badge; "<n> alertes en cours" (never capped); the ready-made text.
    static QString accessibilityValue(const std::optional<Badge>& badge);
    QString accessibilityValue() const { return accessibilityValue(badge_); }
    // The fill behind the row now: the selection gradient's first colour when selected,
    // the hover colour while hovered, else transparent.
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    SidebarSection section_;
    bool isSelected_;
    std::optional<Badge> badge_;
    std::function<void()> action_;
    bool isHovered_ = false;
    bool reduceTransparency_ = false;

    QSize badgeSize() const;
    void refreshAccessibility();
};

}  // namespace quorrin
