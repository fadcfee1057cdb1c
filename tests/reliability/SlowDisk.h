// A slow disk for the tests: bench/slowfs (a pass-through FUSE file system that answers
// every metadata request after a fixed delay) mounted over a folder of a temporary tree.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "NativeString.h"

namespace kes::test {

// Empty when /dev/fuse can be used here; otherwise why not (tests skip on it).
std::string FuseUnusableReason();

// Whether the mount keeps flock locks or answers every flock with ENOLCK, as a share
// without a lock manager does.
enum class MountLocks { Kept, Refused };
// Whether the mount sets modes or answers every chmod with EPERM, as FAT does.
enum class MountModes { Kept, Refused };
// Whether the mount finds names only as written, or by their caseless canonical form as a
// share served from a Mac or Windows disk does (each name kept as first written).
enum class MountNames { AsWritten, Folded };

// slowfs passing mountPoint through to backing, unmounted when the object goes.
class SlowMount {
  public:
    SlowMount(const NString& backing, const NString& mountPoint, double delayMs,
              MountLocks locks = MountLocks::Kept, MountModes modes = MountModes::Kept,
              MountNames names = MountNames::AsWritten);
    ~SlowMount();
    SlowMount(const SlowMount&) = delete;
    SlowMount& operator=(const SlowMount&) = delete;
    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    // The slowfs process: stopped with SIGSTOP, every request to the mount waits.
    pid_t Pid() const { return pid_; }

  private:
    NString point_;
    pid_t pid_ = -1;
    bool mounted_ = false;
    std::string error_;
};

// Runs slowfs's own check on a mount: every stat through it takes at least the delay.
// Gives the program's exit code.
int SlowFsSelfCheck(const NString& mountPoint, double delayMs);

}  // namespace kes::test
