// What a copy run left behind, taken whole so that two runs can be compared: its result,
// what it told the window, and every entry of the destination tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "RecordingHost.h"

namespace kes::test {

struct RunPicture {
    std::string Result;                 // outcome, count, failures in all
    std::vector<std::string> Failures;  // every failure as met, in order: path and reason
    std::vector<std::string> Events;    // what the window was asked, in order
    std::vector<std::string> Tree;      // each entry: path, kind, mode, time, size, content
    bool operator==(const RunPicture&) const = default;
};

// Every entry below root, sorted, with what a copy must carry over.
std::vector<std::string> TreePicture(const NString& root);

// Runs the host's ticked entries with the given number of stage workers and pictures it.
RunPicture RunPictured(RecordingHost& h, const StoredSettings& folders, std::size_t workers);

// The picture as lines, for a comparison made in another process.
std::string Flat(const RunPicture& p);

}  // namespace kes::test
