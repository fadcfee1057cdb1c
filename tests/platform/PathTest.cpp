// Native paths joined and split, and on Windows the one form in which the file layer,
// the copy and the drives hand a path to the system.
#include <gtest/gtest.h>

#include "Path.h"

#ifdef _WIN32
#include <windows.h>

#include "FileSystem.h"
#include "SafeCopy.h"
#include "TempTree.h"
#endif

namespace kes {
namespace {

TEST(Path, JoinChildAndFolderPart) {
    const NString sep(1, kSep);
    EXPECT_EQ(JoinPath(KES_N("a"), KES_N("b")), KES_N("a") + sep + KES_N("b"));
    EXPECT_EQ(JoinPath(KES_N("a") + sep, KES_N("b")), KES_N("a") + sep + sep + KES_N("b"));
    EXPECT_EQ(ChildPath(KES_N("a") + sep, KES_N("b")), KES_N("a") + sep + KES_N("b"));
    EXPECT_EQ(ChildPath(KES_N("a"), KES_N("b")), JoinPath(KES_N("a"), KES_N("b")));
    EXPECT_EQ(FolderPart(JoinPath(JoinPath(KES_N("r"), KES_N("a")), KES_N("x"))),
              JoinPath(KES_N("r"), KES_N("a")));
    EXPECT_EQ(FolderPart(KES_N("x")), NString());
#ifdef _WIN32
    EXPECT_EQ(ChildPath(L"C:/", L"a"), L"C:/a");
    EXPECT_EQ(FolderPart(L"C:\\r/a"), L"C:\\r");
    EXPECT_TRUE(IsSeparator(L'/') && IsSeparator(L'\\'));
#else
    EXPECT_EQ(ChildPath("/", "a"), "/a");
    EXPECT_FALSE(IsSeparator('\\'));
#endif
}

#ifdef _WIN32

NString Repeat(const NString& part, int n) {
    NString out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

TEST(ApiPath, PlainWhenShortLongFormWhenLong) {
    const NString deep = Repeat(L"\\folder-of-thirty-characters--", 10);  // 300 characters
    const struct {
        NString in, out;
    } cases[] = {
        {L"C:", L"C:\\"},  // the root, not the drive's current folder
        {L"C:\\a\\b.txt", L"C:\\a\\b.txt"},
        {L"C:/a/b.txt", L"C:/a/b.txt"},  // short: the system reads it as it is
        {L"C:" + deep, L"\\\\?\\C:" + deep},
        {L"\\\\?\\C:" + deep, L"\\\\?\\C:" + deep},
        {L"\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
        // The long form is taken literally: separators and ".." are made plain first.
        {L"C:/x/../y" + deep, L"\\\\?\\C:\\y" + deep},
    };
    for (const auto& c : cases) EXPECT_EQ(ApiPath(c.in), c.out) << ToUtf8(c.in);
}

// A tree past MAX_PATH named with '/' and "..", as a user may type the folders: made,
// copied into and deleted from through the one long-path rule.
TEST(ApiPath, ALongPathWithSlashesAndDotsReachesTheRealFile) {
    test::TempTree t;
    t.File("src.txt", "content", 1600000000);
    const NString root = t.Root();
    NString folder = root + L"/x/..";
    for (int i = 0; i < 10; ++i) folder += L"/folder-of-thirty-characters-" + std::to_wstring(i);
    ASSERT_GT(folder.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_EQ(MakeFolders(folder), FileResult{});
    const NString dst = folder + L"/copy.txt";
    SafeCopy copier;
    ASSERT_EQ(copier.Copy(t.Path("src.txt"), dst), FileResult{});

    NString plain = root;
    for (int i = 0; i < 10; ++i) plain += L"\\folder-of-thirty-characters-" + std::to_wstring(i);
    const NString plainFile = plain + L"\\copy.txt";
    EXPECT_EQ(StatPath(plainFile).Kind, FileKind::File);
    EXPECT_EQ(StatPath(dst).Kind, FileKind::File);
    EXPECT_EQ(DeleteListedFile(dst), FileResult{});
    EXPECT_EQ(StatPath(plainFile).Kind, FileKind::None);
}

#endif

}  // namespace
}  // namespace kes
