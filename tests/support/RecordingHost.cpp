#include "RecordingHost.h"

#include "SearchCounts.h"

namespace kes::test {

int RecordingHost::Find(const std::string& rel) const {
    NString want = FromUtf8(rel);
    for (auto& c : want)
        if (c == KES_N('/')) c = kSep;
    for (std::size_t i = 0; i < List.Count(); ++i)
        if (List.Entries().RelPath(i) == want) return static_cast<int>(i);
    return -1;
}

SearchCounts Search(RecordingHost& host, const NString& from, const NString& to) {
    ResultGrid grid;
    ListingProgress listed(host.List, grid);
    const StopFlag never;
    SearchCounts cnt;
    host.List.Clear();
    FolderWalk walk(listed, never);
    walk.Search(from, from, to, cnt);
    return cnt;
}

RunResult SearchTickAllAndRun(RecordingHost& host, const StoredSettings& folders, int mode) {
    Search(host, folders.Source, folders.Destination);
    host.TickAll();
    host.Mode = mode;
    const bool prgEnd = false;
    return CopyRun(host, folders, prgEnd).Run();
}

}  // namespace kes::test
