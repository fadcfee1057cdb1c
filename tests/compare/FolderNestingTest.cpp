// The nesting of a source and a destination on real folders: by identity, so that
// links, another spelling and folders not made yet are seen through.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FolderNesting.h"
#include "TempTree.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace kes {
namespace {

std::string Name(FolderNesting n) {
    switch (n) {
        case FolderNesting::Apart:
            return "apart";
        case FolderNesting::Same:
            return "same";
        case FolderNesting::DestinationInSource:
            return "destination in source";
        case FolderNesting::SourceInDestination:
            return "source in destination";
    }
    return "?";
}

TEST(FolderNesting, EveryStandingOfTwoFolders) {
    test::TempTree t;
    t.Dir("src/a/b");
    t.Dir("src2");
    t.Dir("other");
#ifndef _WIN32
    std::filesystem::create_directory_symlink(t.Path("src"), t.Path("linkToSrc"));
    std::filesystem::create_directory_symlink(t.Path("src/a"), t.Path("other/linkIntoSrc"));
#endif
    struct Case {
        const char* from;
        const char* to;
        FolderNesting want;
    };
    const std::vector<Case> cases = {
        {"src", "other", FolderNesting::Apart},
        {"src", "src2", FolderNesting::Apart},  // a name that only begins the same
        {"src", "src2/new", FolderNesting::Apart},
        {"src", "src", FolderNesting::Same},
        {"src", "src/a/..", FolderNesting::Same},
        {"src", "src/a", FolderNesting::DestinationInSource},
        {"src", "src/a/b", FolderNesting::DestinationInSource},
        {"src", "src/new", FolderNesting::DestinationInSource},  // made by the copy
        {"src", "src/new/deeper", FolderNesting::DestinationInSource},
        {"src/a", "src", FolderNesting::SourceInDestination},
        {"src/a/b", "src", FolderNesting::SourceInDestination},
        {"missing", "src", FolderNesting::Apart},  // no source: nothing to copy
#ifndef _WIN32
        {"src", "linkToSrc", FolderNesting::Same},
        {"linkToSrc", "src", FolderNesting::Same},
        {"src", "linkToSrc/a", FolderNesting::DestinationInSource},
        {"src", "other/linkIntoSrc/new", FolderNesting::DestinationInSource},
        {"linkToSrc/a", "src", FolderNesting::SourceInDestination},
        {"other/linkIntoSrc", "src", FolderNesting::SourceInDestination},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Name(NestingOf(t.Path(c.from), t.Path(c.to))), Name(c.want))
            << c.from << " -> " << c.to;
    }
}

#ifndef _WIN32
TEST(FolderNesting, RelativePathsAreTakenFromTheWorkingFolder) {
    test::TempTree t;
    t.Dir("src/a");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(t.Path("src"));
    const FolderNesting inside = NestingOf(".", "a/new");
    const FolderNesting up = NestingOf("a", "..");
    const FolderNesting same = NestingOf(".", t.Path("src"));
    std::filesystem::current_path(before);
    EXPECT_EQ(Name(inside), Name(FolderNesting::DestinationInSource));
    EXPECT_EQ(Name(up), Name(FolderNesting::SourceInDestination));
    EXPECT_EQ(Name(same), Name(FolderNesting::Same));
}
#endif

TEST(FolderNesting, EachRefusalHasItsWindowMessage) {
    EXPECT_STREQ(NestingMessage(FolderNesting::Same), "コピー元とコピー先が同じフォルダーです！！");
    EXPECT_STREQ(NestingMessage(FolderNesting::DestinationInSource),
                 "コピー先がコピー元のフォルダーの中にあります！！");
    EXPECT_STREQ(NestingMessage(FolderNesting::SourceInDestination),
                 "コピー元がコピー先のフォルダーの中にあります！！");
    EXPECT_STREQ(NestingMessage(FolderNesting::Apart), "");
}

}  // namespace
}  // namespace kes
