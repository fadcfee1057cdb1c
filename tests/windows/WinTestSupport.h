// What the Windows tests share: a search as the Search command runs it, a spare drive
// letter, folder links, and the \\?\ form for trees deeper than MAX_PATH.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "FolderWalk.h"
#include "SearchCounts.h"

namespace kes::test {

// The \\?\ form, for making and removing a tree deeper than MAX_PATH with the plain API.
inline NString Long(const NString& path) {
    return L"\\\\?\\" + path;
}

// Sets a file's attributes; true when the file system kept them.
inline bool SetAttributesKept(const NString& path, DWORD attrs) {
    return SetFileAttributesW(path.c_str(), attrs) &&
           (GetFileAttributesW(path.c_str()) & attrs) == attrs;
}

// Makes link a symbolic link to the folder target; true when a link stands there now.
inline bool MakeFolderLink(const NString& link, const NString& target) {
    const bool made = CreateSymbolicLinkW(
        link.c_str(), target.c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attrs = GetFileAttributesW(link.c_str());
    // Some systems report success and make nothing.
    return made && attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A spare drive for the work on a drive root: one that DefineDosDeviceW makes (as
// subst does), or the empty one the test runner names in KESTRUNE_TEST_DRIVE.
// Empty Drive() when there is none.
class SpareDrive {
  public:
    explicit SpareDrive(const NString& target);
    ~SpareDrive();
    SpareDrive(const SpareDrive&) = delete;
    SpareDrive& operator=(const SpareDrive&) = delete;
    const NString& Drive() const { return drive_; }

  private:
    NString drive_;
    bool defined_ = false;
};

// The walk's messages as the window shows them: the limit, then the folders that could
// not be opened.
struct RecordingWalkHost final : ListingProgress {
    using ListingProgress::ListingProgress;
    std::vector<std::string> messages;
    void LimitReached() override { messages.push_back(kListLimitMessage); }
    void Ended(const WalkOutcome& outcome) {
        if (!outcome.Unopened.Empty()) messages.push_back(UnopenedFoldersMessage(outcome.Unopened));
    }
};

struct WinSearch {
    ResultGrid grid;
    TickedList list;
    RecordingWalkHost host{list, grid};
    SearchCounts cnt;
    std::stop_source stop;
    bool over = false;

    void Run(const NString& from, const NString& to) { Run(from, from, to); }
    void Run(const NString& org, const NString& from, const NString& to) {
        ClearGrid(grid);
        list.Clear();
        cnt = {};
        over = false;
        FolderWalk walk(host, stop.get_token());
        const WalkOutcome outcome = walk.Search(org, from, to, cnt);
        over = outcome.CutShort;
        host.Ended(outcome);
    }
    std::set<std::string> Texts() const {
        std::set<std::string> out;
        for (std::size_t i = 0; i < list.Count(); ++i) out.insert(list.Text(i));
        return out;
    }
};

}  // namespace kes::test
