// Names that reach one destination file are never merged: on a destination that folds
// case, only the first of them in list order is copied there, by the first run and by
// every run after it; the other is that file's failure.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "FolderWalk.h"
#ifndef _WIN32
#include "FoldingMount.h"
#endif
#include "TempTree.h"

namespace kes {
namespace {

using test::kNew;
using test::kOld;
using test::TempTree;

struct Searched {
    TickedList List;
    std::vector<std::string> Paths;  // listed, in list order
};

void Search(const NString& src, const NString& dst, Searched& s) {
    ResultGrid grid;
    ListingProgress host(s.List, grid);
    SearchCounts counts;
    FolderWalk walk(host, std::stop_token());
    walk.Search(src, src, dst, counts);
    for (std::size_t i = 0; i < s.List.Count(); ++i) {
        s.Paths.push_back(DisplayText(s.List.Entries().RelPath(i)));
        s.List.SetChecked(i, true);
    }
}

// Each failure's reason by its path below the destination.
std::map<std::string, std::string> Copy(const NString& src, const NString& dst,
                                        const TickedList& list, std::size_t stageWorkers) {
    const RunRequest request = TickedRequest(RunMode::Copy, {src, dst}, list);
    IRunProgress progress;
    CopyRun run(request, progress, std::stop_token());
    run.SetStageWorkers(stageWorkers);
    const RunResult r = run.Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    std::map<std::string, std::string> failed;
    for (const FileFailure& f : r.Failures.First)
        failed[DisplayText(f.Path).substr(DisplayText(dst).size() + 1)] = f.Reason;
    EXPECT_EQ(r.Failures.Total, failed.size());
    return failed;
}

#ifndef _WIN32
// The one of two listed paths that comes first.
std::string FirstOf(const std::vector<std::string>& listed, const std::string& a,
                    const std::string& b) {
    for (const std::string& p : listed)
        if (p == a || p == b) return p;
    return {};
}

class FoldedCopy : public testing::TestWithParam<std::size_t> {};

TEST_P(FoldedCopy, OnlyTheFirstNameIsEverCopied) {
    TempTree t;
    test::FoldingMount mount(t.Root());
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    const NString dst = mount.MountPoint() + "/backup";
    ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
    const NString src = t.Path("src");
    const std::map<std::string, std::string> content = {{"Report.txt", "first of the root"},
                                                        {"report.txt", "second of the root"},
                                                        {"Sub/Notes.txt", "the one in Sub"},
                                                        {"sub/Notes.txt", "the one in sub"},
                                                        {"Plain.txt", "alone"}};
    for (const auto& [rel, text] : content) t.File("src/" + rel, text, kOld);
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"Report.txt", "report.txt"}, {"Sub/Notes.txt", "sub/Notes.txt"}};

    // First run: neither name of a pair is there, both are new.
    Searched first;
    Search(src, dst, first);
    ASSERT_EQ(first.Paths.size(), 5u);
    const auto failed = Copy(src, dst, first.List, GetParam());
    ASSERT_EQ(failed.size(), 2u) << testing::PrintToString(failed);
    std::vector<std::string> winners;
    for (const auto& [a, b] : pairs) {
        const std::string win = FirstOf(first.Paths, a, b);
        const std::string lose = win == a ? b : a;
        winners.push_back(win);
        EXPECT_EQ(test::ReadFileAt(dst + "/" + win), content.at(win));
        ASSERT_TRUE(failed.contains(lose)) << lose;
        EXPECT_EQ(failed.at(lose), kFoldedNameReason);
    }
    EXPECT_EQ(test::ReadFileAt(dst + "/Plain.txt"), "alone");

    // The others change; the next search lists them alone, marked, and so does every
    // search after a run that refused them.
    for (const auto& [a, b] : pairs) {
        const std::string lose = FirstOf(first.Paths, a, b) == a ? b : a;
        test::SetMtimeAt(t.Path("src/" + lose), kNew);
    }
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        Searched next;
        Search(src, dst, next);
        ASSERT_EQ(next.Paths.size(), 2u) << testing::PrintToString(next.Paths);
        for (std::size_t i = 0; i < next.Paths.size(); ++i)
            EXPECT_TRUE(next.List.Entries().FoldsOntoEarlier(i)) << next.Paths[i];
        const auto refused = Copy(src, dst, next.List, GetParam());
        EXPECT_EQ(refused.size(), 2u);
        for (const auto& [path, reason] : refused) EXPECT_EQ(reason, kFoldedNameReason) << path;
        for (const std::string& win : winners)
            EXPECT_EQ(test::ReadFileAt(dst + "/" + win), content.at(win));
    }
}

INSTANTIATE_TEST_SUITE_P(StagedAheadOrNot, FoldedCopy, testing::Values(0, 16));

#endif

// A copy listed as new whose name someone took after the search is not put over what was
// never compared; a copy listed as newer replaces as before.
TEST(FoldedCopy, NameTakenSinceTheSearchIsNotReplaced) {
    TempTree t;
    t.File("src/new.txt", "ours", kNew);
    t.File("src/newer.txt", "ours", kNew);
    t.File("dst/newer.txt", "theirs", kOld);
    Searched s;
    Search(t.Path("src"), t.Path("dst"), s);
    ASSERT_EQ(s.Paths.size(), 2u);
    t.File("dst/new.txt", "made meanwhile", kOld);
    const auto failed = Copy(t.Path("src"), t.Path("dst"), s.List, 0);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.begin()->first, "new.txt");
    EXPECT_EQ(failed.begin()->second, kNameTakenReason);
    EXPECT_EQ(t.Read("dst/new.txt"), "made meanwhile");
    EXPECT_EQ(t.Read("dst/newer.txt"), "ours");
}

}  // namespace
}  // namespace kes
