#pragma once

// Qt's own words in the window (a field's context menu, the file dialog,
// its questions, the message boxes' buttons) in Russian, whatever the
// locale says: the program speaks Russian only. Qt's translation comes from
// the program's folder (translations/, as the Windows zip ships it) or Qt's
// own place (Debian's qt6-translations-l10n). Installed once per process;
// false when no translation was found, and Qt then speaks English.
namespace qtWords {

bool installRussian();

} // namespace qtWords
