#include "SettingsStore.h"

#include "FileSystem.h"

namespace kes {

namespace {

constexpr std::string_view kCopyFrom = "CopyFrom";
constexpr std::string_view kCopyTo = "CopyTo";
constexpr std::string_view kHeight = "Height";
constexpr std::string_view kWidth = "Width";

// A folder value: a missing one is empty text and no error.
bool ReadFolder(const ISettingsKey& key, std::string_view name, NString& out) {
    SettingValue v = key.Read(name);
    if (v.Type == SettingType::Missing) {
        out.clear();
        return true;
    }
    if (v.Type != SettingType::String) return false;
    out = std::move(v.Text);
    return true;
}

bool ReadSize(const ISettingsKey& key, std::string_view name, std::int32_t& out) {
    const SettingValue v = key.Read(name);
    if (v.Type != SettingType::DWord) return false;
    out = v.Number;
    return true;
}

}  // namespace

bool ReadStoredSettings(std::string_view keyName, StoredSettings& settings,
                        ISettingsBackend& backend) {
    const std::unique_ptr<ISettingsKey> key = backend.OpenKey(keyName, false).Key;
    if (!key) return false;
    if (ReadFolder(*key, kCopyFrom, settings.Source) &&
        ReadFolder(*key, kCopyTo, settings.Destination) &&
        ReadSize(*key, kHeight, settings.Height) && ReadSize(*key, kWidth, settings.Width))
        return true;
    // Folders already read are overwritten too; a height already read stays.
    settings.Source = FallbackFolder();
    settings.Destination = settings.Source;
    return false;
}

FileResult WriteStoredSettings(std::string_view keyName, const StoredSettings& settings,
                               ISettingsBackend& backend) {
    OpenedKey opened = backend.OpenKey(keyName, true);
    // Every backend says why a key could not be made; the fallback keeps a failure from
    // ever reading as success.
    if (!opened.Key)
        return opened.Failure ? *opened.Failure : FileFailure{FromUtf8(keyName), "not stored"};
    ISettingsKey& key = *opened.Key;
    if (FileResult f = key.WriteString(kCopyFrom, settings.Source); !f) return f;
    if (FileResult f = key.WriteString(kCopyTo, settings.Destination); !f) return f;
    if (FileResult f = key.WriteDWord(kHeight, settings.Height); !f) return f;
    if (FileResult f = key.WriteDWord(kWidth, settings.Width); !f) return f;
    return key.Flush();
}

}  // namespace kes
