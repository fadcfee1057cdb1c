// The file stamp: form, two-second steps, order, time base from the injected clock.
#include <gtest/gtest.h>

#include "FileStamp.h"
#include "TempTree.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kes {
namespace {

// The offset is in seconds and is added to UTC, so 9 * 3600 turns 09:03:40 into 18:03:40.
struct FixedClock final : IStampClock {
    std::int64_t offset;
    explicit FixedClock(std::int64_t o) : offset(o) {}
    std::int64_t UtcOffsetNow() const override { return offset; }
};

// 1980-01-02 09:03:40 UTC
constexpr std::int64_t k1980 = 315651820;

// Seconds are floored to even towards the past, also below zero: -1 gives 23:59:58 of the day
// before, where rounding towards zero would give midnight. Times outside the years 0000 to 9999
// are held at the nearest end, so the text always has a four-digit year.
TEST(Stamp, TextOfKnownTimes) {
    struct Case {
        std::int64_t utc;
        std::int64_t offset;
        const char* text;
    } cases[] = {
        {k1980, 0, "1980.01.02 09:03:40"},
        {k1980 + 1, 0, "1980.01.02 09:03:40"},  // odd second floors to even
        {k1980 + 2, 0, "1980.01.02 09:03:42"},
        {k1980, 9 * 3600, "1980.01.02 18:03:40"},    // offset from the clock
        {k1980, -10 * 3600, "1980.01.01 23:03:40"},  // across midnight backwards
        {951782399, 0, "2000.02.28 23:59:58"},
        {951782400 + 86400, 0, "2000.03.01 00:00:00"},  // leap day passed
        {0, 0, "1970.01.01 00:00:00"},                  // before the DOS range: still formatted
        {-1, 0, "1969.12.31 23:59:58"},
        {4354819200LL, 0, "2108.01.01 00:00:00"},           // after the DOS range
        {-62167219200LL - 1000, 0, "0000.01.01 00:00:00"},  // held within year 0000
        {400000000000LL, 0, "9999.12.31 23:59:58"},         // held within year 9999
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileStamp::FromUtc(c.utc, c.offset).Text(), c.text) << c.utc << " " << c.offset;
    }
}

// Edge dates of the calendar and of the DOS range, and the rounding of odd seconds.
TEST(Stamp, TextOfEdgeDates) {
    // The offset is applied before the date is worked out: 1709253001 - 3600 is 23:30:01 on the
    // leap day, which floors to 23:30:00. Years divisible by 100 have a leap day only if 400
    // divides them too, hence the rows for 1900, 2000 and 2100.
    const struct {
        std::int64_t utc;
        std::int64_t offset;
        const char* text;
        const char* what;
    } cases[] = {
        {315532800LL, 0, "1980.01.01 00:00:00", "first second of the DOS range"},
        {315532801LL, 0, "1980.01.01 00:00:00", "odd second floors"},
        {315532799LL, 0, "1979.12.31 23:59:58", "a second before the DOS range"},
        {4354819198LL, 0, "2107.12.31 23:59:58", "last even second of the DOS range"},
        {4354819199LL, 0, "2107.12.31 23:59:58", "its odd second"},
        {4354819200LL, 0, "2108.01.01 00:00:00", "past the DOS range"},
        {951825600LL, 0, "2000.02.29 12:00:00", "leap day of a 400th year"},
        {1078099199LL, 0, "2004.02.29 23:59:58", "leap day, last odd second"},
        {-2203891201LL, 0, "1900.02.28 23:59:58", "1900 has no leap day"},
        {-2203891200LL, 0, "1900.03.01 00:00:00", "so March follows February 28"},
        {4107542398LL, 0, "2100.02.28 23:59:58", "nor 2100"},
        {4107542400LL, 0, "2100.03.01 00:00:00", "March again"},
        {-1LL, 0, "1969.12.31 23:59:58", "odd second before 1970"},
        {-3LL, 0, "1969.12.31 23:59:56", "another odd second before 1970"},
        {1709161200LL, 3600, "2024.02.29 00:00:00", "offset into a leap day"},
        {1709253001LL, -3600, "2024.02.29 23:30:00", "offset back into a leap day"},
        {-62135596800LL, 0, "0001.01.01 00:00:00", "year 1"},
        {-62162121600LL, 0, "0000.02.29 00:00:00", "year 0 is a leap year"},
        {253402300799LL, 0, "9999.12.31 23:59:58", "last second of year 9999"},
    };
    for (const auto& c : cases) {
        const FileStamp stamp = FileStamp::FromUtc(c.utc, c.offset);
        EXPECT_EQ(stamp.Text(), c.text) << c.what;
        // Exactly as long as the text, with no room for a terminating NUL, so the string below is
        // built with an explicit length.
        char buf[19];
        EXPECT_EQ(stamp.Format(buf), 19) << c.what;
        EXPECT_EQ(std::string(buf, 19), c.text) << c.what;
        // FromLocal takes seconds with the offset already added, and must give the same stamp as
        // FromUtc does from the two parts.
        EXPECT_EQ(FileStamp::FromLocal(c.utc + c.offset), stamp) << c.what;
    }
}

