#include "app/DesignSystem/DSMessageBox.hpp"

#include <QGridLayout>
#include <QSpacerItem>

namespace quorrin {

namespace {
constexpr int kMinimumWidth = 420;
constexpr int kMargin = 20;
}  // namespace

void dsRoomyMessageBox(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    grid->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    grid->setVerticalSpacing(12);
    // The box sizes itself to its layout: a spacer across the last row holds its width.
    grid->addItem(new QSpacerItem(kMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace quorrin
