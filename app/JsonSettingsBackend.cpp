#include "JsonSettingsBackend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>
#include <limits>

using namespace Qt::StringLiterals;

namespace kes {

namespace {

// $XDG_CONFIG_HOME when it is an absolute path (as the XDG rules ask), else ~/.config.
QString ConfigDir() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (QDir::isAbsolutePath(dir)) return dir;
    return QDir::homePath() + u"/.config"_s;
}

bool ValidKeyName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

QString ValueName(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The rename is only lasting once the folder that holds the name is on the disk too.
void SyncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A value as compact JSON text; Qt writes values only inside an array or object.
QByteArray Compact(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// One member a line, indented by two: the layout the file has always had.
QByteArray FileText(const QJsonObject& members) {
    if (members.isEmpty()) return "{}\n";
    QByteArray out = "{\n";
    for (auto it = members.begin(); it != members.end(); ++it) {
        out += "  " + Compact(it.key()) + ": " + Compact(it.value());
        out += std::next(it) == members.end() ? "\n" : ",\n";
    }
    return out + "}\n";
}

// Folder names need not be UTF-8 on POSIX, but JSON text must be. A byte that does not
// belong to a valid UTF-8 sequence stands as the lone low surrogate U+DC80 + (byte -
// 0x80), as Python's "surrogateescape" does; valid UTF-8 never holds surrogates, so
// the way back gives the exact bytes again.
QString NameToJson(NStringView bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8SequenceLength(bytes, i);
        if (n == 0) {
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        out += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(n));
        i += n;
    }
    return out;
}

NString NameFromJson(const QString& text) {
    NString out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out += QStringView(text).mid(i, 2).toUtf8().toStdString();
            ++i;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            out.push_back(static_cast<char>(c.unicode() - 0xDC00));  // an escaped raw byte
        } else if (c.isSurrogate()) {
            out += "\xEF\xBF\xBD";  // a lone surrogate we did not write: U+FFFD
        } else {
            out += QStringView(&c, 1).toUtf8().toStdString();
        }
    }
    return out;
}

// The file's text as Qt's JSON reader takes it. Bytes in a string that are not UTF-8
// (a file edited by hand) become the escapes above, so they read back as they stand;
// false where the file is no JSON: a raw control character in a string, or a stray
// byte outside one.
bool WithStrayBytesEscaped(const QByteArray& text, QByteArray& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string_view s(text.constData(), static_cast<std::size_t>(text.size()));
    out.clear();
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            // Outside a string, or where an escape should follow, no reader takes it.
            if (!inString || escaped) return false;
            out += "\\udc";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
            continue;
        }
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            } else if (c < 0x20) {
                return false;
            }
        } else if (c == '"') {
            inString = true;
        }
        out.append(s.data() + i, static_cast<qsizetype>(n));
        i += n;
    }
    return true;
}

// The most a settings file holds: two folders and two numbers take a few hundred
// bytes, so anything larger was not written by us.
constexpr qint64 kMaxSettingsFile = 1 << 20;

// The file's bytes when it is a regular file of at most kMaxSettingsFile. It is opened
// without waiting, so a FIFO or a device in its place cannot hold the window back, and
// it is judged by what was opened, not by its name. Anything else reads as no settings.
bool ReadSettingsFile(const QString& path, QByteArray& out) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSettingsFile;
    if (ok) {
        // One byte more than allowed tells a file that grew since the fstat.
        out.resize(kMaxSettingsFile + 1);
        qint64 got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, static_cast<size_t>(out.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += n;
        }
        ok = ok && got <= kMaxSettingsFile;
        out.resize(ok ? got : 0);
    }
    ::close(fd);
    return ok;
}

class JsonKey final : public ISettingsKey {
  public:
    JsonKey(QString folder, QString path, QJsonObject members)
        : folder_(std::move(folder)), path_(std::move(path)), members_(std::move(members)) {}

    SettingValue Read(std::string_view name) const override {
        SettingValue v;
        const QJsonValue value = members_.value(ValueName(name));
        if (value.isUndefined()) return v;
        const QCborValue typed = QCborValue::fromJsonValue(value);
        if (value.isString()) {
            v.Type = SettingType::String;
            v.Text = NameFromJson(value.toString());
        } else if (typed.isInteger() &&
                   typed.toInteger() >= std::numeric_limits<std::int32_t>::min() &&
                   typed.toInteger() <= std::numeric_limits<std::uint32_t>::max()) {
            // The 32 bits of a DWORD, taken as signed like the registry's reader does.
            v.Type = SettingType::DWord;
            v.Number = static_cast<std::int32_t>(static_cast<std::uint32_t>(typed.toInteger()));
        } else {
            v.Type = SettingType::Other;
        }
        return v;
    }

    FileResult WriteString(std::string_view name, NStringView text) override {
        members_.insert(ValueName(name), NameToJson(text));
        return {};
    }

    FileResult WriteDWord(std::string_view name, std::int32_t value) override {
        members_.insert(ValueName(name), qint64{value});
        return {};
    }

    // QSaveFile writes a temporary file beside the old one, syncs it and renames it over
    // the old one: a crash leaves either the old settings or the new ones, never a torn
    // file.
    FileResult Flush() override {
        if (!QDir().mkpath(folder_)) return FailureOf(Native(folder_), errno ? errno : EACCES);
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly)) return Failed(file);
        // The folders in it are the user's business only.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray text = FileText(members_);
        if (file.write(text) != text.size() || !file.commit()) return Failed(file);
        SyncFolder(folder_);
        return {};
    }

  private:
    static NString Native(const QString& path) { return QFile::encodeName(path).toStdString(); }
    // The settings file that could not be written, in Qt's words for why.
    FileResult Failed(const QSaveFile& file) const {
        return FileFailure{Native(path_), file.errorString().toStdString()};
    }

    QString folder_;
    QString path_;
    QJsonObject members_;
};

}  // namespace

OpenedKey JsonSettingsBackend::OpenKey(std::string_view keyName, bool create) {
    if (!ValidKeyName(keyName)) return {nullptr, FailureOf(std::string(keyName), EINVAL)};
    QString folder = ConfigDir() + u"/Kestrune"_s;
    QString path = folder + u'/' +
                   QString::fromUtf8(keyName.data(), static_cast<qsizetype>(keyName.size())) +
                   u".json"_s;
    QJsonDocument document;
    QByteArray raw, text;
    if (ReadSettingsFile(path, raw) && WithStrayBytesEscaped(raw, text))
        document = QJsonDocument::fromJson(text);
    if (!document.isObject() && !create) return {};
    return {std::make_unique<JsonKey>(std::move(folder), std::move(path), document.object()), {}};
}

}  // namespace kes
