#pragma once

#include <QFont>

// Tahoma where the system has it, otherwise a close sans with Cyrillic.
// Sizes are pixels so the window looks the same at any screen density.
namespace fonts {

// A font whose characters (without internal leading) are this many pixels high.
QFont tahomaCharHeight(int pixels, bool bold = false);
// A font whose line cell (characters plus internal leading) is this many pixels high.
QFont tahomaCellHeight(int pixels, bool bold = false);

} // namespace fonts
