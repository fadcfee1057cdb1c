// The settings store: reads and writes the settings record under a named key, over a
// small backend of typed values that the caller passes in (the registry on Windows, a
// JSON file that the window keeps elsewhere).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "NativeString.h"
#include "StoredSettings.h"
#include "SystemError.h"

namespace kes {

// The type a stored value was found with. String stands for REG_SZ (and REG_EXPAND_SZ,
// read literally), DWord for REG_DWORD; Other is any type the store does not read.
enum class SettingType : std::uint8_t { Missing, String, DWord, Other };

struct SettingValue {
    SettingType Type = SettingType::Missing;
    NString Text;             // when String
    std::int32_t Number = 0;  // when DWord, the 32 bits taken as signed
};

// One open key. Value names are ASCII. A backend may keep writes until Flush, as long
// as nothing is lost when Flush succeeds and nothing half-written is left when it fails.
class ISettingsKey {
  public:
    virtual ~ISettingsKey() = default;
    virtual SettingValue Read(std::string_view name) const = 0;
    // Each write replaces a value of that name whatever its earlier type. The failure
    // names the key and the system's reason when the value could not be written.
    virtual FileResult WriteString(std::string_view name, NStringView text) = 0;
    virtual FileResult WriteDWord(std::string_view name, std::int32_t value) = 0;
    // Makes the writes lasting, or says why they could not be stored.
    virtual FileResult Flush() = 0;
};

// A key as opened: Key is null when the key does not exist (opened without create,
// Failure empty) or could not be opened or made (Failure says where and why).
struct OpenedKey {
    std::unique_ptr<ISettingsKey> Key;
    std::optional<FileFailure> Failure;
};

// Where keys live.
class ISettingsBackend {
  public:
    virtual ~ISettingsBackend() = default;
    // Opens the key; with create, makes it (and what lies above it) when missing.
    virtual OpenedKey OpenKey(std::string_view keyName, bool create) = 0;
};

#ifdef _WIN32
// The registry: the key of a name is Software\Kestrune\<name> under HKEY_CURRENT_USER.
ISettingsBackend& RegistrySettingsBackend();
#endif

// Reads CopyFrom, CopyTo, Height and Width into the record, in this order, each as soon
// as it is read. True only when the key was opened and all four were read. A missing
// key leaves the record untouched; a missing or mistyped size, or a folder of another
// type than text, sets both folders to FallbackFolder() and stops reading.
bool ReadStoredSettings(std::string_view keyName, StoredSettings& settings,
                        ISettingsBackend& backend);

// Writes the four values, in the same order. A failure when the settings were not
// stored: the key could not be opened or made, or a value (or the flush) failed, in
// which case the values after it are not written.
[[nodiscard]] FileResult WriteStoredSettings(std::string_view keyName,
                                             const StoredSettings& settings,
                                             ISettingsBackend& backend);

}  // namespace kes
