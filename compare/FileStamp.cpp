// The file stamp: local time from the file's UTC time and the offset in force, held in
// two-second steps and written as "YYYY.MM.DD hh:nn:ss" through <chrono>'s calendar.
#include "FileStamp.h"

#include <chrono>
#include <ctime>
#include <ratio>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes {

namespace {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year_month_day;

// Seconds since 1970-01-01 00:00:00 of the start of a day (proleptic Gregorian calendar).
constexpr std::int64_t SecondsAt(year_month_day date) {
    return std::chrono::duration_cast<seconds>(sys_days{date}.time_since_epoch()).count();
}

constexpr std::int64_t kMinLocal = SecondsAt(std::chrono::year{0} / std::chrono::January / 1);
// 86398 is 23:59:58, the last even second of the day. Both limits are even, so flooring a held
// time cannot take it out of range.
constexpr std::int64_t kMaxLocal =
    SecondsAt(std::chrono::year{9999} / std::chrono::December / 31) + 86398;

// The stamp moves in two-second steps, down to the step a time falls in.
constexpr std::int64_t FloorEven(std::int64_t v) {
    using TwoSeconds = std::chrono::duration<std::int64_t, std::ratio<2>>;
    // Floors towards the past, also before 1970: 5 becomes 4 and -1 becomes -2, where plain
    // integer division would give 0.
    return std::chrono::duration_cast<seconds>(std::chrono::floor<TwoSeconds>(seconds{v})).count();
}

// Expects v below 100; 7 gives "07".
void Put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

class SystemClock final : public IStampClock {
  public:
    std::int64_t UtcOffsetNow() const override {
#ifdef _WIN32
        // The bias FileTimeToLocalFileTime applies: the one in force now.
        TIME_ZONE_INFORMATION tz;
        DWORD r = GetTimeZoneInformation(&tz);
        // Windows counts the bias in minutes from local time to UTC, so the sign is turned at the
        // end: -60 with a daylight bias of -60 gives -120, returned as 7200 seconds.
        LONG bias = tz.Bias;
        if (r == TIME_ZONE_ID_DAYLIGHT)
            bias += tz.DaylightBias;
        else if (r == TIME_ZONE_ID_STANDARD)
            bias += tz.StandardBias;
        return -static_cast<std::int64_t>(bias) * 60;
#else
        std::time_t now = std::time(nullptr);
        struct tm tm;
        if (!localtime_r(&now, &tm)) return 0;
        // Seconds east of UTC with daylight saving included. It is today's offset even for a file
        // written in another season, so its stamp can differ by an hour between summer and winter.
        return tm.tm_gmtoff;
#endif
    }
};

}  // namespace

const IStampClock& SystemStampClock() {
    static const SystemClock clock;
    return clock;
}

FileStamp FileStamp::FromLocal(std::int64_t localSeconds) {
    FileStamp s;
    if (localSeconds < kMinLocal) localSeconds = kMinLocal;
    if (localSeconds > kMaxLocal) localSeconds = kMaxLocal;
    // Floored after the limits are applied, so every stamp made here is even and differs from the
    // empty one.
    s.v_ = FloorEven(localSeconds);
    return s;
}

FileStamp FileStamp::FromUtc(std::int64_t utcSeconds, std::int64_t offsetSeconds) {
    // Saturate instead of overflowing for absurd times; the range is held anyway.
    if (utcSeconds < kMinLocal - 86400) utcSeconds = kMinLocal - 86400;
    // The day of slack is wider than a zone's offset, so a time just past the limit can still be
    // brought back exactly: kMaxLocal + 3600 with an offset of -18000 gives kMaxLocal - 14400.
    if (utcSeconds > kMaxLocal + 86400) utcSeconds = kMaxLocal + 86400;
    return FromLocal(utcSeconds + offsetSeconds);
}

int FileStamp::Format(char* out) const {
    if (Empty()) return 0;
    const sys_seconds when{seconds{v_}};
    // Rounding down to the day keeps the time of day positive before 1970: -2 falls on 1969.12.31
    // at 23:59:58.
    const sys_days day = std::chrono::floor<days>(when);
    const year_month_day date{day};
    const std::chrono::hh_mm_ss time{when - day};
    // The limits on v_ keep the year within 0 to 9999, so the conversion loses nothing and four
    // digits are enough.
    const auto y = static_cast<unsigned>(static_cast<int>(date.year()));
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '.';
    Put2(out + 5, static_cast<unsigned>(date.month()));
    out[7] = '.';
    Put2(out + 8, static_cast<unsigned>(date.day()));
    out[10] = ' ';
    Put2(out + 11, static_cast<unsigned>(time.hours().count()));
    out[13] = ':';
    Put2(out + 14, static_cast<unsigned>(time.minutes().count()));
    out[16] = ':';
    Put2(out + 17, static_cast<unsigned>(time.seconds().count()));
    return 19;
}

std::string FileStamp::Text() const {
    char buf[19];
    int n = Format(buf);
    // Format writes no terminating null, so the length has to be passed; 0 gives the empty text.
    return std::string(buf, static_cast<size_t>(n));
}

FileStamp StampOf(const FileInfo& info, const IStampClock& clock) {
    if (info.Kind != FileKind::File) return {};
    return FileStamp::FromUtc(info.MtimeSec, clock.UtcOffsetNow());
}

bool GetFileStamp(const NString& path, FileStamp& stamp, const IStampClock& clock) {
    // Assigned on failure as well, so a stamp left from an earlier call does not survive.
    stamp = StampOf(StatPath(path), clock);
    return !stamp.Empty();
}

bool GetFileDateStr(const NString& path, std::string& stamp, const IStampClock& clock) {
    FileStamp s;
    bool ok = GetFileStamp(path, s, clock);
    stamp = s.Text();
    return ok;
}

}  // namespace kes
