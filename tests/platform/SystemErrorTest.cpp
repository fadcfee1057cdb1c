// The system's words for an error, and the failures the file layer, the copy and the
// drives give with them.
#include <gtest/gtest.h>

#include <cerrno>

#include "Drives.h"
#include "FileSystem.h"
#include "SafeCopy.h"
#include "SystemError.h"
#include "TempTree.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes {
namespace {

#ifdef _WIN32
constexpr SystemErrorCode kMissing = ERROR_FILE_NOT_FOUND;
constexpr SystemErrorCode kNotAFolder = ERROR_DIRECTORY;
#else
constexpr SystemErrorCode kMissing = ENOENT;
constexpr SystemErrorCode kNotAFolder = ENOTDIR;
#endif

TEST(SystemError, TheSystemsOwnTextOnOneLine) {
#ifndef _WIN32
    EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
#endif
    for (SystemErrorCode code : {kMissing, kNotAFolder}) {
        const std::string text = SystemErrorText(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), ' ') << text;
    }
    EXPECT_NE(SystemErrorText(kMissing), SystemErrorText(kNotAFolder));
}

TEST(SystemError, FailureOfNamesThePathAndTheText) {
    const NString path = KES_N("some/where");
    const FileFailure f = FailureOf(path, kMissing);
    EXPECT_EQ(f.Path, path);
    EXPECT_EQ(f.Reason, SystemErrorText(kMissing));
}

// The file layer, the copy and the drives fail the same way: the path and the
// system's words for what it said.
TEST(SystemError, FileLayerCopyAndDrivesGiveTheSameFailure) {
    test::TempTree t;
    t.File("file", "x", 1600000000);
    const NString inTheWay = t.Path("file");

    const FileResult made = MakeFolders(JoinPath(inTheWay, KES_N("sub")));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.Failure(), FailureOf(inTheWay, kNotAFolder));

    const FileResult probed = ProbeFolder(inTheWay);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.Failure().Path, inTheWay);
    EXPECT_EQ(probed.Failure().Reason, SystemErrorText(kNotAFolder));

    const NString gone = t.Path("gone");
    const FileResult deleted = DeleteListedFile(gone);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.Failure(), FailureOf(gone, kMissing));

    const Folder folder = Folder::Open(gone);
    EXPECT_FALSE(folder.IsOpen());
    EXPECT_EQ(folder.ErrorText(), SystemErrorText(kMissing));
}

}  // namespace
}  // namespace kes
