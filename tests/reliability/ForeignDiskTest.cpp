// The copy onto the disks people back up to: FAT32 through fusefat on a mkfs.vfat image
// (modes it cannot hold, files too large for it) and a share that refuses locks
// (bench/slowfs answering ENOLCK to flock), each run through kestrune-cli.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "ChildProgram.h"
#include "FileSystem.h"
#include "Injected.h"
#include "LoopImage.h"
#include "SafeCopy.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::int64_t T0 = 1'700'000'001;  // an odd second

// A FAT32 image made by mkfs.vfat and mounted read-write by fusefat, Debian's FUSE
// FAT driver (no kernel module needed); unmounted when the object goes.
class FatImage {
  public:
    explicit FatImage(const NString& folder) : point_(JoinPath(folder, "fat")) {
        const NString image = JoinPath(folder, "fat.img");
        std::string out;
        const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, 64 << 20) != 0) {
            error_ = "cannot make the image";
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        if (RunProgram("mkfs.vfat", {"-F", "32", image}, &out) != 0) {
            error_ = "mkfs.vfat (dosfstools) is missing or failed: " + out;
            return;
        }
        ::mkdir(point_.c_str(), 0755);
        if (RunProgram("fusefat", {"-o", "rw+", image, point_}, &out) != 0) {
            error_ = "fusefat is missing or failed: " + out;
            return;
        }
        mounted_ = true;
    }
    ~FatImage() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;
    const std::string& Error() const { return error_; }
    const NString& Point() const { return point_; }

  private:
    NString point_;
    bool mounted_ = false;
    std::string error_;
};

struct FatDisk : ::testing::Test {
    TempTree t;
    std::unique_ptr<FatImage> fat;
    NString dst;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here: " << why;
        fat = std::make_unique<FatImage>(t.Root());
        ASSERT_EQ(fat->Error(), "");
        dst = JoinPath(fat->Point(), "backup");
        ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0) << std::strerror(errno);
    }
    void TearDown() override { fat.reset(); }
    ProgramResult Cli(const std::string& command) {
        if (command == "list") return RunProgram({KESTRUNE_CLI, command, t.Path("src"), dst});
        return RunProgram({KESTRUNE_CLI, command, "--no-progress", "--log", t.Path("run.log"),
                           t.Path("src"), dst});
    }
};

// fusefat gives a file the time of its rename, so on it the time is not checked here (the
// share below that refuses modes checks it); the next search must still find nothing.
TEST_F(FatDisk, ModesItCannotHoldFailNothingAndTheNextSearchListsNothing) {
    struct Case {
        const char* name;
        mode_t mode;
    };
    const Case cases[] = {{"private.txt", 0600},
                          {"shared.txt", 0644},
                          {"tool.sh", 0755},
                          {"readonly.txt", 0444},
                          {"mine/inside.txt", 0600}};
    for (const Case& c : cases) {
        t.File(std::string("src/") + c.name, c.name, T0);
        t.SetMtime(std::string("src/") + c.name, T0, 500'000'000);
        ASSERT_EQ(::chmod(t.Path(std::string("src/") + c.name).c_str(), c.mode), 0);
    }
    ASSERT_EQ(::chmod(t.Path("src/mine").c_str(), 0700), 0);

    const ProgramResult r = Cli("copy");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=5 failed=0\n");
    for (const Case& c : cases) EXPECT_EQ(ReadFileAt(JoinPath(dst, c.name)), c.name);
    EXPECT_TRUE(TempFilesBelow(fat->Point()).empty());
    // The next search finds nothing to copy.
    const ProgramResult again = Cli("list");
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_NE(again.Out.find("new=0 newer=0 "), std::string::npos) << again.Out;
}

TEST_F(FatDisk, AFileTooLargeForFat32FailsNamedLeavesNothingAndTheRunGoesOn) {
    t.File("src/a.txt", "a", T0);
    t.File("src/big.bin", "", T0);
    t.File("src/z.txt", "z", T0);
    // Sparse: 4 GiB and one byte cost nothing on the source side.
    ASSERT_EQ(::truncate(t.Path("src/big.bin").c_str(), (std::int64_t{4} << 30) + 1), 0);
    t.SetMtime("src/big.bin", T0);

    const ProgramResult r = Cli("copy");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "count=3 failed=1\n");
    EXPECT_EQ(r.Err.rfind(JoinPath(dst, "big.bin") + ": ", 0), 0u) << r.Err;
    EXPECT_EQ(ReadFileAt(JoinPath(dst, "a.txt")), "a");
    EXPECT_EQ(ReadFileAt(JoinPath(dst, "z.txt")), "z");
    EXPECT_EQ(StatPath(JoinPath(dst, "big.bin")).Kind, FileKind::None);
    EXPECT_TRUE(TempFilesBelow(fat->Point()).empty());
}

