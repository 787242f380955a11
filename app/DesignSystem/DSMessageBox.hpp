#pragma once
// The app's message boxes (a question, a warning) laid out with room: a width that keeps
// the informative text on a few lines and margins like the app's sheets, instead of the
// toolkit's tight default box.
#include <QMessageBox>

namespace quorrin {

// Call once the box holds its texts and buttons, before it is shown.
void dsRoomyMessageBox(QMessageBox& box);

}  // namespace quorrin
