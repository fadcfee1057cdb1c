// The settings store of this platform, which the window passes to the core's store:
// the registry on Windows, JSON files in the config folder elsewhere.
#pragma once

#include "SettingsStore.h"

namespace kes {

ISettingsBackend& PlatformSettings();

}  // namespace kes
