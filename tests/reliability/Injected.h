// What the reliability tests share: running a step as another user, a small file
// system of its own, a child program, and a look for temporary files left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "NativeString.h"
#include "SafeCopy.h"

namespace kes::test {

inline constexpr uid_t kNobody = 65534;
inline constexpr gid_t kNoGroup = 65534;

bool IsRoot();

// Runs fn in a forked child that has dropped to the nobody user for good, and gives
// back what it returned (as InChild does). "!drop" when the drop itself failed.
std::string AsNobody(const std::function<std::string()>& fn);

// A result as one line: "ok", or the failure's path and reason.
std::string Describe(const FileResult& r);
std::string Describe(const NString& path, const std::string& reason);

// A tmpfs of the given size mounted on a new folder, unmounted when the object goes.
class SmallFileSystem {
  public:
    SmallFileSystem(const NString& mountPoint, const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }

  private:
    NString point_;
    bool mounted_ = false;
    std::string error_;
};

// Starts a program with its output thrown away; gives its process id.
pid_t Spawn(const std::vector<std::string>& argv);
// Waits for it; gives the exit code, or 128 + the signal that ended it.
int Wait(pid_t pid);

// Temporary files of ours anywhere below root.
std::vector<NString> TempFilesBelow(const NString& root);

}  // namespace kes::test
