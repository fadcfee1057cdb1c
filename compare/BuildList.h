// The recursive folder comparison: walks the source tree against the destination
// tree and lists the files that are new or newer in the source.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "EntryList.h"
#include "FileStamp.h"
#include "Fnc_CopyFile.h"
#include "ResultGrid.h"

namespace kes {

// What the walk needs of a window. The walk never calls into the window otherwise.
class IWalkHost {
public:
    virtual ~IWalkHost() = default;
    // The five counters as decimal numbers, and the result counter emptied.
    virtual void ShowCounters(const TCompCnt& cnt) = 0;
    // Lets all waiting window messages be handled.
    virtual void ProcessMessages() = 0;
    // A modal message with an OK button (UTF-8 text).
    virtual void ShowMessage(const std::string& text) = 0;
};

// "検索対象結果が、１０，０００件を" CR LF CR LF "超えた為、途中終了しました！！"
extern const char* const kListLimitMessage;
inline constexpr int kListLimit = 10000;

class TFolderWalk {
public:
    TFolderWalk(IWalkHost& host, TResultGrid& grid, const bool& prgEndFlag, bool& overFlag,
                const IStampClock& clock = SystemStampClock());

    void BuildList(const NString& OrgPath, const NString& FmPath, const NString& ToPath,
                   TCheckList& CkListBox, TCompCnt& CompCnt);

    // The number of listed files after which no further folder is entered; 0 for none
    // (benchmarks compare whole walks).
    void SetListLimit(int limit) { limit_ = limit; }

    // How long a file loop may run before it lets messages through.
    void SetPumpInterval(std::chrono::milliseconds ms) { pumpInterval_ = ms; }

private:
    struct Level;
    void Walk(const Folder* src, const Folder* dst, NString& rel, TCheckList& list,
              TCompCnt& cnt, const Level* parent, bool viaLink);
    void EnterFolder(const Folder& src, const Folder* dst, const NString& name, NString& rel,
                     TCheckList& list, TCompCnt& cnt, const Level* here, bool viaLink);
    void CompareFile(const FileInfo& srcInfo, const Folder* dst, const NString& name,
                     const NString& rel, TCheckList& list, TCompCnt& cnt);
    void PumpIfDue();

    IWalkHost& host_;
    TResultGrid& grid_;
    const bool& prgEnd_;
    bool& over_;
    const IStampClock& clock_;
    std::int64_t offset_ = 0;
    int limit_ = kListLimit;
    std::chrono::milliseconds pumpInterval_{50};
    std::chrono::steady_clock::time_point lastPump_;
    unsigned sinceCheck_ = 0;
};

}  // namespace kes
