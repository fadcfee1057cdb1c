// The name fold: which names a destination that folds case and Unicode forms takes for
// one, on both platforms, and a hash that agrees with the folded form.
#include <gtest/gtest.h>

#include <string>

#include "FoldName.h"
#include "NativeString.h"

namespace kes {
namespace {

// One table of name pairs drives the first two tests: each row says whether the two names must
// fold to one form, and the hash has to give the same verdict on the unfolded names. The last test
// covers names that aren't valid Unicode on the platform, where only ASCII letters are folded, to
// small letters on POSIX and to capitals on Windows.
struct FoldCase {
    const char* a;  // UTF-8
    const char* b;
    bool same;
    const char* what;
};

// Bytes are written as escapes so that no editor can recompose the accents. A hex escape takes in
// every hex digit after it, so a new row must split the literal if one of 0-9 or a-f follows.
const FoldCase kCases[] = {
    {"Report.txt", "report.txt", true, "ASCII case"},
    {"REPORT.TXT", "report.txt", true, "ASCII, every letter"},
    {"report.txt", "report.txt ", false, "a trailing space is a name of its own"},
    {"a-b", "a_b", false, "punctuation is not folded"},
    {"caf\xC3\xA9", "cafe\xCC\x81", true, "composed and decomposed e acute"},
    {"CAF\xC3\x89", "cafe\xCC\x81", true, "composed capital and decomposed small"},
    {"caf\xC3\xA9", "cafe", false, "an accent makes another name"},
    {"\xC3\x85ngstr\xC3\xB6m", "a\xCC\x8Angstro\xCC\x88m", true, "two decomposed letters"},
    {"\xCE\xA3\xCE\x99\xCE\xA3", "\xCF\x83\xCE\xB9\xCF\x83", true, "Greek capitals and smalls"},
    {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
     "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true, "Cyrillic case"},
    {"\xE3\x81\x8C", "\xE3\x81\x8B\xE3\x82\x99", true, "kana with its voiced mark apart"},
    {"\xE3\x81\x8C", "\xE3\x82\xAC", false, "hiragana and katakana differ"},
    {"\xEF\xBC\xA1", "\xEF\xBD\x81", true, "full-width Latin case"},
    {"\xEF\xBD\x81", "a", false, "full width is not the ASCII letter"},
    {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC", true, "the same kanji"},
};

TEST(FoldName, NamesADestinationTakesForOne) {
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const NString a = FromUtf8(c.a), b = FromUtf8(c.b);
        // Only equality is compared, because the folded text itself differs by platform.
        EXPECT_EQ(FoldedName(a) == FoldedName(b), c.same);
        // The hash agrees with the form, and tells apart what the forms tell apart.
        EXPECT_EQ(FoldedNameHash(a), FoldedNameHash(FoldedName(a)));
        // A row marked false also demands different hashes, which a hash can't promise for names
        // in general, only for these.
        EXPECT_EQ(FoldedNameHash(a) == FoldedNameHash(b), c.same);
    }
}

TEST(FoldName, FoldingTwiceChangesNothing) {
    for (const FoldCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const NString once = FoldedName(FromUtf8(c.a));
        EXPECT_EQ(FoldedName(once), once);
    }
}

#ifndef _WIN32
// The byte FF can't occur in UTF-8. It stays as it is, and FE in its place must give another hash,
// so bad bytes aren't merged into one substitute.
TEST(FoldName, ANameThatIsNotUtf8HasOnlyItsAsciiLettersFolded) {
    const std::string name = "Photo\xFF.JPG";
    EXPECT_EQ(FoldedName(name), "photo\xFF.jpg");
    EXPECT_EQ(FoldedNameHash(name), FoldedNameHash(std::string("PHOTO\xFF.jpg")));
    EXPECT_NE(FoldedNameHash(name), FoldedNameHash(std::string("photo\xFE.jpg")));
}
#else
// D800 is the first half of a surrogate pair, and the dot after it can't complete one.
TEST(FoldName, ANameWithALoneSurrogateHasOnlyItsAsciiLettersFolded) {
    const std::wstring name = L"Photo\xD800.JPG";
    EXPECT_EQ(FoldedName(name), L"PHOTO\xD800.JPG");
    EXPECT_EQ(FoldedNameHash(name), FoldedNameHash(std::wstring(L"photo\xD800.jpg")));
}
#endif

}  // namespace
}  // namespace kes
