// The stamp on Windows is what FileAge gives: the last-write time brought to local time
// by FileTimeToLocalFileTime, then cut to a DOS date-time by FileTimeToDosDateTime.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "FileStamp.h"
#include "TempTree.h"

namespace kes {
namespace {

FILETIME LastWrite(const NString& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d));
    return d.ftLastWriteTime;
}

std::string Text(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u.%02u.%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
    return buf;
}

// The stamp as the system's own two calls make it, for times the DOS date-time holds.
std::string DosStamp(const FILETIME& utc) {
    FILETIME local;
    WORD date = 0, time = 0;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        return {};
    return Text(1980u + (date >> 9), (date >> 5) & 15u, date & 31u, time >> 11u, (time >> 5) & 63u,
                (time & 31u) * 2u);
}

// Local time as the system gives it, floored to an even second.
std::string LocalStamp(const FILETIME& utc) {
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
    return Text(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond & ~1u);
}

struct Time {
    std::int64_t utc;  // seconds since 1970 UTC
    std::int32_t nsec;
    const char* what;
};

// A day away from the ends of the DOS range, so every time zone keeps them inside.
const Time kInside[] = {
    {315619200, 0, "1980-01-02 00:00:00"},
    {315651821, 0, "1980-01-02 09:03:41, odd second"},
    {951868799, 999999900, "2000-02-29 23:59:59.9999999, leap day, last tick"},
    {1700000000, 0, "2023-11-14 22:13:20"},
    {1704067199, 500000000, "2023-12-31 23:59:59.5"},
    {1705320000, 0, "2024-01-15 12:00:00, winter"},
    {1719835200, 0, "2024-07-01 12:00:00, summer"},
    {1711846800, 0, "2024-03-31 01:00:00, a daylight saving change"},
    {2147483648LL, 0, "2038-01-19 03:14:08, past 32-bit time_t"},
    {4102444799LL, 0, "2099-12-31 23:59:59"},
    {4354732799LL, 0, "2107-12-30 23:59:59"},
};

TEST(WinStamp, EqualsTheDosDateTimeOfTheLocalFileTime) {
    test::TempTree t;
    for (const Time& c : kInside) {
        t.File("f.txt", "x", c.utc);
        t.SetMtime("f.txt", c.utc, c.nsec);
        const std::string expected = DosStamp(LastWrite(t.Path("f.txt")));
        ASSERT_EQ(expected.size(), 19u) << c.what;
        std::string ours;
        EXPECT_TRUE(GetFileDateStr(t.Path("f.txt"), ours)) << c.what;
        EXPECT_EQ(ours, expected) << c.what;
    }
}

TEST(WinStamp, OutsideTheDosRangeItIsLocalTimeFlooredToAnEvenSecond) {
    const Time outside[] = {
        {0, 0, "1970-01-01"},
        {299635201, 0, "1979-07-01 00:00:01"},
        {4371033600LL, 0, "2108-07-06 16:00:00"},
        {-2208988800LL, 0, "1900-01-01"},
    };
    test::TempTree t;
    for (const Time& c : outside) {
        t.File("f.txt", "x", c.utc);
        const FILETIME ft = LastWrite(t.Path("f.txt"));
        std::string ours;
        EXPECT_TRUE(GetFileDateStr(t.Path("f.txt"), ours)) << c.what;
        EXPECT_EQ(ours, LocalStamp(ft)) << c.what;
    }
}

TEST(WinStamp, ClockOffsetIsTheOneFileTimeToLocalFileTimeApplies) {
    // For times of both halves of the year: the offset in force now, whatever the
    // file's date.
    for (const Time& c : kInside) {
        const auto ticks = static_cast<ULONGLONG>(c.utc + 11644473600LL) * 10000000ULL;
        const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        FILETIME local;
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        const auto localTicks =
            (static_cast<ULONGLONG>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
        const auto offset = static_cast<std::int64_t>(localTicks - ticks) / 10000000;
        EXPECT_EQ(SystemStampClock().UtcOffsetNow(), offset) << c.what;
    }
}

TEST(WinStamp, FolderAndMissingFileHaveNoStamp) {
    test::TempTree t;
    t.Dir("folder");
    std::string s = "junk";
    EXPECT_FALSE(GetFileDateStr(t.Path("folder"), s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(GetFileDateStr(t.Path("missing.txt"), s));
    EXPECT_FALSE(GetFileDateStr(t.Path("missing-folder\\x.txt"), s));
    EXPECT_EQ(s, "");
}

}  // namespace
}  // namespace kes