// Text order can match time order because each field has a fixed width and the largest unit comes
// first. All pairs are compared, including each time with itself; 0 and 1 floor to the same stamp,
// so equality between different times is covered too.
TEST(Stamp, OrderIsTextOrder) {
    const std::int64_t times[] = {-62167219200LL,
                                  -86400 * 400,
                                  -1,
                                  0,
                                  1,
                                  2,
                                  59,
                                  60,
                                  3599,
                                  86399,
                                  k1980,
                                  951782399,
                                  1700000000,
                                  4354819200LL,
                                  253402300799LL};
    for (auto a : times)
        for (auto b : times) {
            auto sa = FileStamp::FromUtc(a, 0), sb = FileStamp::FromUtc(b, 0);
            EXPECT_EQ(sa < sb, sa.Text() < sb.Text()) << a << " " << b;
            EXPECT_EQ(sa == sb, sa.Text() == sb.Text()) << a << " " << b;
        }
    // The empty stamp sorts before even the first second of year 0000, just as its empty text
    // sorts before any other text, so the two orders still agree.
    const FileStamp empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty, FileStamp());
    EXPECT_LT(empty, FileStamp::FromUtc(-62167219200LL, 0));
    EXPECT_EQ(empty.Text(), "");
}

// Neighbouring seconds either share a stamp or lie one step apart. For 1700000000 and the next
// second the difference is 0; for 1700000001 and the next it is 2, since they floor to 1700000000
// and 1700000002.
TEST(Stamp, TimesUnderTwoSecondsApartNeverDifferByOneSecond) {
    for (std::int64_t t = 1700000000; t < 1700000010; ++t) {
        auto a = FileStamp::FromUtc(t, 0), b = FileStamp::FromUtc(t + 1, 0);
        auto diff = b.LocalSeconds() - a.LocalSeconds();
        EXPECT_TRUE(diff == 0 || diff == 2);
        EXPECT_EQ(a.LocalSeconds() % 2, 0);
    }
}

// The file's odd second floors from 09:03:41 to 09:03:40, and the clock adds one hour. The string
// is filled with junk before each call to show that a failure empties it instead of leaving the
// old text.
TEST(Stamp, GetFileDateStrOnRealFiles) {
    test::TempTree t;
    t.File("a.txt", "x", k1980 + 1);
    t.Dir("folder");
    const FixedClock clock(3600);
    std::string s = "junk";
    EXPECT_TRUE(GetFileDateStr(t.Path("a.txt"), s, clock));
    EXPECT_EQ(s, "1980.01.02 10:03:40");
    s = "junk";
    EXPECT_FALSE(GetFileDateStr(t.Path("folder"), s, clock));
    EXPECT_EQ(s, "");
    s = "junk";
    EXPECT_FALSE(GetFileDateStr(t.Path("missing"), s, clock));
    EXPECT_EQ(s, "");
}

TEST(Stamp, OffsetIsTakenWhenTheStampIsTaken) {
    test::TempTree t;
    t.File("a.txt", "x", 1700000000);
    // Gives 0 on the first call and 3600 afterwards. This tells whether the offset is asked for
    // anew with each stamp: a remembered one would make both texts equal. It also means that
    // taking the first stamp may ask the clock only once if it is to use 0 throughout. The counter
    // is mutable because UtcOffsetNow is const.
    struct SwitchingClock final : IStampClock {
        mutable int calls = 0;
        std::int64_t UtcOffsetNow() const override { return calls++ == 0 ? 0 : 3600; }
    } clock;
    std::string first, second;
    ASSERT_TRUE(GetFileDateStr(t.Path("a.txt"), first, clock));
    ASSERT_TRUE(GetFileDateStr(t.Path("a.txt"), second, clock));
    EXPECT_EQ(first, "2023.11.14 22:13:20");
    EXPECT_EQ(second, "2023.11.14 23:13:20");
}

#ifndef _WIN32
// The link is made now and has a current time of its own, so the 1980 text shows that the target's
// time was read. A FIFO has a time as well but is no regular file, so it is refused like a folder
// and the string is emptied.
TEST(Stamp, LinkToFileIsFollowedAndFifoIsNoFile) {
    test::TempTree t;
    t.File("target.txt", "x", k1980);
    ASSERT_EQ(::symlink(t.Path("target.txt").c_str(), t.Path("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(t.Path("fifo").c_str(), 0600), 0);
    const FixedClock clock(0);
    std::string s;
    EXPECT_TRUE(GetFileDateStr(t.Path("link"), s, clock));
    EXPECT_EQ(s, "1980.01.02 09:03:40");
    EXPECT_FALSE(GetFileDateStr(t.Path("fifo"), s, clock));
    EXPECT_EQ(s, "");
}
#endif

}  // namespace
}  // namespace kes
