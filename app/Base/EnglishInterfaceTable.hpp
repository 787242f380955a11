#pragma once
// The English texts of the app's screens, menus, panels and messages, keyed by their
// French text. Part of the English localisation (Localized::englishTable()).
#include "app/Base/Localized.hpp"

namespace quorrin {

const Localized::Table& englishInterfaceTable();

}  // namespace quorrin
