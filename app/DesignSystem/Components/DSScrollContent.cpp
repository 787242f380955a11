/*
 * Hands the content to the scroll area first, then clears both background fills.
 */
#include "app/DesignSystem/Components/DSScrollContent.hpp"

#include <QScrollArea>

namespace quorrin {

void dsSetScrollContent(QScrollArea* area, QWidget* content) {
    area->setWidget(content);
    area->viewport()->setAutoFillBackground(false);
    if (content) content->setAutoFillBackground(false);
}

}  // namespace quorrin
