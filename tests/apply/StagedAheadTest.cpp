// The copy run with copies staged ahead by several workers against the same run one copy
// at a time, on real trees: the same files, times, modes, failures in the same order, the
// same counts and the same steps of Execute, End and a missing source included.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RecordingHost.h"
#include "RunPicture.h"
#include "TempTree.h"

namespace kes::test {

namespace fs = std::filesystem;

namespace {

// A null After skips that step. EndAtCount is taken as set when above 0.
struct TreeCase {
    const char* Name;
    std::function<void(TempTree&)> Make;                   // src and dst below the root
    std::function<void(TempTree&, RecordingHost&)> After;  // after the search, before the run
    int EndAtCount = 0;                                    // End pressed at that count
    // Index modulo this number picks the entries, so 3 ticks entries 0, 3, 6 and so on. It must
    // not be 0.
    int TickEvery = 1;                                     // every n-th entry ticked
};

// The content starts with the file's own path and the length grows with f (f3 gets 111 more
// characters), so a copy that landed under the wrong name differs. The time grows by one per
// folder.
void SmallFiles(TempTree& t, const std::string& under, int folders, int files) {
    for (int d = 0; d < folders; ++d)
        for (int f = 0; f < files; ++f) {
            const std::string rel = under + "/d" + std::to_string(d) + "/f" + std::to_string(f);
            t.File(rel, rel + std::string(static_cast<std::size_t>(f * 37 % 5000), 'x'), kNew + d);
        }
}

// One slice and 1 MiB more, so the copy can't end within a single slice. The letter set every
// 65536 bytes moves on by 9 modulo 23 (a, j, s, e), so neighbouring blocks differ and a misplaced
// one changes the content.
std::string Large(char fill) {
    std::string s(static_cast<std::size_t>(kCopySlice) + (1u << 20), fill);
    for (std::size_t i = 0; i < s.size(); i += 65536) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Removes a tree, read-only files included (Windows refuses to remove those as they are).
void RemoveTree(const NString& root) {
    std::error_code ec;
    // The directory iterator below throws on a missing root, and before the first run there is
    // nothing to remove.
    if (!fs::exists(fs::path(root), ec)) return;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root)))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    fs::remove_all(fs::path(root), ec);
    // ASSERT leaves this helper but not its caller, so a run still follows a failed removal.
    ASSERT_FALSE(fs::exists(fs::path(root))) << ec.message();
}

// The entry is an index into the list, so the search must have filled it first.
void RemoveSource(TempTree& t, RecordingHost& h, std::size_t entry) {
    fs::remove(fs::path(t.Path("src")) / fs::path(h.List.Entries().RelPath(entry)));
}

// GoogleTest finds this by the argument's type and shows the name in place of the struct's raw
// bytes.
void PrintTo(const TreeCase& c, std::ostream* os) {
    *os << c.Name;
}

// Built on first call, so the suite below can use it during static initialization whatever the
// order.
const std::vector<TreeCase>& Cases() {
    static const std::vector<TreeCase> cases = {
        {"many small files, destination missing",
         [](TempTree& t) {
             SmallFiles(t, "src", 12, 25);
             t.File("src/top", "top", kNew);
             fs::permissions(fs::path(t.Path("src/d3/f4")), fs::perms(0600));
             fs::permissions(fs::path(t.Path("src/d5/f5")), fs::perms(0755));
             fs::permissions(fs::path(t.Path("src/d7/f1")), fs::perms(0444));
             // Sets a part below the second, which a copy keeping whole seconds would lose.
             t.SetMtime("src/d2/f2", kNew + 7, 123456789);
         },
         nullptr},
        {"large and sparse files among small ones",
         [](TempTree& t) {
             t.Dir("dst");
             SmallFiles(t, "src", 3, 10);
             t.File("src/d1/big1", Large('1'), kNew);
             t.File("src/d1/big2", Large('2'), kNew + 2);
             t.File("dst/d1/big2", "older", kOld);
             t.File("src/d2/sparse", "data", kNew);
             fs::resize_file(fs::path(t.Path("src/d2/sparse")), std::uintmax_t{64} << 20);
             // Resizing sets the file's time to the present, which would differ from one run to
             // the next.
             t.SetMtime("src/d2/sparse", kNew);
         },
         nullptr},
        {"nested new folders",
         [](TempTree& t) {
             t.Dir("dst");
             for (const char* rel :
                  {"a/b/c/d/e/f", "a/x", "a/b/y", "z/1/2/3", "z/1/w", "m/n/o/p", "a/b/c/q", "top"})
                 t.File(std::string("src/") + rel, rel, kNew);
         },
         nullptr},
        {"failures in the middle",
         [](TempTree& t) {
             // Two of these, d2/f3 and d1/f1, are written again below. As made here d1/f1 would
             // have the time kNew + 1 and not equal its counterpart in dst.
             SmallFiles(t, "src", 4, 8);
             t.File("src/blocked/f1", "1", kNew);  // a file where its folder should be
             t.File("src/blocked/f2", "2", kNew);
             t.File("dst/blocked", "in the way", kOld);
             t.File("src/d2/f3", "new", kNew);  // a folder where the file should be
             // With something inside, the folder can't simply be replaced by a rename.
             t.Dir("dst/d2/f3/inside");
             t.File("src/d1/f1", "same", kNew);  // equal: passed over
             t.File("dst/d1/f1", "same", kNew);
             t.File("dst/d0/f2", "older", kOld);
         },
         nullptr},
        {"a source removed in the middle stops the run",
         [](TempTree& t) {
             t.Dir("dst");
             SmallFiles(t, "src", 6, 6);
         },
         [](TempTree& t, RecordingHost& h) { RemoveSource(t, h, 17); }},
        {"End after the ninth file", [](TempTree& t) { SmallFiles(t, "src", 5, 8); }, nullptr, 9},
        {"End after the first file", [](TempTree& t) { SmallFiles(t, "src", 5, 8); }, nullptr, 1},
        {"every third entry ticked", [](TempTree& t) { SmallFiles(t, "src", 4, 9); }, nullptr, 0,
         3},
    };
    return cases;
}

