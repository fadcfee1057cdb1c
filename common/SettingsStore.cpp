/*
 * Loads and saves two folder texts and two numbers as values of one key in the backend the caller
 * supplies. Both directions chain their steps with &&, so the first failure ends the work. After a
 * failed read, dt is untouched if the key could not be opened; otherwise both folders hold the
 * fallback.
 */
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

// Unlike a folder, a missing number counts as a failure; out then keeps its value.
bool ReadSize(const ISettingsKey& key, std::string_view name, std::int32_t& out) {
    const SettingValue v = key.Read(name);
    if (v.Type != SettingType::DWord) return false;
    out = v.Number;
    return true;
}

}  // namespace

bool RegReadCopyFileDt(std::string_view keyName, StoredSettings& dt, ISettingsBackend& backend) {
    const std::unique_ptr<ISettingsKey> key = backend.OpenKey(keyName, false);
    if (!key) return false;
    // A missing Height therefore discards both folders, even when they were read successfully.
    if (ReadFolder(*key, kCopyFrom, dt.Source) && ReadFolder(*key, kCopyTo, dt.Destination) &&
        ReadSize(*key, kHeight, dt.Height) && ReadSize(*key, kWidth, dt.Width))
        return true;
    // Folders already read are overwritten too; a height already read stays.
    dt.Source = FallbackFolder();
    dt.Destination = dt.Source;
    return false;
}

bool RegWriteCopyFileDt(std::string_view keyName, const StoredSettings& dt,
                        ISettingsBackend& backend) {
    const std::unique_ptr<ISettingsKey> key = backend.OpenKey(keyName, true);
    if (!key) return false;
    // Flush runs only once all four writes have succeeded; values written before a failed one are
    // not taken back here.
    return key->WriteString(kCopyFrom, dt.Source) && key->WriteString(kCopyTo, dt.Destination) &&
           key->WriteDWord(kHeight, dt.Height) && key->WriteDWord(kWidth, dt.Width) &&
           key->Flush();
}

}  // namespace kes
