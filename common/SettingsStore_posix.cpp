// The settings backend where there is no registry: one JSON file per key,
// <config dir>/Kestrune/<key name>.json, replaced whole and atomically on every flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

#include "FileSystem.h"
#include "SettingsJson.h"
#include "SettingsStore.h"

namespace kes {

namespace {

// $XDG_CONFIG_HOME when it is an absolute path (as the XDG rules ask), else ~/.config.
std::string ConfigDir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    return FallbackFolder() + "/.config";
}

bool ValidKeyName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the folder and the folders above it; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos && cut > 0 && !MakeFolders(path.substr(0, cut))) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Temporary file in the same folder, fsync, rename over the old file, fsync the folder:
// a crash leaves either the old settings or the new ones, never a torn file.
bool ReplaceFile(const std::string& folder, const std::string& path, const std::string& data) {
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

class JsonKey final : public ISettingsKey {
public:
    JsonKey(std::string folder, std::string path, std::vector<json::Member> members)
        : folder_(std::move(folder)), path_(std::move(path)), members_(std::move(members)) {}

    SettingValue Read(std::string_view name) const override {
        SettingValue v;
        for (const json::Member& m : members_) {
            if (m.Name != name) continue;
            if (m.Type == json::Kind::String) {
                v.Type = SettingType::String;
                v.Text = m.Text;
            } else if (m.Type == json::Kind::Integer && m.Int >= std::numeric_limits<std::int32_t>::min() &&
                       m.Int <= std::numeric_limits<std::uint32_t>::max()) {
                // The 32 bits of a DWORD, taken as signed like the registry's reader does.
                v.Type = SettingType::DWord;
                v.Number = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.Int));
            } else {
                v.Type = SettingType::Other;
            }
        }
        return v;
    }

    bool WriteString(std::string_view name, NStringView text) override {
        json::SetString(members_, name, text);
        return true;
    }

    bool WriteDWord(std::string_view name, std::int32_t value) override {
        json::SetInteger(members_, name, value);
        return true;
    }

    bool Flush() override {
        return MakeFolders(folder_) && ReplaceFile(folder_, path_, json::WriteObject(members_));
    }

private:
    std::string folder_;
    std::string path_;
    std::vector<json::Member> members_;
};

class JsonBackend final : public ISettingsBackend {
public:
    std::unique_ptr<ISettingsKey> OpenKey(std::string_view keyName, bool create) override {
        if (!ValidKeyName(keyName)) return nullptr;
        std::string folder = ConfigDir() + "/Kestrune";
        std::string path = folder + "/" + std::string(keyName) + ".json";
        std::string text;
        std::vector<json::Member> members;
        // A file that does not parse, or holds no object, is no key; writing replaces it.
        const bool exists = ReadWholeFile(path, text) && json::ParseObject(text, members);
        if (!exists && !create) return nullptr;
        return std::make_unique<JsonKey>(std::move(folder), std::move(path), std::move(members));
    }
};

}  // namespace

ISettingsBackend& PlatformSettingsBackend() {
    static JsonBackend backend;
    return backend;
}

}  // namespace kes
