#include "PlatformSettings.h"

#ifndef _WIN32
#include "JsonSettingsBackend.h"
#endif

namespace kes {

ISettingsBackend& PlatformSettings() {
#ifdef _WIN32
    return RegistrySettingsBackend();
#else
    // Holds nothing: every key opened reads its file afresh.
    static JsonSettingsBackend backend;
    return backend;
#endif
}

}  // namespace kes
