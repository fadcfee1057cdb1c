// Native folder paths to the text a widget shows, and back. On POSIX a name that
// is not valid in the locale cannot survive the round trip, so code that keeps a
// path keeps the native string and uses these only for showing it.
#pragma once

#include <QFile>
#include <QString>

#include "NativeString.h"

namespace kes {

inline QString NativeToQt(NStringView native) {
#ifdef _WIN32
    return QString::fromWCharArray(native.data(), static_cast<qsizetype>(native.size()));
#else
    return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
#endif
}

inline NString QtToNative(const QString& text) {
#ifdef _WIN32
    return text.toStdWString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}

}  // namespace kes
