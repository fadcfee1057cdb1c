/*
 * Runs the folder walk under a host that shows nothing and looks up one entry of the resulting
 * list by its path relative to the root.
 */
#include "RecordingHost.h"

namespace kes::test {

namespace {

class QuietWalkHost final : public IWalkHost {
  public:
    void ShowCounters(const TCompCnt&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string&) override {}
};

}  // namespace

int RecordingHost::Find(const std::string& rel) const {
    NString want = FromUtf8(rel);
    // Tests write '/', so the wanted name takes on the platform's separator before it is compared
    // with the list's paths.
    for (auto& c : want)
        if (c == KES_N('/')) c = kSep;
    for (std::size_t i = 0; i < List.Count(); ++i)
        if (List.Entries().RelPath(i) == want) return static_cast<int>(i);
    return -1;
}

TCompCnt Search(RecordingHost& host, const NString& from, const NString& to) {
    QuietWalkHost walkHost;
    TResultGrid grid;
    const bool prgEnd = false;
    bool over = false;
    TCompCnt cnt;
    host.List.Clear();
    TFolderWalk walk(walkHost, grid, prgEnd, over);
    walk.BuildList(from, from, to, host.List, cnt);
    return cnt;
}

}  // namespace kes::test
