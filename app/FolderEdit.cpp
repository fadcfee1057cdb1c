/*
 * Turns a dragged URL list into one native folder path and reports it by signal when dropped. The
 * drag handlers all rely on DroppedFolder, which picks out the single URL, decodes it to bytes,
 * checks how the path is written and last asks the file system. A drop leaves the box's text alone
 * and only emits FolderDropped.
 */
#include "FolderEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>

#include "FileSystem.h"

namespace kes {

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

// The URL's path, percent-decoded to bytes; empty when the URL is no local file URL.
QByteArray LocalPathBytes(const QByteArray& url) {
    if (!url.left(5).toLower().startsWith("file:")) return {};
    QByteArray rest = url.mid(5);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        if (slash < 0) return {};
        const QByteArray host = rest.mid(2, slash - 2).toLower();
        if (!host.isEmpty() && host != "localhost" &&
            host != QSysInfo::machineHostName().toLower().toUtf8())
            return {};
        rest = rest.mid(slash);
    }
    // Checked before decoding: a bare ? or # starts a query or fragment, while one in a name
    // arrives as %3F or %23.
    if (!rest.startsWith('/') || rest.contains('?') || rest.contains('#')) return {};
    const QByteArray bytes = QByteArray::fromPercentEncoding(rest);
    return bytes.contains('\0') ? QByteArray() : bytes;
}

// One way of writing each folder: no ".", "..", or empty parts between separators.
bool PlainParts(NStringView path, std::size_t from) {
    // The loop would miss a trailing separator: for "/a/" with from 1, start moves from 1 to 3 and
    // the loop ends. The root "/" itself passes.
    if (path.size() > from && path.back() == kSep) return false;
    std::size_t start = from;
    while (start < path.size()) {
        std::size_t end = path.find(kSep, start);
        if (end == NStringView::npos) end = path.size();
        const NStringView part = path.substr(start, end - start);
        if (part.empty() || part == KES_N(".") || part == KES_N("..")) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<NString> DroppedFolder(const QMimeData& mime) {
    QList<QByteArray> urls;
    for (const QByteArray& line : mime.data(kUriList).split('\n')) {
        // Lines end in CRLF, so trimming drops the "\r" left by the split; lines starting with #
        // are comments.
        const QByteArray url = line.trimmed();
        if (!url.isEmpty() && !url.startsWith('#')) urls.push_back(url);
    }
    if (urls.size() != 1) return std::nullopt;
    QByteArray bytes = LocalPathBytes(urls.front());
    if (bytes.isEmpty()) return std::nullopt;
    // Only one slash is dropped: "/a//" still ends in one and is refused below, and "/" stays
    // whole.
    if (bytes.size() > 1 && bytes.endsWith('/')) bytes.chop(1);  // a folder's trailing slash
#ifdef _WIN32
    // file:///C:/dir is C:\dir; the names are UTF-8 in the URL.
    if (bytes.size() < 3 || bytes[0] != '/' || bytes[2] != ':') return std::nullopt;
    NString folder = QString::fromUtf8(bytes.mid(1)).toStdWString();
    for (NChar& c : folder)
        if (c == L'/') c = kSep;
    if (folder.size() == 3 && folder.back() == kSep) folder.pop_back();  // a drive root is "C:"
    if (!PlainParts(folder, 3)) return std::nullopt;
#else
    NString folder(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!PlainParts(folder, 1)) return std::nullopt;
#endif
    if (StatPath(folder).Kind != FileKind::Folder) return std::nullopt;
    return folder;
}

FolderEdit::FolderEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAcceptDrops(true);
}

bool FolderEdit::Takes(const QMimeData* mime) const {
    // An unset or destroyed gate refuses every drag. DroppedFolder comes last because it queries
    // the file system, and this runs on each drag move.
    return mime && gate_ && gate_->isEnabled() && isEnabled() && mime->hasFormat(kUriList) &&
           DroppedFolder(*mime).has_value();
}

void FolderEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (Takes(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (Takes(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void FolderEdit::dropEvent(QDropEvent* event) {
    // Looked at again: the folder may have gone, or a search begun, since the drag entered.
    const std::optional<NString> folder = gate_ && gate_->isEnabled() && event->mimeData()
                                              ? DroppedFolder(*event->mimeData())
                                              : std::nullopt;
    if (!folder) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit FolderDropped(*folder);
}

}  // namespace kes
