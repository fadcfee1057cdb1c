// Names no text conversion survives and links at the destination, end to end through
// kestrune-cli: copied byte-exact with their last-write time, so a second search
// counts them equal; a link's target and a hard link's other name keep their content.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "FileSystem.h"
#include "Injected.h"
#include "RecordingHost.h"
#include "SearchCounts.h"
#include "TempTree.h"

namespace kes::test {

namespace {

// Each entry must hold no slash, be at most 255 bytes and differ from the others within its first
// 254, because the copy test also makes a folder from "d" and those bytes.
const std::vector<std::string> kHostileNames = {
    "bad\xff\xfe name",          // not UTF-8
    "line\nbreak",               // a newline
    "back\\slash",               // a backslash, a separator elsewhere
    "-rf",                       // a leading dash
    "--preset",                  // an option's very name
    std::string(255, 'n'),       // the longest name there is
    std::string(255, '\xe3'),    // 255 bytes of broken UTF-8
    "\xe6\x97\xa5\xe6\x9c\xac",  // plain UTF-8 Japanese
};

int Cli(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KESTRUNE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return Wait(Spawn(argv));
}

// Joins the parts byte for byte as given, one level each; with no parts it is the root itself.
NString Under(const NString& root, const std::vector<std::string>& parts) {
    NString p = root;
    for (const auto& part : parts) p = JoinPath(p, part);
    return p;
}

TEST(Names, HostileNamesAreCopiedByteExactAndThenCountEqual) {
    TempTree t;
    const NString src = t.Path("src"), dst = t.Path("dst");
    t.Dir("src");
    t.Dir("dst");
    int files = 0;
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        const std::string& name = kHostileNames[i];
        // Each name as a file in the root and as a folder holding a file of that name.
        WriteFileAt(Under(src, {name}), "root " + std::to_string(i),
                    kNew + static_cast<int>(i) * 2);
        // The nanoseconds are no whole number of microseconds, so a time cut to 987654000 on the
        // way would show. The seconds differ by name too: index 3 gets kNew + 6.
        SetMtimeAt(Under(src, {name}), kNew + static_cast<int>(i) * 2, 987654321);
        std::filesystem::create_directory(
            std::filesystem::path(Under(src, {"d" + name.substr(0, 254)})));
        // The "d" keeps the folder from clashing with the file of the same name. Cutting to 254
        // bytes keeps the longest folder name at 255, the most a name may have, while "-rf" simply
        // becomes "d-rf".
        WriteFileAt(Under(src, {"d" + name.substr(0, 254), name}), "deep " + std::to_string(i),
                    kNew);
        files += 2;
    }
    ASSERT_EQ(Cli({"copy", src, dst}), 0);
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
        const std::string& name = kHostileNames[i];
        EXPECT_EQ(ReadFileAt(Under(dst, {name})), "root " + std::to_string(i)) << i;
        EXPECT_EQ(ReadFileAt(Under(dst, {"d" + name.substr(0, 254), name})),
                  "deep " + std::to_string(i))
            << i;
        const FileInfo info = StatPath(Under(dst, {name}));
        EXPECT_EQ(info.MtimeSec, kNew + static_cast<int>(i) * 2) << i;
        EXPECT_EQ(info.MtimeNsec, 987654321) << i;
    }
    RecordingHost h;
    // The copies are judged by a fresh search as well as by the reads above: a name or time
    // changed on the way would turn up as new or newer instead of equal.
    const SearchCounts cnt = Search(h, src, dst);
    EXPECT_EQ(cnt.NewFiles, 0);
    EXPECT_EQ(cnt.Newer, 0);
    EXPECT_EQ(cnt.Equal, files);
    EXPECT_TRUE(TempFilesBelow(dst).empty());
}