// A share that answers EPERM to every chmod, as the kernel's FAT driver answers a mode
// FAT cannot show: every copy and folder arrives, with its content and its time.
TEST(ModeRefusingShare, EveryCopyArrivesWithItsContentAndTime) {
    if (const std::string why = FuseUnusableReason(); !why.empty())
        GTEST_SKIP() << "no FUSE here: " << why;
    TempTree t;
    t.Dir("back/dst");
    SlowMount mount(t.Path("back"), t.Path("mnt"), 0, MountLocks::Kept, MountModes::Refused);
    ASSERT_TRUE(mount.Mounted()) << mount.Error();
    EXPECT_EQ(::chmod(t.Path("mnt/dst").c_str(), 0700), -1);
    EXPECT_EQ(errno, EPERM);

    const std::pair<const char*, mode_t> files[] = {{"private.txt", 0600},
                                                    {"shared.txt", 0644},
                                                    {"tool.sh", 0755},
                                                    {"readonly.txt", 0444},
                                                    {"mine/deeper/inside.txt", 0600}};
    for (const auto& [name, mode] : files) {
        t.File(std::string("src/") + name, name, T0);
        t.SetMtime(std::string("src/") + name, T0, 123'456'789);
        ASSERT_EQ(::chmod(t.Path(std::string("src/") + name).c_str(), mode), 0);
    }
    ASSERT_EQ(::chmod(t.Path("src/mine").c_str(), 0700), 0);
    const ProgramResult r = RunProgram({KESTRUNE_CLI, "copy", "--no-progress", "--log",
                                        t.Path("run.log"), t.Path("src"), t.Path("mnt/dst")});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=5 failed=0\n");
    EXPECT_EQ(r.Err, "");
    for (const auto& [name, mode] : files) {
        const NString copy = t.Path(std::string("back/dst/") + name);
        EXPECT_EQ(ReadFileAt(copy), name);
        const FileInfo info = StatPath(copy);
        EXPECT_EQ(info.MtimeSec, T0) << name;
        EXPECT_EQ(info.MtimeNsec, 123'456'789) << name;
    }
    EXPECT_TRUE(TempFilesBelow(t.Path("back")).empty());
}

struct LocklessShare : ::testing::Test {
    TempTree t;
    std::unique_ptr<SlowMount> mount;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here: " << why;
        t.Dir("back/dst");
        mount = std::make_unique<SlowMount>(t.Path("back"), t.Path("mnt"), 0, MountLocks::Refused);
        ASSERT_TRUE(mount->Mounted()) << mount->Error();
    }
    void TearDown() override { mount.reset(); }
    ProgramResult Copy() {
        return RunProgram({KESTRUNE_CLI, "copy", "--no-progress", "--log", t.Path("run.log"),
                           t.Path("src"), t.Path("mnt/dst")});
    }
};

TEST_F(LocklessShare, TheMountRefusesLocksAndEveryFileIsCopiedWithNoTemporaryFileLeft) {
    t.File("back/probe", "p", T0);
    const int fd = ::open(t.Path("mnt/probe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, ENOLCK);
    ::close(fd);

    for (int i = 0; i < 20; ++i)
        t.File("src/" + std::string(i % 3 ? "sub/" : "") + "f" + std::to_string(i), "data", T0);
    const ProgramResult r = Copy();
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=20 failed=0\n");
    EXPECT_EQ(r.Err, "");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(t.Read("back/dst/" + std::string(i % 3 ? "sub/" : "") + "f" + std::to_string(i)),
                  "data");
    EXPECT_TRUE(TempFilesBelow(t.Path("back")).empty());
}

// A copy held half-way by another process: its temporary file stays while that process
// runs, whatever another run's clean-up finds; once it is killed, the next run's goes.
TEST_F(LocklessShare, ACleanUpBesideALiveRunLeavesItsTemporaryFileAloneAndTakesItOnceDead) {
    t.File("src/sub/held.txt", "held", T0);
    t.Dir("back/dst/sub");
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SafeCopy copier(t.Path("mnt/dst"), t.Path("src"));
        StageScratch scratch;
        StagedCopy copy;
        const SafeCopy::StageResult r = copier.StageApart(
            t.Path("src/sub/held.txt"), t.Path("mnt/dst/sub/held.txt"), scratch, copy);
        const char answer = r.Result && !copy.Empty() ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char c;
        (void)!::read(hold[0], &c, 1);  // until the test lets go or kills it
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    const std::vector<NString> held = TempFilesBelow(t.Path("back/dst"));
    ASSERT_EQ(held.size(), 1u);

    t.File("src/sub/other.txt", "other", T0);
    const ProgramResult first = Copy();
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(t.Read("back/dst/sub/other.txt"), "other");
    EXPECT_EQ(TempFilesBelow(t.Path("back/dst")), held);

    ::kill(child, SIGKILL);
    EXPECT_EQ(Wait(child), 128 + SIGKILL);
    ::close(hold[1]);
    t.File("src/sub/third.txt", "third", T0 + 10);
    const ProgramResult second = Copy();
    EXPECT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(t.Read("back/dst/sub/third.txt"), "third");
    EXPECT_TRUE(TempFilesBelow(t.Path("back/dst")).empty());
}

}  // namespace

}  // namespace kes::test
