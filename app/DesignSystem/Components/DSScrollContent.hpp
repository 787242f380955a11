#pragma once
// Puts `content` in `area` with nothing filled behind it: the content shows what its
// container draws (canvas, card, panel) in every appearance. QScrollArea::setWidget turns the
// content's own background fill on, in the palette's window colour, which is not the
// surface the area sits on; the viewport's fill is turned off too.
class QScrollArea;
class QWidget;

namespace quorrin {

void dsSetScrollContent(QScrollArea* area, QWidget* content);

}  // namespace quorrin