TEST(Names, HostileNamesAreDeletedByteExact) {
    TempTree t;
    t.Dir("src");
    const NString src = t.Path("src");
    for (const auto& name : kHostileNames) WriteFileAt(Under(src, {name}), "x", kNew);
    // A name that differs only where another was not UTF-8 stays.
    WriteFileAt(Under(src, {"bad\xef\xbf\xbd\xef\xbf\xbd name"}), "look-alike", kNew);
    RecordingHost h;
    Search(h, src, t.Path("dst"));
    // Ticks all but the look-alike. Its bytes ef bf bd are the replacement character a lossy
    // conversion puts in place of ff and fe, so a delete that went through text would hit this
    // file instead of the one listed.
    for (std::size_t i = 0; i < h.List.Count(); ++i)
        h.List.SetChecked(i, h.List.Entries().RelPath(i).find("look-alike") == NString::npos &&
                                 h.List.Entries().RelPath(i) != "bad\xef\xbf\xbd\xef\xbf\xbd name");
    h.Mode = 1;
    const RunResult r = Execute(h, StoredSettings{src, t.Path("dst"), 0, 0});
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    // One attempt for each hostile name; the unticked look-alike is not counted.
    EXPECT_EQ(r.Count, static_cast<int>(kHostileNames.size()));
    EXPECT_TRUE(r.Failures.Empty());
    std::vector<NString> left;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(src)))
        left.push_back(e.path().filename().native());
    // Comparing the whole listing proves both halves at once: each hostile name is gone and the
    // look-alike remains. With a single entry left, the iterator's unspecified order does not
    // matter.
    EXPECT_EQ(left, std::vector<NString>{"bad\xef\xbf\xbd\xef\xbf\xbd name"});
}

TEST(Links, ALinkToAnOutsideFileIsReplacedAndTheOutsideFileKept) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("outside", "outside content", kOld);
    t.Dir("dst");
    ASSERT_EQ(::symlink(t.Path("outside").c_str(), t.Path("dst/a").c_str()), 0);
    ASSERT_EQ(Cli({"copy", t.Path("src"), t.Path("dst")}), 0);
    EXPECT_EQ(t.Read("outside"), "outside content");
    // The time is checked apart from the content, as setting it through the link would change the
    // outside file without touching its bytes.
    EXPECT_EQ(StatPath(t.Path("outside")).MtimeSec, kOld);
    struct stat st;
    // lstat looks at the entry itself. stat would follow a link left in place and report a regular
    // file, and reading dst/a would give "new" even if the copy had been written through the link.
    ASSERT_EQ(::lstat(t.Path("dst/a").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(t.Read("dst/a"), "new");
}

TEST(Links, AHardLinkedDestinationsOtherNameKeepsTheOldContent) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("dst/a", "old", kOld);
    // Both names now share one inode, so writing into dst/a in place would change other-name as
    // well. The old content there shows that dst/a was given a new file instead.
    ASSERT_EQ(::link(t.Path("dst/a").c_str(), t.Path("other-name").c_str()), 0);
    ASSERT_EQ(Cli({"copy", t.Path("src"), t.Path("dst")}), 0);
    EXPECT_EQ(t.Read("dst/a"), "new");
    EXPECT_EQ(t.Read("other-name"), "old");
    EXPECT_EQ(StatPath(t.Path("other-name")).MtimeSec, kOld);
}

TEST(Removed, ASourceGoneSinceTheSearchStopsTheRunAndItsDestinationKeepsItsContent) {
    TempTree t;
    t.File("src/x", "new x", kNew);
    t.File("dst/x", "old x", kOld);
    RecordingHost h;
    StoredSettings dt{t.Path("src"), t.Path("dst"), 0, 0};
    Search(h, dt.Source, dt.Destination);
    h.TickAll();
    // Removed between the search and the run, so the list still holds a ticked entry whose source
    // no longer exists.
    std::filesystem::remove(std::filesystem::path(t.Path("src/x")));
    const RunResult r = Execute(h, dt);
    // A missing source ends the run with an outcome and a message of its own, and the destination
    // must not have been opened for writing or removed by then.
    EXPECT_EQ(r.Outcome, RunOutcome::SourceMissing);
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgCopySourceMissing});
    EXPECT_EQ(t.Read("dst/x"), "old x");
    EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
}

}  // namespace

}  // namespace kes::test
