// What the Windows tests share: a search as the Search command runs it, a spare drive
// letter, and the \\?\ form for trees deeper than MAX_PATH.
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

struct RecordingWalkHost final : IWalkHost {
    std::vector<std::string> messages;
    void ShowCounters(const SearchCounts&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

struct WinSearch {
    RecordingWalkHost host;
    ResultGrid grid;
    TickedList list;
    SearchCounts cnt;
    bool prgEnd = false;
    bool over = false;

    void Run(const NString& from, const NString& to) { Run(from, from, to); }
    void Run(const NString& org, const NString& from, const NString& to) {
        ClearGrid(grid);
        list.Clear();
        cnt = {};
        over = false;
        FolderWalk walk(host, grid, prgEnd, over);
        walk.Search(org, from, to, list, cnt);
    }
    std::set<std::string> Texts() const {
        std::set<std::string> out;
        for (std::size_t i = 0; i < list.Count(); ++i) out.insert(list.Text(i));
        return out;
    }
};

}  // namespace kes::test
