#pragma once
// Message banner: the kind's symbol (or `icon`), one run of text made of the semibold title,
// a space and the message, all in the kind's colour, on the kind's background with a border
// of the kind's colour at 28 %, and an optional action at the right end. One accessibility
// element whose label is the text.
#include <QWidget>

#include <optional>

#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

class DSLabel;
class DSSymbolView;

class DSBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 10;

    DSBanner(DSStatusKind kind, std::optional<QString> icon, const QString& title,
             std::optional<QString> message = std::nullopt, QWidget* action = nullptr, QWidget* parent = nullptr);

    DSStatusKind kind() const { return kind_; }
    DSSymbolView* iconView() const { return icon_; }
    DSLabel* textLabel() const { return text_; }
    QWidget* action() const { return action_; }
    // The text as read (title, space, message).
    QString plainText() const { return plainText_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSStatusKind kind_;
    DSSymbolView* icon_;
    DSLabel* text_;
    QWidget* action_;
    QString plainText_;
};

}  // namespace quorrin
