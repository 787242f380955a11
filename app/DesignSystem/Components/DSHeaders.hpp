#pragma once
// Page and section headers: a looked-up title (announced as a heading), an optional
// looked-up subtitle under it, free space, and an optional trailing view at the right.
#include <QWidget>

#include <optional>

namespace quorrin {

class DSLabel;

// What both headers hold: the title, the subtitle when given, and the trailing view (an
// empty widget when none is given).
class DSHeaderParts : public QWidget {
    Q_OBJECT
public:
    DSLabel* titleLabel() const { return title_; }
    DSLabel* subtitleLabel() const { return subtitle_; }
    QWidget* trailing() const { return trailing_; }

protected:
    DSHeaderParts(QWidget* trailing, QWidget* parent);
    DSLabel* title_ = nullptr;
    DSLabel* subtitle_ = nullptr;
    QWidget* trailing_;
};

class DSPageHeader : public DSHeaderParts {
    Q_OBJECT
public:
    DSPageHeader(const QString& title, std::optional<QString> subtitle = std::nullopt, QWidget* trailing = nullptr,
                 QWidget* parent = nullptr);
};

class DSSectionHeader : public DSHeaderParts {
    Q_OBJECT
public:
    DSSectionHeader(const QString& title, std::optional<QString> subtitle = std::nullopt, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);
};

}  // namespace quorrin
