// kestrune-cli copying onto the file systems people back up to, each real and mounted
// for the case: FAT32, exFAT and NTFS through their FUSE drivers, an sshfs share, and a
// mount that refuses locks. Every case runs on every one of them.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "Injected.h"
#include "RealVolumes.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::int64_t kMid = 1'650'000'000;

// A file of the source and what the destination must end up holding.
struct Wanted {
    std::string Rel, Content;
    std::int64_t Sec = 0;
    std::int32_t Nsec = 0;
};

std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

std::int64_t Ns(std::int64_t sec, std::int32_t nsec) {
    return sec * 1'000'000'000 + nsec;
}

// The lines of a text, the last one without its line feed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The closing line of list: its counts.
std::string CountsLine(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    return lines.empty() ? std::string() : lines.back();
}

// The names of a folder in the order the file system hands them out, as the walk
// meets them.
std::vector<std::string> InFolderOrder(const NString& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

void ChownTree(const NString& root) {
    ::lchown(root.c_str(), kNobody, kNoGroup);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ::lchown(e.path().c_str(), kNobody, kNoGroup);
}

// Folders of 200-byte names under a source folder whose own name is 250 bytes long:
// the file's full path passes PATH_MAX while its path below the source folder, and so
// on the volume, stays under it. Made by descriptors, as no path reaches that far.
void MakeDeepFile(const NString& sourceRoot, int levels, const Wanted& file) {
    int fd = ::open(sourceRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string name(200, 'd');
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0) << std::strerror(errno);
        fd = next;
    }
    const int out = ::openat(fd, "deep.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(out, 0) << std::strerror(errno);
    ASSERT_EQ(::write(out, file.Content.data(), file.Content.size()),
              static_cast<ssize_t>(file.Content.size()));
    const timespec times[2] = {{file.Sec, file.Nsec}, {file.Sec, file.Nsec}};
    ASSERT_EQ(::futimens(out, times), 0);
    ::close(out);
}

class OnRealVolume : public ::testing::TestWithParam<VolumeKind> {
  protected:
    void SetUp() override {
        // The nobody user reaches the volume, the source and the run's log through here.
        ::chmod(t_.Root().c_str(), 0755);
        t_.Dir("state");
        ::chmod(t_.Path("state").c_str(), 0777);
        volume_ = std::make_unique<RealVolume>(GetParam(), t_.Path("volume"));
        if (!volume_->CannotHere().empty()) GTEST_SKIP() << volume_->CannotHere();
        ASSERT_EQ(volume_->Error(), "");
        // The backup folder is there already, the user's own, as on a disk in use.
        ASSERT_EQ(::mkdir(Dst().c_str(), 0755), 0) << std::strerror(errno);
        ::lchown(Dst().c_str(), kNobody, kNoGroup);
    }

    NString Src() const { return t_.Path("src"); }
    NString Dst() const { return volume_->Root() + "/dst"; }

    void Write(const std::vector<Wanted>& files) {
        for (const Wanted& f : files) {
            t_.File("src/" + f.Rel, f.Content, f.Sec);
            t_.SetMtime("src/" + f.Rel, f.Sec, f.Nsec);
        }
    }

    ProgramResult Cli(const std::vector<std::string>& args, bool asNobody = false) const {
        std::vector<std::string> argv;
        if (asNobody)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.push_back(KESTRUNE_CLI);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::vector<std::string> env = {"XDG_STATE_HOME=" + t_.Path("state")};
        return RunProgram(argv, env);
    }
    ProgramResult Copy(const NString& from, bool asNobody = false) const {
        return Cli({"copy", from, Dst()}, asNobody);
    }

    // Its content, and its last-write time to the volume's step.
    void ExpectArrived(const Wanted& f) const {
        const NString path = Dst() + "/" + f.Rel;
        const std::string got = ReadFileAt(path);
        EXPECT_TRUE(got == f.Content) << f.Rel << ": " << got.size() << " bytes, not the "
                                      << f.Content.size() << " of the source";
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << f.Rel << ": " << std::strerror(errno);
        const std::int64_t off =
            Ns(st.st_mtim.tv_sec, static_cast<std::int32_t>(st.st_mtim.tv_nsec)) -
            Ns(f.Sec, f.Nsec);
        EXPECT_LT(off < 0 ? -off : off, volume_->TimeStepNs())
            << f.Rel << ": " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " for " << f.Sec
            << "." << f.Nsec;
    }

    void ExpectNoTempFile() const {
        const std::vector<NString> left = TempFilesBelow(volume_->Root());
        EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left.front();
    }

    TempTree t_;
    std::unique_ptr<RealVolume> volume_;
};

const std::vector<Wanted> kTree = {
    {"top.txt", "top", kOld, 0},           {"empty", "", kOld + 2, 0},
    {"a/one.txt", "one", kMid, 0},         {"a/b/two.bin", Pattern(64 << 10, 2), kNew, 0},
    {"c/three.txt", "three", kNew + 4, 0},
};

TEST_P(OnRealVolume, FirstCopyBringsEveryFileWithItsTime) {
    Write(kTree);
    const ProgramResult r = Copy(Src());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=5 failed=0\n") << r.Err;
    for (const Wanted& f : kTree) ExpectArrived(f);
    ExpectNoTempFile();
}

TEST_P(OnRealVolume, NextSearchListsNothing) {
    Write(kTree);
    const ProgramResult first = Copy(Src());
    ASSERT_EQ(first.Status, 0) << first.Err;
    const ProgramResult list = Cli({"list", Src(), Dst()});
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(CountsLine(list.Out).rfind("new=0 newer=0 older=0 equal=5 ", 0), 0u) << list.Out;
    EXPECT_EQ(Lines(list.Out).size(), 2u) << "the heading and the counts only:\n" << list.Out;
}

// As the user who owns the files, the way people copy: a mode the volume cannot hold
// costs nothing but the mode, and where it can, each arrives.
TEST_P(OnRealVolume, ModesArriveWhereTheVolumeKeepsThemAndNeverFailTheCopy) {
    const std::vector<Wanted> files = {
        {"private.txt", "private", kOld, 0},      {"plain.txt", "plain", kOld, 0},
        {"tool.sh", "#!/bin/sh\n", kOld, 0},      {"readonly.txt", "read only", kOld, 0},
        {"secret/inside.txt", "inside", kOld, 0},
    };
    Write(files);
    const std::vector<std::pair<std::string, mode_t>> modes = {
        {"private.txt", 0600},  {"plain.txt", 0644}, {"tool.sh", 0755},
        {"readonly.txt", 0444}, {"secret", 0700},
    };
    for (const auto& [rel, mode] : modes)
        ASSERT_EQ(::chmod(t_.Path("src/" + rel).c_str(), mode), 0);
    ChownTree(Src());

    const ProgramResult r = Copy(Src(), true);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=5 failed=0\n") << r.Err;
    // The volume may be named once for the modes it could not keep; never file by file.
    EXPECT_LE(Lines(r.Err).size(), 1u) << r.Err;
    for (const Wanted& f : files) ExpectArrived(f);
    if (volume_->KeepsModes()) {
        for (const auto& [rel, mode] : modes) {
            struct stat st;
            ASSERT_EQ(::lstat((Dst() + "/" + rel).c_str(), &st), 0) << rel;
            EXPECT_EQ(st.st_mode & 07777, mode) << rel;
        }
    }

    // A destination the volume keeps read-only is refused, named, and left whole, as a
    // plain overwrite would be; where the volume shows no modes it is replaced as any other.
    const Wanted newer{"readonly.txt", "read only, newer", kNew, 0};
    ASSERT_EQ(::chmod(t_.Path("src/readonly.txt").c_str(), 0644), 0);
    Write({newer});
    ASSERT_EQ(::chmod(t_.Path("src/readonly.txt").c_str(), 0444), 0);
    ChownTree(Src());
    const ProgramResult again = Copy(Src(), true);
    // The share's server writes as its own user and sshfs asks it nothing before a
    // rename: there the mode is the server's to keep, and the file is replaced.
    if (volume_->KeepsModes() && volume_->Kind() != VolumeKind::Share) {
        EXPECT_EQ(again.Status, 1) << again.Err;
        EXPECT_EQ(again.Out, "count=1 failed=1\n") << again.Err;
        EXPECT_NE(again.Err.find("readonly.txt"), std::string::npos) << again.Err;
        EXPECT_EQ(ReadFileAt(Dst() + "/readonly.txt"), "read only");
    } else {
        EXPECT_EQ(again.Status, 0) << again.Err;
        EXPECT_EQ(again.Out, "count=1 failed=0\n") << again.Err;
        ExpectArrived(newer);
    }
    ExpectNoTempFile();
}

TEST_P(OnRealVolume, OddSecondWithAFractionArrivesToTheVolumesStepAndIsNotListedAgain) {
    const Wanted odd{"odd.txt", "odd", kMid + 1, 500'000'000};
    Write({odd});
    const ProgramResult r = Copy(Src());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=1 failed=0\n") << r.Err;
    ExpectArrived(odd);
    const ProgramResult list = Cli({"list", Src(), Dst()});
    EXPECT_EQ(CountsLine(list.Out).rfind("new=0 newer=0 older=0 equal=1 ", 0), 0u) << list.Out;
}

// Where the volume folds case, the first name in the walk's order arrives and the other
// is reported, in this run and the next; folders that fold together become one.
TEST_P(OnRealVolume, NamesDifferingInCaseAreNeverMerged) {
    Write({{"Report.txt", "the upper one", kOld, 0},
           {"report.txt", "the lower one", kOld, 0},
           {"other.txt", "other", kOld, 0},
           {"Sub/a.txt", "a", kOld, 0},
           {"sub/b.txt", "b", kOld, 0}});
    std::string first, second;
    for (const std::string& name : InFolderOrder(Src())) {
        if (name != "Report.txt" && name != "report.txt") continue;
        (first.empty() ? first : second) = name;
    }
    ASSERT_FALSE(second.empty());
    const std::string firstContent = t_.Read("src/" + first);
    // The later name is the newer, so the next search lists it as newer than the file
    // its name reaches: the case where a merge would replace the first.
    const struct timespec newer[2] = {{kNew, 0}, {kNew, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t_.Path("src/" + second).c_str(), newer, 0), 0);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const ProgramResult r = Copy(Src());
        if (volume_->FoldsCase()) {
            EXPECT_EQ(r.Status, 1) << r.Err;
            EXPECT_NE(r.Out.find(" failed=1\n"), std::string::npos) << r.Out;
            EXPECT_NE(r.Err.find(second), std::string::npos) << r.Err;
            std::size_t naming = 0;
            for (const std::string& line : Lines(r.Err))
                naming += line.find("/" + second) != std::string::npos;
            EXPECT_EQ(naming, 1u) << "reported once:\n" << r.Err;
            EXPECT_EQ(ReadFileAt(Dst() + "/" + first), firstContent);
            EXPECT_EQ(InFolderOrder(Dst()).size(), 3u)
                << "one of the pair, other.txt and one folder";
        } else {
            EXPECT_EQ(r.Status, 0) << r.Err;
            EXPECT_EQ(ReadFileAt(Dst() + "/Report.txt"), "the upper one");
            EXPECT_EQ(ReadFileAt(Dst() + "/report.txt"), "the lower one");
        }
        EXPECT_EQ(ReadFileAt(Dst() + "/other.txt"), "other");
        EXPECT_EQ(ReadFileAt(Dst() + "/Sub/a.txt"), "a");
        EXPECT_EQ(ReadFileAt(Dst() + "/sub/b.txt"), "b");
    }
    ExpectNoTempFile();
}

