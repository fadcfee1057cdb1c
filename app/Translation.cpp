#include "Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace kes {

bool InstallQtTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
#ifdef KES_EMBEDDED_QT_TRANSLATION
    // A static Qt has no translations installed beside the program: ours are built in.
    const QString folder = QStringLiteral(":/kestrune/translations");
#else
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
    if (!translator->load(QStringLiteral("qtbase_ja"), folder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace kes
