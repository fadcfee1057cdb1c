// The settings backend on Windows: the registry key Software\Kestrune\<key name> under
// HKEY_CURRENT_USER, text as REG_SZ and sizes as REG_DWORD.
#include <windows.h>

#include <cstring>
#include <vector>

#include "SettingsStore.h"

namespace kes {

namespace {

NString ValueName(std::string_view name) {
    return FromUtf8(name);
}

class RegistryKey final : public ISettingsKey {
  public:
    RegistryKey(HKEY key, NString path) : key_(key), path_(std::move(path)) {}
    ~RegistryKey() override { RegCloseKey(key_); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    SettingValue Read(std::string_view name) const override {
        SettingValue v;
        const NString wname = ValueName(name);
        std::vector<BYTE> data;
        DWORD type = REG_NONE;
        LONG r;
        // The value may grow between asking its size and reading it.
        do {
            DWORD size = 0;
            r = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size);
            if (r != ERROR_SUCCESS) break;
            data.resize(size);
            r = RegQueryValueExW(key_, wname.c_str(), nullptr, &type, data.data(), &size);
            if (r == ERROR_SUCCESS) data.resize(size);
        } while (r == ERROR_MORE_DATA);
        // A value that cannot be read is taken as absent: no text, and no size.
        if (r != ERROR_SUCCESS) return v;

        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // Taken literally: an environment reference in REG_EXPAND_SZ stays as it is.
            // The text ends at its terminating zero, or with the data when that is missing.
            v.Type = SettingType::String;
            const std::size_t chars = data.size() / sizeof(wchar_t);
            v.Text.resize(chars);
            if (chars) std::memcpy(v.Text.data(), data.data(), chars * sizeof(wchar_t));
            if (const std::size_t end = v.Text.find(L'\0'); end != NString::npos)
                v.Text.resize(end);
        } else if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
            v.Type = SettingType::DWord;
            DWORD d;
            std::memcpy(&d, data.data(), sizeof d);
            v.Number = static_cast<std::int32_t>(d);
        } else {
            v.Type = SettingType::Other;
        }
        return v;
    }

    FileResult WriteString(std::string_view name, NStringView text) override {
        NString z(text);  // written with its terminating zero
        const auto bytes = static_cast<DWORD>((z.size() + 1) * sizeof(wchar_t));
        return Written(name, RegSetValueExW(key_, ValueName(name).c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(z.c_str()), bytes));
    }

    FileResult WriteDWord(std::string_view name, std::int32_t value) override {
        const auto d = static_cast<DWORD>(value);
        return Written(name, RegSetValueExW(key_, ValueName(name).c_str(), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&d), sizeof d));
    }

    // A value the registry accepted is kept; the system writes the hive itself.
    FileResult Flush() override { return {}; }

  private:
    // The registry's answer to a write of the value name, as a result naming the value.
    FileResult Written(std::string_view name, LONG answer) const {
        if (answer == ERROR_SUCCESS) return {};
        return FailureOf(path_ + L"\\" + ValueName(name), static_cast<SystemErrorCode>(answer));
    }

    HKEY key_;
    NString path_;  // below HKEY_CURRENT_USER
};

class RegistryBackend final : public ISettingsBackend {
  public:
    OpenedKey OpenKey(std::string_view keyName, bool create) override {
        if (keyName.empty())
            return {nullptr, FailureOf(L"Software\\Kestrune\\", ERROR_INVALID_NAME)};
        const NString path = L"Software\\Kestrune\\" + FromUtf8(keyName);
        HKEY key = nullptr;
        // Opened for reading and writing in both cases, as the settings accessor does: a
        // key that may not be written is not read either.
        const REGSAM access = KEY_READ | KEY_WRITE;
        const LONG r =
            create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr)
                   : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, access, &key);
        if (r == ERROR_FILE_NOT_FOUND && !create) return {};
        if (r != ERROR_SUCCESS) return {nullptr, FailureOf(path, static_cast<SystemErrorCode>(r))};
        return {std::make_unique<RegistryKey>(key, path), {}};
    }
};

}  // namespace

ISettingsBackend& RegistrySettingsBackend() {
    static RegistryBackend backend;
    return backend;
}

}  // namespace kes
