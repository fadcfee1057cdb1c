// Qt's own texts (the buttons of message boxes, the edit boxes' context menu) in
// Japanese, like the rest of the window, whatever the user's locale.
#pragma once

class QCoreApplication;

namespace kes {

// Installs Qt's Japanese translation on `app`: the system's (Debian:
// qt6-translations-l10n), or on Windows the copy built into the program. False when
// there is none; Qt's English texts then stay.
bool InstallQtTranslation(QCoreApplication& app);

}  // namespace kes
