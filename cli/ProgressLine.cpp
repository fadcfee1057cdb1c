// The progress line: carriage return, the text, blanks over what was longer before.
// Only ASCII is drawn, so the columns are the bytes.
#include "ProgressLine.h"

#include <cstdio>

#include "Console.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kes::cli {

namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);

// Adding 0.5 before the cast rounds to the nearest second: 3725.6 becomes 3726, shown as 1:02:06.
std::string Duration(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace

bool ProgressWanted(Progress choice) {
    if (choice != Progress::Auto) return choice == Progress::On;
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

std::string CountText(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 at
    // 4, then 1,234,567 at 1. The index is signed so that fewer than three digits end the loop at
    // once.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3)
        digits.insert(static_cast<std::size_t>(i), ",");
    return digits;
}

std::string BytesText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    // Units step by 1000, not 1024, so 1500000 gives 1.5 MB; the bound on u keeps the index inside
    // kUnits.
    while (v >= 1000 && u < 5) {
        v /= 1000;
        ++u;
    }
    char buf[32];
    if (u == 0)
        std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
    return buf;
}

// A true answer also records the phase and time, so the caller must draw after it. Within one
// phase drawings lie at least kRedraw apart; a new phase or a cleared line is drawn at once.
bool ProgressLine::Due(Phase phase) {
    if (!on_) return false;
    const auto now = Clock::now();
    if (phase == phase_ && shown_ > 0 && now - last_ < kRedraw) return false;
    // Must come before phase_ is overwritten, since the change into Run is what starts the clock
    // for the rate.
    if (phase == Phase::Run && phase_ != Phase::Run) runStart_ = now;
    phase_ = phase;
    last_ = now;
    return true;
}

void ProgressLine::Draw(const std::string& text) {
    std::string line = "\r" + text;
    // A shorter text leaves the old tail standing: after 20 columns, one of 15 gets 5 blanks.
    if (text.size() < shown_) line.append(shown_ - text.size(), ' ');
    // Kept at 1 or more, because 0 means to Due and Clear that nothing is drawn.
    shown_ = text.size() > 0 ? text.size() : 1;
    stop_.Wrote(WriteText(stderr, line));
}

void ProgressLine::Searching(const SearchCounts& c) {
    if (!Due(Phase::Search)) return;
    const auto files = static_cast<std::uint64_t>(c.NewFiles) + c.Newer + c.Older + c.Equal;
    Draw("searching: " + CountText(static_cast<std::uint64_t>(c.Folders)) + " folders, " +
         CountText(files) + " files");
}

void ProgressLine::Sizing(std::size_t done, std::size_t total) {
    if (!Due(Phase::Sizing)) return;
    Draw("sizing: " + CountText(done) + "/" + CountText(total) + " files");
}

void ProgressLine::Running(const char* verb, std::size_t files, std::size_t totalFiles,
                           std::uint64_t bytes, std::uint64_t totalBytes) {
    if (!Due(Phase::Run)) return;
    std::string text = std::string(verb) + ": " + CountText(files) + "/" + CountText(totalFiles) +
                       " files, " + BytesText(bytes) + "/" + BytesText(totalBytes);
    const double seconds = std::chrono::duration<double>(Clock::now() - runStart_).count();
    // Both conditions keep rate above zero for the division below. With 50 of 200 MB done in 10 s,
    // the rate is 5 MB/s and 0:00:30 is left.
    if (seconds >= 1 && bytes > 0) {
        const double rate = static_cast<double>(bytes) / seconds;
        text += ", " + BytesText(static_cast<std::uint64_t>(rate)) + "/s, " +
                Duration(static_cast<double>(totalBytes > bytes ? totalBytes - bytes : 0) / rate) +
                " left";
    }
    Draw(text);
}

void ProgressLine::Clear() {
    if (!on_ || shown_ == 0) return;
    stop_.Wrote(WriteText(stderr, "\r" + std::string(shown_, ' ') + "\r"));
    shown_ = 0;
}

}  // namespace kes::cli
