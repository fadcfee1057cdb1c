// A file system of its own on a loop-mounted image file, for the power-cut and
// slow-disk tests: made with mkfs, mounted, shut down as by a power cut, remounted.
// Optionally through a device-mapper device that can be suspended (a disk that stalls).
#pragma once

#include <sys/types.h>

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
    // type: "xfs" or "ext4"; options: the mount options.
    LoopImage(const NString& folder, const std::string& type, const std::string& options,
              bool stallable = false);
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
    // Stall and release the device under the file system (stallable images only): I/O
    // sent meanwhile waits.
    bool Stall();
    bool Release();

  private:
    bool Mount();
    NString image_, point_;
    std::string type_, options_, device_, mapped_, error_;
    bool mounted_ = false, stalled_ = false;
};

}  // namespace kes::test