TEST_P(OnRealVolume, FileDeeperThanPathMaxOnTheSourceArrivesAndTheRunGoesOn) {
    const NString src = t_.Path(std::string(250, 's'));
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    constexpr int kLevels = 19;
    const Wanted deep{"", "at the bottom", kMid, 0};
    MakeDeepFile(src, kLevels, deep);
    const std::vector<Wanted> around = {{"before.txt", "before", kOld, 0},
                                        {"zz/after.txt", "after", kOld, 0}};
    for (const Wanted& f : around) {
        ::mkdir((src + "/zz").c_str(), 0755);
        WriteFileAt(src + "/" + f.Rel, f.Content, f.Sec);
    }
    ASSERT_GT(src.size() + 1 + kLevels * 201 + 8, static_cast<std::size_t>(PATH_MAX));

    const ProgramResult r = Copy(src);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=3 failed=0\n") << r.Err;
    for (const Wanted& f : around) ExpectArrived(f);
    std::string rel;
    for (int i = 0; i < kLevels; ++i) rel += std::string(200, 'd') + "/";
    ExpectArrived({rel + "deep.txt", deep.Content, deep.Sec, deep.Nsec});
    ExpectNoTempFile();
}

// Nothing fits: every file fails by name, each destination file is its old whole self,
// and no temporary file stays to take the space.
TEST_P(OnRealVolume, FullVolumeNamesEveryFailureAndTearsNothing) {
    const Wanted kept{"kept.bin", Pattern(256 << 10, 1), kOld, 0};
    Write({kept});
    ASSERT_EQ(Copy(Src()).Status, 0);
    const std::vector<Wanted> files = {{"kept.bin", Pattern(256 << 10, 9), kNew, 0},
                                       {"new1.bin", Pattern(256 << 10, 3), kNew, 0},
                                       {"sub/new2.bin", Pattern(256 << 10, 4), kNew, 0}};
    Write(files);
    ASSERT_TRUE(FillUp(volume_->Root()));

    const ProgramResult r = Copy(Src());
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Out.find("failed=3"), std::string::npos) << r.Out << r.Err;
    // A file whose folder could not be made is named by that folder.
    for (const Wanted& f : files) {
        const std::string leaf = f.Rel.substr(f.Rel.rfind('/') + 1);
        const std::string folder = f.Rel.find('/') == std::string::npos
                                       ? leaf
                                       : Dst() + "/" + f.Rel.substr(0, f.Rel.find('/')) + ":";
        EXPECT_TRUE(r.Err.find(leaf) != std::string::npos ||
                    r.Err.find(folder) != std::string::npos)
            << f.Rel << " not named in:\n"
            << r.Err;
    }
    EXPECT_TRUE(ReadFileAt(Dst() + "/kept.bin") == kept.Content) << "kept.bin is not its old self";
    struct stat st;
    EXPECT_NE(::lstat((Dst() + "/new1.bin").c_str(), &st), 0);
    EXPECT_NE(::lstat((Dst() + "/sub/new2.bin").c_str(), &st), 0);
    ExpectNoTempFile();
}

