#include "FileStamp.h"

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes {

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr std::int64_t kMinLocal = DaysFromCivil(0, 1, 1) * 86400;
constexpr std::int64_t kMaxLocal = DaysFromCivil(9999, 12, 31) * 86400 + 86398;

constexpr std::int64_t FloorEven(std::int64_t v) { return v - (((v % 2) + 2) % 2); }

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
        LONG bias = tz.Bias;
        if (r == TIME_ZONE_ID_DAYLIGHT) bias += tz.DaylightBias;
        else if (r == TIME_ZONE_ID_STANDARD) bias += tz.StandardBias;
        return -static_cast<std::int64_t>(bias) * 60;
#else
        std::time_t now = std::time(nullptr);
        struct tm tm;
        if (!localtime_r(&now, &tm)) return 0;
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
    s.v_ = FloorEven(localSeconds);
    return s;
}

FileStamp FileStamp::FromUtc(std::int64_t utcSeconds, std::int64_t offsetSeconds) {
    // Saturate instead of overflowing for absurd times; the range is held anyway.
    if (utcSeconds < kMinLocal - 86400) utcSeconds = kMinLocal - 86400;
    if (utcSeconds > kMaxLocal + 86400) utcSeconds = kMaxLocal + 86400;
    return FromLocal(utcSeconds + offsetSeconds);
}

int FileStamp::Format(char* out) const {
    if (Empty()) return 0;
    std::int64_t days = v_ >= 0 ? v_ / 86400 : -((-v_ + 86399) / 86400);
    auto secs = static_cast<unsigned>(v_ - days * 86400);
    Civil c = CivilFromDays(days);
    auto y = static_cast<unsigned>(c.y);
    out[0] = static_cast<char>('0' + y / 1000);
    out[1] = static_cast<char>('0' + y / 100 % 10);
    out[2] = static_cast<char>('0' + y / 10 % 10);
    out[3] = static_cast<char>('0' + y % 10);
    out[4] = '.';
    Put2(out + 5, c.m);
    out[7] = '.';
    Put2(out + 8, c.d);
    out[10] = ' ';
    Put2(out + 11, secs / 3600);
    out[13] = ':';
    Put2(out + 14, secs / 60 % 60);
    out[16] = ':';
    Put2(out + 17, secs % 60);
    return 19;
}

std::string FileStamp::Text() const {
    char buf[19];
    int n = Format(buf);
    return std::string(buf, static_cast<size_t>(n));
}

FileStamp StampOf(const FileInfo& info, const IStampClock& clock) {
    if (info.Kind != FileKind::File) return {};
    return FileStamp::FromUtc(info.MtimeSec, clock.UtcOffsetNow());
}

bool GetFileStamp(const NString& path, FileStamp& stamp, const IStampClock& clock) {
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
