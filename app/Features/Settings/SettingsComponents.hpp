#pragma once
// The building blocks of every settings page: a page title with its description
// (SettingsHeader), a titled card (SettingsGroup), one line of a card (SettingsRow: icon,
// title, optional explanation, control at the right end) and the separator between rows
// (SettingsDivider). Texts are looked up in the current language.
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quorrin {

class DSLabel;
class DSSymbolView;

class SettingsHeader : public QWidget {
    Q_OBJECT
public:
    SettingsHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    DSLabel* titleLabel() const { return title_; }
    DSLabel* subtitleLabel() const { return subtitle_; }

private:
    DSLabel* title_;
    DSLabel* subtitle_;
};

class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    SettingsGroup(const QString& title, std::optional<QString> footnote = std::nullopt, QWidget* parent = nullptr);
    // Appends a row (or any content) to the card.
    void add(QWidget* content);
    DSLabel* titleLabel() const { return title_; }
    DSLabel* footnoteLabel() const { return footnote_; }
    QWidget* card() const { return card_; }

private:
    DSLabel* title_;
    DSLabel* footnote_ = nullptr;
    QWidget* card_;
    QVBoxLayout* cardLayout_;
};

class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& title, std::optional<QString> subtitle = std::nullopt,
                std::optional<QString> icon = std::nullopt, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    DSLabel* titleLabel() const { return title_; }
    // Null when the row has no subtitle.
    DSLabel* subtitleLabel() const { return subtitle_; }
    DSSymbolView* iconView() const { return icon_; }
    QWidget* trailing() const { return trailing_; }

    // Texts from data or already looked up are shown as given.
    void setTitle(const QString& shown);
    void setSubtitle(const QString& shown);
    void setIcon(const QString& name);

private:
    void announceTrailing();

    DSLabel* title_;
    DSLabel* subtitle_ = nullptr;
    DSSymbolView* icon_ = nullptr;
    QWidget* trailing_;
};

class SettingsDivider : public QWidget {
    Q_OBJECT
public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The translation of a French text as a QString.
QString settingsText(const char* key);

}  // namespace quorrin
