// The progress line of kestrune-cli on a terminal: one line on standard error, redrawn
// at most ten times a second and cleared before any other line and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "SearchCounts.h"
#include "Signals.h"

namespace kes::cli {

// Whether the line is drawn: as the user said, or when standard error is a terminal.
bool ProgressWanted(Progress choice);

class ProgressLine {
  public:
    // A closed standard error stops the run through stop.
    ProgressLine(bool on, StopSignals& stop) : on_(on), stop_(stop) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool On() const { return on_; }

    // The search: folders and files seen so far.
    void Searching(const SearchCounts& counts);
    // The sizes of the ticked files being taken, before a copy.
    void Sizing(std::size_t done, std::size_t total);
    // The run: files and bytes done of all, the rate and the time left.
    void Running(const char* verb, std::size_t files, std::size_t totalFiles, std::uint64_t bytes,
                 std::uint64_t totalBytes);
    // Takes the line away, so a message can be written on a line of its own.
    void Clear();

  private:
    enum class Phase { None, Search, Sizing, Run };
    // Whether to draw now: at the start of each phase, then at most ten times a second.
    bool Due(Phase phase);
    void Draw(const std::string& text);

    using Clock = std::chrono::steady_clock;
    bool on_;
    StopSignals& stop_;
    std::size_t shown_ = 0;  // columns of the line on the screen; 0 when none
    Clock::time_point last_{};
    Clock::time_point runStart_{};
    Phase phase_ = Phase::None;
};

// Bytes for people: "532 B", "1.2 MB", "10.5 GB".
std::string BytesText(std::uint64_t bytes);
// A count with thousands separators: "200,000".
std::string CountText(std::uint64_t n);

}  // namespace kes::cli
