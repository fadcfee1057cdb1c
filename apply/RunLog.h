// The record of every copy and delete run: one line per file and a closing line,
// appended as tab-separated UTF-8 that a spreadsheet and grep both read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CopyRun.h"
#include "NativeString.h"
#include "SystemError.h"

namespace kes {

// The heading line of every log file (and the columns of each line after it).
inline constexpr const char* kRunLogHeading = "time\trun\taction\tpath\tsize\tresult\tdetail";
// Days a day's file is kept.
inline constexpr int kRunLogKeepDays = 30;

struct LogDate {
    int Year = 0, Month = 0, Day = 0;
};

// The folder of the day's files: $XDG_STATE_HOME/Kestrune/logs (by default
// ~/.local/state/Kestrune/logs) on POSIX, %LOCALAPPDATA%\Kestrune\logs on Windows.
// Empty when the environment names no such place.
NString DefaultLogFolder();
// The name of a day's file: "kestrune-2026-12-15.log".
NString LogFileName(const LogDate& date);
// The day a file name of exactly that form stands for; false for any other name.
bool LogFileDate(NStringView name, LogDate& date);
// Whether a day's file of `day` is past keeping on `today`.
bool LogExpired(const LogDate& day, const LogDate& today, int keepDays = kRunLogKeepDays);

// The file a run appends to, opened private and never through a link.
class LogFile {
  public:
    virtual ~LogFile() = default;
    // Appends bytes; false with the system's words in why.
    virtual bool Append(std::string_view bytes, std::string& why) = 0;
    // Makes what was appended durable.
    virtual bool Sync(std::string& why) = 0;
    // The file held nothing when it was opened.
    virtual bool WasEmpty() const = 0;
};

// A log file opened, or why it could not be.
struct OpenedLog {
    std::unique_ptr<LogFile> File;
    std::string Why;
};

// The day's file in folder (the folder made, 0700, when missing; refused when it is a
// link, or not the user's own and private); the day's files past keeping are removed.
OpenedLog OpenDailyLog(const NString& folder, const LogDate& today);
// A file the user named (created 0600; never opened through a link).
OpenedLog OpenNamedLog(const NString& path);

// The file --log names, or with none the day's file in the default folder.
OpenedLog OpenRunLogFile(const NString& named);

// The clock the lines are stamped with: local time.
struct LogTime {
    LogDate Date;
    int Hour = 0, Minute = 0, Second = 0;
};
LogTime LogNow();
// This process's id, which tells two runs of the same second apart.
unsigned long LogProcessId();

// One run's record. A record that cannot be written never stops the run: the first
// failure is kept to be reported once, and nothing more is tried.
class RunLog {
  public:
    // Without a file, TakeTrouble() tells why.
    explicit RunLog(OpenedLog opened);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The opening line: the action, the two folders.
    void Start(std::string_view action, NStringView from, NStringView to);
    // A file done: its path below the source, its size, and its failure if it failed.
    void File(NStringView rel, std::uint64_t size, const FileFailure* failure);
    // A failure of putting copies in place or of the final flush (its full path).
    void Placing(const FileFailure& failure);
    // The closing line: how the run ended, its counts and the bytes of the files done
    // without failure; then everything made durable.
    void End(std::string_view result, int count, std::size_t failed);

    // Writes what is held and makes it durable.
    void Sync();
    // Drops the lines not yet written: a run the window refused before it did anything
    // (nothing ticked, the deletion not confirmed) leaves no record. Nothing is written
    // before a run's first 64 KiB of lines or its end.
    void Forget() { held_.clear(); }

    // The first failure of the record, given once: empty on every later call, and
    // while all goes well.
    std::string TakeTrouble();
    bool Troubled() const { return !trouble_.empty(); }

  private:
    void Line(std::string_view action, std::string_view path, std::string_view size,
              std::string_view result, std::string_view detail);
    void Write();
    void Fail(const std::string& why);

    std::unique_ptr<LogFile> file_;
    std::string run_;  // the run's own mark, the same on each of its lines
    std::string action_ = "copy";
    std::string held_;
    std::uint64_t bytes_ = 0;
    std::string trouble_;
    bool told_ = false;
};

// The word of the closing line for a run's outcome ("finished", "stopped", ...).
const char* OutcomeWord(RunOutcome outcome);

}  // namespace kes
