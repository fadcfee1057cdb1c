// The file systems people copy their backups to, real and mounted for one test: FAT32,
// exFAT and NTFS images through their FUSE drivers, a share through sshfs to an sshd of
// the test's own on 127.0.0.1, and a FUSE mount that refuses every lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "NativeString.h"

namespace kes::test {

enum class VolumeKind { Fat32, Exfat, Ntfs, Share, NoLocks };

// The name a test is listed under: "Fat32", "Exfat", ...
std::string VolumeName(VolumeKind kind);

class SmallFileSystem;
class SlowMount;

class RealVolume {
  public:
    // Made and mounted in folder (a new, empty folder of the caller's); about size bytes
    // free on it, so that a test can fill it.
    RealVolume(VolumeKind kind, const NString& folder);
    ~RealVolume();
    RealVolume(const RealVolume&) = delete;
    RealVolume& operator=(const RealVolume&) = delete;

    // Set when this machine cannot mount a FUSE file system at all (no /dev/fuse): the
    // test skips. Anything else that goes wrong is an Error, and the test fails.
    const std::string& CannotHere() const { return cannotHere_; }
    // Empty once the volume is mounted and the nobody user can make folders in Root().
    const std::string& Error() const { return error_; }
    const NString& Root() const { return point_; }
    VolumeKind Kind() const { return kind_; }

    // What the volume was seen to do, asked of it once it was mounted.
    bool FoldsCase() const { return foldsCase_; }
    bool KeepsModes() const { return keepsModes_; }
    // The step in which the volume keeps last-write times, in nanoseconds.
    std::int64_t TimeStepNs() const;

  private:
    void MountImage();
    void StartShare();
    void MountWithoutLocks();
    bool WaitForMount();
    void LookAtIt();

    VolumeKind kind_;
    NString folder_, point_, image_;
    std::string device_, cannotHere_, error_;
    pid_t sshd_ = -1, sshfs_ = -1;
    std::unique_ptr<SmallFileSystem> backing_;
    std::unique_ptr<SlowMount> slow_;
    bool mounted_ = false, foldsCase_ = false, keepsModes_ = false;
};

// Fills the file system below folder until it has no byte left, with one file of zeros
// (named filler), then gives back leave bytes of it; gives false when even the first
// write failed, or the giving back did.
bool FillUp(const NString& folder, std::uint64_t leave = 0);

}  // namespace kes::test