// Room for one more copy at a time: each new version fits once its old one is gone, so
// every one of them arrives, as when they are copied one by one.
TEST_P(OnRealVolume, NearlyFullVolumeTakesEveryNewVersionThatFitsAlone) {
    // Where the driver has no word for a full disk, a failed write cannot be told from
    // any other, so no copy there is worth trying again: SFTP answers "Input/output
    // error" (sshfs), and fusefat "Operation not permitted" (the kernel's FAT driver
    // says ENOSPC).
    if (volume_->Kind() == VolumeKind::Share) GTEST_SKIP() << "sshfs reports a full share as EIO";
    if (volume_->Kind() == VolumeKind::Fat32)
        GTEST_SKIP() << "fusefat reports a full volume as EPERM";
    constexpr std::size_t kSize = 256 << 10;
    std::vector<Wanted> olds, news;
    for (unsigned i = 0; i < 10; ++i) {
        const std::string rel = "f" + std::to_string(i) + ".bin";
        olds.push_back({rel, Pattern(kSize, i), kOld, 0});
        news.push_back({rel, Pattern(kSize, 100 + i), kNew, 0});
    }
    Write(olds);
    ASSERT_EQ(Copy(Src()).Status, 0);
    Write(news);
    ASSERT_TRUE(FillUp(volume_->Root(), kSize * 3 / 2));

    const ProgramResult r = Copy(Src());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=10 failed=0\n") << r.Err;
    for (const Wanted& f : news) ExpectArrived(f);
    ExpectNoTempFile();
}

