// A file system of its own on a loop-mounted image file, for the power-cut and
// stalled-disk tests: made with mkfs, mounted, shut down as by a power cut, remounted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "NativeString.h"

namespace kes::test {

// Runs a system program (found in the usual sbin and bin folders) and waits for it;
// its output is kept for the error text. Gives its exit code, or -1 when not found.
int RunProgram(const std::string& name, const std::vector<std::string>& args,
               std::string* output = nullptr);

class LoopImage {
  public:
    // type: "xfs" or "ext4"; options: the mount options. The image file lies in folder,
    // or in imageFolder when one is given (a file system of its own can stall it).
    LoopImage(const NString& folder, const std::string& type, const std::string& options,
              std::uint64_t size = std::uint64_t{320} << 20, const NString& imageFolder = {});
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    // Empty when the file system is mounted; otherwise why it could not be had.
    const std::string& Error() const { return error_; }
    const NString& MountPoint() const { return point_; }

    // Stops the file system at once, as a power cut does: what is not yet in its log
    // (its journal) is lost. Gives false with errno when the ioctl failed.
    bool ShutDownWithoutLogFlush();
    // Unmounts and mounts again: the log is replayed as after a reboot.
    bool Remount();
    // Freezes and thaws the file system: a loop device whose image lies on it stalls
    // on every write until the thaw, as a disk that stops answering.
    bool Freeze();
    bool Thaw();

  private:
    bool Mount();
    NString image_, point_;
    std::string type_, options_, device_, error_;
    bool mounted_ = false, frozen_ = false;
};

}  // namespace kes::test
