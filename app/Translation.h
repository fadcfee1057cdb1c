// Qt's own texts (the buttons of message boxes, the edit boxes' context menu) in
// Japanese, like the rest of the window, whatever the user's locale.
#pragma once

class QCoreApplication;

namespace kes {

// Installs Qt's Japanese translation on `app`. False when it is not installed on this
// machine (Debian: qt6-translations-l10n); Qt's English texts then stay.
bool InstallQtTranslation(QCoreApplication& app);

}  // namespace kes
