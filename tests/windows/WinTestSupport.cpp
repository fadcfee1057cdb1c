/*
 * Maps the first free letter from Z down to L to the target folder, or else takes the drive named
 * in the environment; the destructor undoes only a mapping made here.
 */
#include "WinTestSupport.h"

#include <cstdlib>

namespace kes::test {

SpareDrive::SpareDrive(const NString& target) {
    for (wchar_t c = L'Z'; c >= L'L'; --c) {
        const NString d{c, L':'};
        if (GetDriveTypeW((d + L"\\").c_str()) != DRIVE_NO_ROOT_DIR) continue;
        if (DefineDosDeviceW(0, d.c_str(), target.c_str()) &&
            GetFileAttributesW((d + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES) {
            drive_ = d;
            defined_ = true;
            return;
        }
        // Defined but not reachable (Wine): the runner's drive is the way there.
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, d.c_str(), nullptr);
        // One mapping that cannot be reached ends the search; lower letters are not tried.
        break;
    }
    if (const char* env = std::getenv("KESTRUNE_TEST_DRIVE"); env && *env) drive_ = FromUtf8(env);
}

SpareDrive::~SpareDrive() {
    if (defined_) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
}

}  // namespace kes::test
