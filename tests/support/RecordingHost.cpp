/*
 * Takes a test through search, tick and run with no window. A folder walk fills the host's list,
 * the ticked entries and the mode become a request, and that request passes through the steps
 * before the job, the job itself and the steps after it, with the host receiving what each one
 * reports.
 */
#include "RecordingHost.h"

#include "SearchCounts.h"

namespace kes::test {

int RecordingHost::Find(const std::string& rel) const {
    // The list is compared in native form, so on Windows "a/b.txt" is looked up as "a\b.txt".
    NString want = FromUtf8(rel);
    for (auto& c : want)
        if (c == KES_N('/')) c = kSep;
    for (std::size_t i = 0; i < List.Count(); ++i)
        if (List.Entries().RelPath(i) == want) return static_cast<int>(i);
    return -1;
}

RunRequest RecordingHost::Request(const StoredSettings& folders) const {
    return TickedRequest(Mode == 1 ? RunMode::Delete : RunMode::Copy,
                         FolderPair{folders.Source, folders.Destination}, List);
}

SearchCounts Search(RecordingHost& host, const NString& from, const NString& to) {
    ResultGrid grid;
    ListingProgress listed(host.List, grid);
    SearchCounts cnt;
    // Drops the entries of an earlier search, so one host can search again after a run.
    host.List.Clear();
    FolderWalk walk(listed, {});
    walk.Search(from, from, to, cnt);
    return cnt;
}

RunResult Execute(RecordingHost& host, const StoredSettings& folders,
                  std::optional<std::size_t> workers) {
    const RunRequest request = host.Request(folders);
    // When the steps before the job say no, the job and EndExecute are both skipped and a default
    // result is returned.
    if (!BeginExecute(host, request)) return {};
    CopyRun run(request, host, host.Stop.get_token());
    if (workers) run.SetStageWorkers(*workers);
    if (host.OnCheck) run.SetCheckHook(host.OnCheck);
    const RunResult r = run.Run();
    EndExecute(host, request.Mode, r);
    return r;
}

RunResult SearchTickAllAndRun(RecordingHost& host, const StoredSettings& folders, int mode) {
    Search(host, folders.Source, folders.Destination);
    host.TickAll();
    host.Mode = mode;
    return Execute(host, folders);
}

}  // namespace kes::test
