// kestrune-cli copying large files, killed with SIGKILL at random points, round after
// round: a destination file is always the old file or the new one, never a part, and
// a run that is let finish leaves no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "FileSystem.h"
#include "Injected.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::size_t kSize = 8u << 20;
const std::vector<std::string> kFiles = {"a/one.bin", "a/two.bin", "b/three.bin"};

// Every 4 KiB block differs by file, place and version, so any mix of the two shows.
std::string Content(std::size_t file, char version) {
    std::string s(kSize, '\0');
    std::uint64_t x = file * 1315423911u + static_cast<unsigned char>(version);
    for (std::size_t i = 0; i < kSize; i += 8) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::memcpy(&s[i], &x, 8);
    }
    return s;
}

// The largest temporary file in the given folders now, in bytes (0 when there is none).
off_t LargestTemp(const std::vector<NString>& folders) {
    off_t best = 0;
    for (const NString& folder : folders) {
        DIR* d = ::opendir(folder.c_str());
        if (!d) continue;
        while (const struct dirent* e = ::readdir(d)) {
            struct stat st;
            if (IsCopyTempName(e->d_name) &&
                ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                st.st_size > best)
                best = st.st_size;
        }
        ::closedir(d);
    }
    return best;
}

std::string ReadWhole(const NString& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t r = ::read(fd, &out[got], out.size() - got);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
    }
    ::close(fd);
    return out;
}

bool Exited(pid_t pid, int& status) {
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

TEST(KilledCopy, EveryDestinationIsOldOrNewNeverPartAndNoTempStays) {
    TempTree t;
    const NString src = t.Path("src");
    const NString dst = t.Path("dst");
    std::vector<std::string> olds, news;
    for (std::size_t f = 0; f < kFiles.size(); ++f) {
        olds.push_back(Content(f, 'o'));
        news.push_back(Content(f, 'n'));
        t.File("src/" + kFiles[f], news[f], kNew);
        t.File("dst/" + kFiles[f], olds[f], kOld);
    }
    // Only what a round replaced is written back, to keep the disk's work small.
    auto resetDestination = [&] {
        for (std::size_t f = 0; f < kFiles.size(); ++f)
            if (StatPath(t.Path("dst/" + kFiles[f])).MtimeSec != kOld)
                t.File("dst/" + kFiles[f], olds[f], kOld);
    };
    const std::vector<std::string> argv = {KESTRUNE_CLI, "copy", src, dst};
    const std::vector<NString> folders = {t.Path("dst/a"), t.Path("dst/b")};

    // One whole run gives the span over which the kills are spread.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Wait(Spawn(argv)), 0);
    const auto span = std::chrono::steady_clock::now() - start;

    std::mt19937_64 rng(std::random_device{}());
    int leftovers = 0, mixed = 0;
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        resetDestination();
        const pid_t pid = Spawn(argv);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool done = false;
        if (round % 2 == 0) {
            // At a random moment of the run.
            const auto at = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                            std::uniform_real_distribution<double>(0.0, 1.2)(rng);
            std::this_thread::sleep_for(at);
        } else {
            // While a temporary file is part written: once it has reached a random size.
            const off_t target = std::uniform_int_distribution<off_t>(1, kSize * 9 / 10)(rng);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!(done = Exited(pid, status)) && LargestTemp(folders) < target &&
                   std::chrono::steady_clock::now() < deadline) {
            }
        }
        if (!done) {
            ::kill(pid, SIGKILL);
            Wait(pid);
        }

        int fresh = 0;
        for (std::size_t f = 0; f < kFiles.size(); ++f) {
            const std::string now = ReadWhole(t.Path("dst/" + kFiles[f]));
            const FileInfo info = StatPath(t.Path("dst/" + kFiles[f]));
            const bool isOld = now == olds[f] && info.MtimeSec == kOld;
            const bool isNew = now == news[f] && info.MtimeSec == kNew;
            ASSERT_TRUE(isOld || isNew)
                << "round " << round << ", " << kFiles[f] << ": " << now.size() << " bytes";
            fresh += isNew;
        }
        mixed += fresh > 0 && fresh < static_cast<int>(kFiles.size());
        leftovers += static_cast<int>(TempFilesBelow(dst).size());
    }
    // The kills did land inside copies, so the rounds above tested something.
    EXPECT_GT(leftovers, 0);
    RecordProperty("leftovers", leftovers);
    RecordProperty("rounds_part_done", mixed);

    // A run let finish copies everything and removes what the killed ones left.
    resetDestination();
    ASSERT_EQ(Wait(Spawn(argv)), 0);
    EXPECT_TRUE(TempFilesBelow(dst).empty());
    for (std::size_t f = 0; f < kFiles.size(); ++f)
        EXPECT_TRUE(ReadWhole(t.Path("dst/" + kFiles[f])) == news[f]);
}

}  // namespace kes::test
