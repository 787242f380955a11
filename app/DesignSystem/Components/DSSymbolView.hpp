#pragma once
// A symbol image by name, sized by an icon font, in a design-system colour. Decorative by
// default: hidden from accessibility.
#include <QWidget>

#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

class DSSymbolView : public QWidget {
    Q_OBJECT
public:
    DSSymbolView(const QString& name, const QFont& font, DSColor color, QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(const QString& name);
    void setColor(DSColor color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    DSColor color_;
};

}  // namespace quorrin
