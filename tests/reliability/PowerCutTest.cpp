// A power cut in the middle of a copy run, on XFS and on ext4 mounted noauto_da_alloc:
// the run is stopped when some files are in place and others are not, another program
// flushes a file of its own on that file system (which makes whatever the log holds
// durable), and the file system is shut down without flushing its log. After the
// remount every destination file is its old content with its old time or its new
// content with its new time; and the next run puts everything in place and leaves
// no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "FileSystem.h"
#include "Injected.h"
#include "LoopImage.h"
#include "TempTree.h"

namespace kes::test {

namespace {

// More files than one batch holds, so a run has put some in place long before its end.
constexpr int kFolders = 30;
constexpr int kPerFolder = 100;
constexpr std::size_t kSize = 16 * 1024;

std::string Content(int file, char version) {
    std::string s(kSize, '\0');
    std::uint64_t x =
        static_cast<std::uint64_t>(file) * 2654435761u + static_cast<unsigned char>(version);
    for (std::size_t i = 0; i < kSize; i += 8) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

std::string Rel(int file) {
    return "d" + std::to_string(file / kPerFolder) + "/f" + std::to_string(file % kPerFolder);
}

struct FileSystemCase {
    const char* Type;
    const char* Options;
};

void PrintTo(const FileSystemCase& c, std::ostream* os) {
    *os << c.Type << " -o " << c.Options;
}

class PowerCut : public ::testing::TestWithParam<FileSystemCase> {};

// Stops the run at a moment when some destination files carry the new time and others
// do not; false when the run ended first.
bool StopHalfWay(pid_t pid, const NString& dst, int total) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (::kill(pid, SIGSTOP) != 0) return false;
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
        int fresh = 0;
        for (int f = 0; f < total; ++f) fresh += StatPath(dst + "/" + Rel(f)).MtimeSec == kNew;
        if (fresh > 0 && fresh < total) return true;
        ::kill(pid, SIGCONT);
    }
    return false;
}

TEST_P(PowerCut, EveryFileIsOldWithItsOldTimeOrNewWithItsNewTime) {
    const FileSystemCase c = GetParam();
    TempTree t;
    LoopImage image(t.Path("fs"), c.Type, c.Options);
    if (!image.Error().empty())
        GTEST_SKIP() << "no loop-mounted " << c.Type
                     << " file system can be had here: " << image.Error();
    const NString src = t.Path("src");
    const NString dst = image.MountPoint() + "/dst";
    constexpr int total = kFolders * kPerFolder;
    for (int f = 0; f < total; ++f) {
        t.File("src/" + Rel(f), Content(f, 'n'), kNew);
        if (f == 0) ::mkdir(dst.c_str(), 0755);
        if (f % kPerFolder == 0)
            ::mkdir((dst + "/d" + std::to_string(f / kPerFolder)).c_str(), 0755);
        WriteFileAt(dst + "/" + Rel(f), Content(f, 'o'), kOld);
    }
    ::sync();  // the old tree is on the disk before the run starts

    const pid_t pid = Spawn({KESTRUNE_CLI, "copy", src, dst});
    ASSERT_GT(pid, 0);
    const bool halfway = StopHalfWay(pid, dst, total);
    if (!halfway) {
        ::kill(pid, SIGKILL);
        Wait(pid);
    }
    ASSERT_TRUE(halfway) << "the run was never caught with some files in place and others not";

    // Another program makes a file of its own durable: the log goes to the disk with
    // everything the run has done to names so far.
    const NString other = image.MountPoint() + "/unrelated";
    const int fd = ::open(other.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_TRUE(image.ShutDownWithoutLogFlush()) << std::strerror(errno);
    ::kill(pid, SIGKILL);
    Wait(pid);
    ASSERT_TRUE(image.Remount()) << image.Error();

    // Every file is looked at, so a failure tells how much of the tree went wrong.
    int fresh = 0, torn = 0;
    std::string firstTorn;
    for (int f = 0; f < total; ++f) {
        const NString path = dst + "/" + Rel(f);
        const std::string now = ReadFileAt(path);
        const FileInfo info = StatPath(path);
        const bool isOld = now == Content(f, 'o') && info.MtimeSec == kOld;
        const bool isNew = now == Content(f, 'n') && info.MtimeSec == kNew;
        fresh += isNew;
        if (isOld || isNew) continue;
        if (torn++ < 5)
            firstTorn += " " + Rel(f) + (info.Kind == FileKind::None ? " (missing)" : "") + ": " +
                         std::to_string(now.size()) + " bytes, time " +
                         std::to_string(info.MtimeSec) + ";";
    }
    ASSERT_EQ(torn, 0) << "of " << total << " files, " << fresh << " new;" << firstTorn;
    RecordProperty("new_after_the_cut", fresh);

    ASSERT_EQ(Wait(Spawn({KESTRUNE_CLI, "copy", src, dst})), 0);
    for (int f = 0; f < total; ++f)
        ASSERT_TRUE(ReadFileAt(dst + "/" + Rel(f)) == Content(f, 'n')) << Rel(f);
    EXPECT_TRUE(TempFilesBelow(dst).empty());
}

INSTANTIATE_TEST_SUITE_P(FileSystems, PowerCut,
                         ::testing::Values(FileSystemCase{"xfs", ""},
                                           FileSystemCase{"ext4", "noauto_da_alloc"}),
                         [](const auto& param) { return std::string(param.param.Type); });

}  // namespace

}  // namespace kes::test
