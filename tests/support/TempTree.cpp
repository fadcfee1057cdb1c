/*
 * Gives each test a folder of its own under the system's temporary folder and deletes it with
 * everything in it when the object goes. The members turn a relative path into a native one below
 * that root and pass it to the free functions, which also serve paths outside the tree. Failures
 * to write or to set a time throw, so a test does not go on with a wrong setup.
 */
#include "TempTree.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "FileSystem.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kes::test {

namespace {

NString Nativize(const std::string& rel) {
    NString out = FromUtf8(rel);
    for (auto& c : out)
        if (c == KES_N('/')) c = kSep;
    return out;
}

}  // namespace

TempTree::TempTree() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        fs::path p = base / ("kestrune-test-" + std::to_string(gen()));
        std::error_code ec;
        // False when the name is already taken, and the next random number is tried. Only a folder
        // created by this call becomes root_, so the destructor never removes one that was there
        // before.
        if (fs::create_directory(p, ec)) {
            root_ = p.native();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempTree::~TempTree() {
    std::error_code ec;
#ifndef _WIN32
    // Tests may leave folders without permissions; give them back so they can be removed.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Done before the iterator advances, since advancing is what opens the folder. Links are
        // left out because chmod follows them and would change a folder outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
#endif
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, ec);
}

NString TempTree::Path(const std::string& rel) const {
    if (rel.empty()) return root_;
    return JoinPath(root_, Nativize(rel));
}

void TempTree::File(const std::string& rel, const std::string& content, std::int64_t mtime) {
    NString p = Path(rel);
    fs::create_directories(fs::path(p).parent_path());
    WriteFileAt(p, content, mtime);
}

void TempTree::Dir(const std::string& rel) {
    fs::create_directories(fs::path(Path(rel)));
}

void TempTree::SetMtime(const std::string& rel, std::int64_t mtime, std::int32_t nsec) {
    SetMtimeAt(Path(rel), mtime, nsec);
}

std::string TempTree::Read(const std::string& rel) const {
    return ReadFileAt(Path(rel));
}

bool TempTree::Exists(const std::string& rel) const {
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still exists.
    return fs::exists(fs::symlink_status(fs::path(Path(rel)), ec));
}

void WriteFileAt(const NString& path, const std::string& content, std::int64_t mtime) {
    {
        // The inner block closes the stream, and so writes out its buffer, before the time is set;
        // a later write would replace the wanted time with the current one.
        std::ofstream f(fs::path(path), std::ios::binary | std::ios::trunc);
        if (!f) throw std::runtime_error("cannot write test file");
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    SetMtimeAt(path, mtime);
}

std::string ReadFileAt(const NString& path) {
    std::ifstream f(fs::path(path), std::ios::binary);
    // A file that cannot be opened reads the same as an empty one; Exists tells a missing file
    // apart.
    if (!f) return {};
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void SetMtimeAt(const NString& path, std::int64_t mtime, std::int32_t nsec) {
#ifdef _WIN32
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so folders can be given a
    // time too.
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open for time");
    // FILETIME counts 100 ns steps from 1601, and 11644473600 is the seconds from there to 1970.
    // For kOld, 1600000000 s becomes 132444736000000000; an nsec of 250 adds 2.
    ULONGLONG t = (static_cast<ULONGLONG>(mtime) + 11644473600ULL) * 10000000ULL + nsec / 100;
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    BOOL ok = SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot set time");
#else
    // The first entry is the access time, the second the last-write time; both get the same value.
    // With AT_SYMLINK_NOFOLLOW a link's own times change, not its target's.
    struct timespec ts[2] = {{static_cast<time_t>(mtime), nsec},
                             {static_cast<time_t>(mtime), nsec}};
    if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set time");
#endif
}

bool ListedBefore(const NString& folder, NStringView a, NStringView b) {
    bool first = false, found = false;
    // The callback still sees the entries after a match, so found makes the first of the two names
    // decide. If neither is listed the answer is false, the same as when b comes first.
    Folder::Open(folder, FolderUse::List).ForEach([&](const DirEntry& e) {
        if (found || (e.Name != a && e.Name != b)) return;
        found = true;
        first = e.Name == a;
    });
    return first;
}

}  // namespace kes::test
