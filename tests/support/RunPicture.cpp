/*
 * Turns a run and the destination it leaves into plain strings, so that two runs can be compared
 * with == or as one text. The run goes first, then the host's records are copied and the
 * destination is read from disk.
 */
#include "RunPicture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "TempTree.h"

namespace kes::test {

namespace fs = std::filesystem;

namespace {

const char* OutcomeName(RunOutcome o) {
    switch (o) {
        case RunOutcome::Refused:
            return "refused";
        case RunOutcome::Finished:
            return "finished";
        case RunOutcome::SourceMissing:
            return "source missing";
        case RunOutcome::Stopped:
            return "stopped";
    }
    return "?";
}

}  // namespace

std::vector<std::string> TreePicture(const NString& root) {
    std::vector<std::string> out;
    // The iterator does not enter linked folders, so what lies behind a link stays out of the
    // picture.
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root))) {
        const fs::path rel = fs::relative(e.path(), fs::path(root));
        std::string line = ToUtf8(rel.native());
        // Taken without following links: a link shows as "other" with its own permissions, not as
        // the file or folder it points to.
        const fs::file_status st = e.symlink_status();
        // The mask keeps the permission, set-id and sticky bits. They print in decimal: octal 0644
        // shows as perms=420.
        line += " perms=" + std::to_string(static_cast<int>(st.permissions()) & 07777);
        if (fs::is_directory(st)) {
            line += " folder";
        } else if (fs::is_regular_file(st)) {
            const auto time = fs::last_write_time(e.path()).time_since_epoch();
            const std::string content = ReadFileAt(e.path().native());
            line +=
                " file time=" +
                std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(time).count()) +
                " size=" + std::to_string(content.size()) +
                " content=" + std::to_string(std::hash<std::string>{}(content));
        } else {
            line += " other";
        }
        out.push_back(std::move(line));
    }
    // Directory order is unspecified and may differ between two equal trees, so only sorted lines
    // can be compared.
    std::sort(out.begin(), out.end());
    return out;
}

RunPicture RunPictured(RecordingHost& h, const StoredSettings& folders, std::size_t workers) {
    const RunResult r = Execute(h, folders, workers);
    RunPicture p;
    p.Result = std::string(OutcomeName(r.Outcome)) + " count=" + std::to_string(r.Count) +
               " failures=" + std::to_string(r.Failures.Total);
    // The host's records are copied whole and not cleared here: a host that has already run brings
    // its earlier failures and events into this picture, so comparisons need a fresh one.
    for (const FileFailure& f : h.Streamed) p.Failures.push_back(ToUtf8(f.Path) + ": " + f.Reason);
    p.Events = h.Events;
    p.Tree = TreePicture(folders.Destination);
    return p;
}

std::string Flat(const RunPicture& p) {
    std::string s = p.Result + "\n";
    for (const auto* part : {&p.Failures, &p.Events, &p.Tree}) {
        for (const std::string& line : *part) s += line + "\n";
        // Closes each part even when it is empty, so a line that belongs to failures cannot read
        // the same as one among the events.
        s += "--\n";
    }
    return s;
}

}  // namespace kes::test
