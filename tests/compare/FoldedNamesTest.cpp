// Names that reach one destination file: the search marks every one after the first, on
// a destination that folds case (exFAT) and never on one that does not.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "FolderWalk.h"
#include "FoldingMount.h"
#include "TempTree.h"

namespace kes {
namespace {

using test::kNew;
using test::kOld;
using test::ListedBefore;
using test::TempTree;

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

// Each listed entry as "path" or "path folds", in list order.
std::vector<std::string> Listed(const NString& from, const NString& to, int inFlight) {
    TickedList list;
    ResultGrid grid;
    ListingProgress host(list, grid);
    SearchCounts counts;
    UtcClock clock;
    FolderWalk walk(host, std::stop_token(), clock);
    walk.SetInFlight(inFlight);
    walk.Search(from, from, to, counts);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.Count(); ++i)
        out.push_back(DisplayText(list.Entries().RelPath(i)) +
                      (list.Entries().FoldsOntoEarlier(i) ? " folds" : ""));
    return out;
}

std::size_t IndexOf(const std::vector<std::string>& v, const std::string& prefix) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i].rfind(prefix + " ", 0) == 0 || v[i] == prefix) return i;
    return v.size();
}

TEST(FoldedNames, SecondNameOfOneDestinationFileIsMarked) {
    TempTree t;
    test::FoldingMount mount(t.Root());
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    const NString dst = mount.MountPoint();
    // What an earlier run left: one file for each pair.
    ASSERT_EQ(::mkdir((dst + "/Sub").c_str(), 0755), 0);
    test::WriteFileAt(dst + "/Sub/Notes.txt", "old", kOld);
    test::WriteFileAt(dst + "/Report.txt", "old", kOld);
    test::WriteFileAt(dst + "/Equal.txt", "same", kNew);
    test::WriteFileAt(dst + "/Other.txt", "old", kOld);
    test::WriteFileAt(dst + "/Twin.txt", "old", kOld);  // alike, but a file of its own
    t.File("src/Report.txt", "first", kNew);
    t.File("src/report.txt", "second", kNew);
    t.File("src/Equal.txt", "same", kNew);        // equal, so never listed
    t.File("src/EQUAL.txt", "other", kNew + 10);  // newer than what Equal.txt reached
    t.File("src/Other.txt", "alone", kNew);
    t.File("src/Twin.txt", "alone", kNew);
    t.File("src/Sub/Notes.txt", "in Sub", kNew);
    t.File("src/sub/Notes.txt", "in sub", kNew);
    const bool equalFirst = ListedBefore(t.Path("src"), "Equal.txt", "EQUAL.txt");

    for (const int inFlight : {1, 64}) {
        SCOPED_TRACE(inFlight);
        const std::vector<std::string> got = Listed(t.Path("src"), dst, inFlight);
        ASSERT_EQ(got.size(), 7u) << testing::PrintToString(got);
        // Of each pair listed, the first in list order is copied, the later one folds.
        for (const auto& [a, b] : {std::pair<std::string, std::string>{"Report.txt", "report.txt"},
                                   {"Sub/Notes.txt", "sub/Notes.txt"}}) {
            const std::size_t ia = IndexOf(got, a), ib = IndexOf(got, b);
            ASSERT_LT(ia, got.size());
            ASSERT_LT(ib, got.size());
            EXPECT_EQ(got[std::min(ia, ib)], ia < ib ? a : b);
            EXPECT_EQ(got[std::max(ia, ib)], (ia < ib ? b : a) + " folds");
        }
        // The first of a pair that is equal is not listed, and still the first.
        EXPECT_EQ(got[IndexOf(got, "EQUAL.txt")], equalFirst ? "EQUAL.txt folds" : "EQUAL.txt");
        EXPECT_EQ(got[IndexOf(got, "Other.txt")], "Other.txt");
        EXPECT_EQ(got[IndexOf(got, "Twin.txt")], "Twin.txt");
    }
}

// Files alike in size and time, hard links and links to one file are several entries of
// a folder that does not fold: none of them is marked.
TEST(FoldedNames, NoneOnAFolderThatDoesNotFold) {
    TempTree t;
    t.File("dst/a.txt", "same", kOld);
    t.File("dst/A.txt", "same", kOld);
    t.File("dst/h1", "link", kOld);
    ASSERT_EQ(::link(t.Path("dst/h1").c_str(), t.Path("dst/h2").c_str()), 0);
    t.File("dst/target", "t", kOld);
    ASSERT_EQ(::symlink("target", t.Path("dst/l1").c_str()), 0);
    ASSERT_EQ(::symlink("target", t.Path("dst/l2").c_str()), 0);
    t.Dir("dst/Sub");
    t.Dir("dst/sub");
    t.File("dst/Sub/x", "same", kOld);
    t.File("dst/sub/x", "same", kOld);
    for (const char* name : {"a.txt", "A.txt", "h1", "h2", "l1", "l2", "Sub/x", "sub/x"})
        t.File(std::string("src/") + name, "new", kNew);
    for (const int inFlight : {1, 64}) {
        SCOPED_TRACE(inFlight);
        const std::vector<std::string> got = Listed(t.Path("src"), t.Path("dst"), inFlight);
        EXPECT_EQ(got.size(), 8u);
        for (const std::string& e : got) EXPECT_EQ(e.find(" folds"), std::string::npos) << e;
    }
}

}  // namespace
}  // namespace kes

#endif