TEST_P(OnRealVolume, KilledRunIsSetRightByTheNextOne) {
    const std::vector<Wanted> files = {{"big.bin", Pattern(16 << 20, 5), kNew, 0},
                                       {"small.txt", "small", kNew, 0}};
    Write(files);
    ChildProgram run({KESTRUNE_CLI, "copy", Src(), Dst()}, {"XDG_STATE_HOME=" + t_.Path("state")});
    ASSERT_TRUE(run.Started());
    bool inTheMiddle = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inTheMiddle && std::chrono::steady_clock::now() < until) {
        for (const NString& temp : TempFilesBelow(volume_->Root())) {
            struct stat st;
            if (::lstat(temp.c_str(), &st) == 0 && st.st_size > 0) inTheMiddle = true;
        }
        siginfo_t info{};
        if (!inTheMiddle &&
            ::waitid(P_PID, static_cast<id_t>(run.Pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
                0 &&
            info.si_pid == run.Pid())
            break;
    }
    run.Signal(SIGKILL);
    run.Wait();
    ASSERT_TRUE(inTheMiddle) << "the run ended before a temporary file was part written:\n"
                             << run.Err();
    struct stat st;
    if (::lstat((Dst() + "/big.bin").c_str(), &st) == 0) {
        EXPECT_TRUE(ReadFileAt(Dst() + "/big.bin") == files[0].Content) << "big.bin is torn";
    }

    const ProgramResult r = Copy(Src());
    EXPECT_EQ(r.Status, 0) << r.Err;
    for (const Wanted& f : files) ExpectArrived(f);
    ExpectNoTempFile();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, OnRealVolume,
                         ::testing::Values(VolumeKind::Fat32, VolumeKind::Exfat, VolumeKind::Ntfs,
                                           VolumeKind::Share, VolumeKind::NoLocks),
                         [](const auto& p) { return VolumeName(p.param); });

}  // namespace

}  // namespace kes::test
