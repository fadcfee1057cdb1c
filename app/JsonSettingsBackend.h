// The settings store where there is no registry (POSIX): one JSON file per key,
// <config dir>/Kestrune/<key name>.json, replaced whole and atomically on every flush.
#pragma once

#include <memory>
#include <string_view>

#include "SettingsStore.h"

namespace kes {

class JsonSettingsBackend final : public ISettingsBackend {
  public:
    // A file that does not parse or holds no object, and anything but a regular file of
    // at most 1 MiB, is no key; writing replaces it.
    OpenedKey OpenKey(std::string_view keyName, bool create) override;
};

}  // namespace kes
