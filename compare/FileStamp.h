// The file stamp: a file's local last-write time at two-second resolution, as a value
// whose order is the order of its 19-character text "YYYY.MM.DD hh:nn:ss".
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <string>

#include "FileSystem.h"
#include "NativeString.h"

namespace kes {

// Gives the offset of local time from UTC, in seconds, in force at the moment it is
// asked. Tests inject their own.
class IStampClock {
  public:
    virtual ~IStampClock() = default;
    virtual std::int64_t UtcOffsetNow() const = 0;
};

// The machine's clock and time zone.
const IStampClock& SystemStampClock();

class FileStamp {
  public:
    FileStamp() = default;  // the empty stamp: no file

    // From a UTC last-write time and the local offset: local time floored to an even
    // second, held within the years 0000 to 9999 so the text keeps its width.
    static FileStamp FromUtc(std::int64_t utcSeconds, std::int64_t offsetSeconds);
    // From local seconds since 1970-01-01 00:00:00 local (floored and held as above).
    static FileStamp FromLocal(std::int64_t localSeconds);

    bool Empty() const { return v_ == kNone; }
    std::int64_t LocalSeconds() const { return v_; }

    // "YYYY.MM.DD hh:nn:ss", or the empty text for the empty stamp.
    std::string Text() const;
    // Writes the text into out (at least 19 chars); returns the length (0 or 19).
    int Format(char* out) const;

    auto operator<=>(const FileStamp&) const = default;

  private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::int64_t v_ = kNone;
};

// The stamp of a file from an already taken stat: empty unless it is a file.
// A FIFO, socket or device gives the empty stamp as well.
FileStamp StampOf(const FileInfo& info, const IStampClock& clock);

// The stamp of the file at path (links followed): true and the stamp when the path
// names a file; false and the empty stamp for a folder or nothing.
bool GetFileStamp(const NString& path, FileStamp& stamp,
                  const IStampClock& clock = SystemStampClock());

// The same as text: true and the 19-character stamp, or false and "".
bool GetFileDateStr(const NString& path, std::string& stamp,
                    const IStampClock& clock = SystemStampClock());

}  // namespace kes