class StagedAhead : public ::testing::TestWithParam<TreeCase> {
  protected:
    // Every run rebuilds both trees under the same root, so paths match between the pictures
    // compared. The order matters: After needs the search's list, and it takes a source away once
    // that list is made.
    RunPicture RunWith(std::size_t workers) {
        RemoveTree(t.Path("src"));
        RemoveTree(t.Path("dst"));
        const TreeCase& c = GetParam();
        c.Make(t);
        StoredSettings folders;
        folders.Source = t.Path("src");
        folders.Destination = t.Path("dst");
        RecordingHost h;
        Search(h, folders.Source, folders.Destination);
        for (std::size_t i = 0; i < h.List.Count(); ++i)
            h.List.SetChecked(i, static_cast<int>(i) % c.TickEvery == 0);
        if (c.After) c.After(t, h);
        h.OnCount = [&](int n) {
            // The request comes from inside the count callback, so file n is already counted when
            // the run is told to stop.
            if (n == c.EndAtCount) h.Stop.request_stop();
        };
        return RunPictured(h, folders, workers);
    }

    TempTree t;
};

// The run with 0 workers is the measure for the others. 32 workers are more than the 8 files of
// the nested case, so some find nothing to do there.
TEST_P(StagedAhead, GivesExactlyTheResultOfOneCopyAtATime) {
    const RunPicture one = RunWith(0);
    // Two empty pictures would agree without proving anything.
    ASSERT_FALSE(one.Tree.empty());
    for (std::size_t workers : {1u, 3u, 8u, 32u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const RunPicture many = RunWith(workers);
        EXPECT_EQ(many.Result, one.Result);
        EXPECT_EQ(many.Failures, one.Failures);
        EXPECT_EQ(many.Events, one.Events);
        EXPECT_EQ(many.Tree, one.Tree);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, StagedAhead, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TreeCase>& param) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must be unique: "files, destination" becomes
                             // "files__destination".
                             std::string name;
                             for (const char* c = param.param.Name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// What the reference run itself must show, so that agreeing with it means something.
TEST(StagedAheadReference, TheStoppedRunsStopWhereTheyShould) {
    for (const TreeCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TempTree t;
        c.Make(t);
        StoredSettings folders;
        folders.Source = t.Path("src");
        folders.Destination = t.Path("dst");
        RecordingHost h;
        Search(h, folders.Source, folders.Destination);
        h.TickAll();
        if (c.After) c.After(t, h);
        h.OnCount = [&](int n) {
            if (n == c.EndAtCount) h.Stop.request_stop();
        };
        // Run with 8 workers and judged by fixed expectations, since a fault shared by all worker
        // counts would pass the comparison above. All entries are ticked here, TickEvery aside.
        const RunPicture p = RunPictured(h, folders, 8);
        for (const std::string& line : p.Tree)
            EXPECT_EQ(line.find(".kestrune-"), std::string::npos) << line;
        if (c.EndAtCount > 0) {
            EXPECT_EQ(p.Result, "stopped count=" + std::to_string(c.EndAtCount) + " failures=0");
            // What was counted is there, and nothing else: no file, no folder made ahead.
            std::size_t files = 0;
            for (const std::string& line : p.Tree)
                files += line.find(" file ") != std::string::npos;
            EXPECT_EQ(files, static_cast<std::size_t>(c.EndAtCount));
            const std::size_t done = static_cast<std::size_t>(c.EndAtCount);
            // The folder of the last counted file rightly exists, even when later entries in it
            // were not copied.
            const fs::path lastFolder =
                (fs::path(folders.Destination) / fs::path(h.List.Entries().RelPath(done - 1)))
                    .parent_path();
            for (std::size_t i = 0; i < h.List.Count(); ++i) {
                const fs::path dst =
                    fs::path(folders.Destination) / fs::path(h.List.Entries().RelPath(i));
                // List order is run order: with an end at 9, entries 0 to 8 exist and entry 9
                // onwards do not.
                EXPECT_EQ(fs::exists(dst), i < done) << i;
                // This relies on the list keeping a folder's entries together, since an earlier
                // finished folder is not exempt.
                if (i >= done && dst.parent_path() != lastFolder) {
                    EXPECT_FALSE(fs::exists(dst.parent_path())) << i;
                }
            }
        }
        if (c.After) {
            // Entries 0 to 16 are counted, then entry 17 has no source. That ends the run and is
            // not listed as a failure.
            EXPECT_EQ(p.Result, "source missing count=17 failures=0");
            // Entry 18 still has its source and may have been staged already, yet it must not be
            // put in place.
            EXPECT_FALSE(
                fs::exists(fs::path(folders.Destination) / fs::path(h.List.Entries().RelPath(18))));
        }
    }
}

}  // namespace

}  // namespace kes::test
