// The run record's lines and the names and days of its files, the same on every platform.
#include "RunLog.h"

#include <cstdio>

#include "EscapeName.h"

namespace kes {

namespace {

// Lines are held and written in pieces of this size, and at the end of the run.
constexpr std::size_t kHeld = 64 * 1024;

// The system's words as one cell: no tab or line break may split the line.
std::string Cell(std::string_view text) {
    // One space replaces each such character, so "\r\n" becomes two spaces and the length stays
    // the same.
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    return out;
}

std::string TimeText(const LogTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Date.Year, t.Date.Month,
                  t.Date.Day, t.Hour, t.Minute, t.Second);
    return buf;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysOf(const LogDate& d) {
    // Counts years from March, so a leap day is the last day of its year. For 1970-01-01, y is
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const int y = d.Year - (d.Month <= 2 ? 1 : 0);
    // Integer division rounds toward zero; taking 399 off a negative year first makes it round
    // down, which keeps yoe within 0 to 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (d.Month + (d.Month > 2 ? -3 : 9)) + 2) / 5 + d.Day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

NString LogFileName(const LogDate& date) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "kestrune-%04d-%02d-%02d.log", date.Year, date.Month, date.Day);
    return FromUtf8(buf);
}

bool LogFileDate(NStringView name, LogDate& date) {
    // "kestrune-YYYY-MM-DD.log", nothing more or less.
    static constexpr std::string_view kForm = "kestrune-####-##-##.log";
    // Must come before the loop, which indexes name by the positions of kForm.
    if (name.size() != kForm.size()) return false;
    int digits[8];
    int n = 0;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const NChar c = name[i];
        if (kForm[i] == '#') {
            if (c < KES_N('0') || c > KES_N('9')) return false;
            digits[n++] = static_cast<int>(c - KES_N('0'));
        } else if (c != static_cast<NChar>(kForm[i])) {
            return false;
        }
    }
    // The date is filled before its range is checked, so the caller must not use it after a false
    // return.
    date.Year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
    date.Month = digits[4] * 10 + digits[5];
    date.Day = digits[6] * 10 + digits[7];
    // The day is held to 31 in every month: 2026-02-31 passes, and DaysOf gives it the number of
    // March 3.
    return date.Month >= 1 && date.Month <= 12 && date.Day >= 1 && date.Day <= 31;
}

bool LogExpired(const LogDate& day, const LogDate& today, int keepDays) {
    // With 30 days kept, a file of 2026-11-15 is past keeping on 2026-12-15, while that of
    // 2026-11-16 stays. A day later than today gives a negative difference and stays too.
    return DaysOf(today) - DaysOf(day) >= keepDays;
}

OpenedLog OpenRunLogFile(const NString& named) {
    if (!named.empty()) return OpenNamedLog(named);
    return OpenDailyLog(DefaultLogFolder(), LogNow().Date);
}

const char* OutcomeWord(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Refused:
            return "refused";
        case RunOutcome::Finished:
            return "finished";
        case RunOutcome::SourceMissing:
            return "source-missing";
        case RunOutcome::Stopped:
            return "stopped";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "stopped";
}

// Only the File member is moved from, so opened.Why can still be read below.
RunLog::RunLog(OpenedLog opened) : file_(std::move(opened.File)) {
    if (!file_) {
        trouble_ = opened.Why.empty() ? "the log file could not be opened" : opened.Why;
        return;
    }
    const LogTime t = LogNow();
    char mark[48];
    // For example 20261215T093005-4321 for process 4321 at 09:30:05.
    std::snprintf(mark, sizeof mark, "%04d%02d%02dT%02d%02d%02d-%lu", t.Date.Year, t.Date.Month,
                  t.Date.Day, t.Hour, t.Minute, t.Second, LogProcessId());
    run_ = mark;
    // The heading is held like any line, so Forget drops it as well; the file then stays empty,
    // and the next run to open it holds the heading again.
    if (file_->WasEmpty()) held_ = std::string(kRunLogHeading) + "\n";
}

RunLog::~RunLog() {
    Sync();
}

void RunLog::Line(std::string_view action, std::string_view path, std::string_view size,
                  std::string_view result, std::string_view detail) {
    if (!file_) return;
    held_ += TimeText(LogNow());
    // With the time before them, these six cells make the seven columns of kRunLogHeading, in its
    // order. Cells are written as given, so callers must pass text already free of tabs and line
    // breaks.
    for (std::string_view cell : {std::string_view(run_), action, path, size, result, detail}) {
        held_ += '\t';
        held_ += cell;
    }
    held_ += '\n';
    if (held_.size() >= kHeld) Write();
}

void RunLog::Start(std::string_view action, NStringView from, NStringView to) {
    action_ = action;
    Line("start", EscapeName(from), "", action, "to " + EscapeName(to));
}

void RunLog::File(NStringView rel, std::uint64_t size, const FileFailure* failure) {
    // Line makes the same test, but here it also spares the escaping and formatting of the
    // arguments.
    if (!file_) return;
    if (!failure) bytes_ += size;
    Line(action_, EscapeName(rel), std::to_string(size), failure ? "failed" : "ok",
         failure ? Cell(failure->Reason) : std::string());
}

void RunLog::Placing(const FileFailure& failure) {
    Line("place", EscapeName(failure.Path), "", "failed", Cell(failure.Reason));
}

void RunLog::End(std::string_view result, int count, std::size_t failed) {
    Line("end", "", std::to_string(bytes_), result,
         "files=" + std::to_string(count) + " failed=" + std::to_string(failed));
    Sync();
}

void RunLog::Write() {
    // Line and Sync both come here, and Sync also runs in the destructor after End, so finding
    // nothing held is an ordinary case.
    if (!file_ || held_.empty()) return;
    std::string why;
    if (!file_->Append(held_, why)) Fail(why);
    // Cleared after a failure too: Fail has dropped the file by then, and the lines are not tried
    // again.
    held_.clear();
}

void RunLog::Sync() {
    Write();
    std::string why;
    // Tests file_ again because Write may have just dropped it through Fail.
    if (file_ && !file_->Sync(why)) Fail(why);
}

// Dropping the file is what ends the record: Line, Write and Sync do nothing without one. Fail is
// reached only while a file is held, so trouble_ keeps the first failure.
void RunLog::Fail(const std::string& why) {
    trouble_ = why;
    file_.reset();
}

std::string RunLog::TakeTrouble() {
    // Troubled() goes by trouble_ alone, so it stays true after the text has been taken.
    if (told_ || trouble_.empty()) return {};
    told_ = true;
    return trouble_;
}

}  // namespace kes
