// A search as the Search command runs it, for the Windows tests: a recording host,
// the list, the grid and the counters of one walk.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "BuildList.h"

namespace kes::test {

struct RecordingWalkHost final : IWalkHost {
    std::vector<std::string> messages;
    void ShowCounters(const TCompCnt&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

struct WinSearch {
    RecordingWalkHost host;
    TResultGrid grid;
    TCheckList list;
    TCompCnt cnt;
    bool prgEnd = false;
    bool over = false;

    void Run(const NString& from, const NString& to) { Run(from, from, to); }
    void Run(const NString& org, const NString& from, const NString& to) {
        StGridClear(grid);
        list.Clear();
        cnt = {};
        over = false;
        TFolderWalk walk(host, grid, prgEnd, over);
        walk.BuildList(org, from, to, list, cnt);
    }
    std::set<std::string> Texts() const {
        std::set<std::string> out;
        for (std::size_t i = 0; i < list.Count(); ++i) out.insert(list.Text(i));
        return out;
    }
};

}  // namespace kes::test
