/*
 * Walks a source tree depth first beside its destination and lists the files whose stamp is later
 * in the source. BuildList opens both roots; Walk reads one folder, passing files to CompareFile
 * and subfolders to EnterFolder, which calls Walk again. The caller's two stop flags are held by
 * reference and tested before a folder is walked, so files in folders already being read are still
 * compared after a stop.
 */
#include "BuildList.h"

#include <algorithm>

namespace kes {

const char* const kListLimitMessage =
    "検索対象結果が、１０，０００件を\r\n\r\n超えた為、途中終了しました！！";

namespace {

const NString kThumbsDb = KES_N("Thumbs.db");

bool IsDotName(const NString& n) {
    return n.size() <= 2 && !n.empty() && n[0] == KES_N('.') &&
           (n.size() == 1 || n[1] == KES_N('.'));
}

// Files gone through between two looks at the clock.
constexpr unsigned kClockEvery = 128;

}  // namespace

// The folders on the path being walked, so a link back to one of them is not entered
// again. A loop has to pass a link (folders have one parent), so identities are taken
// only below the first link, and for the folders above it when first needed.
struct TFolderWalk::Level {
    const Folder* Dir;
    const Level* Parent;
    bool BelowLink;
    mutable bool IdKnown = false;
    mutable FolderId IdValue{};

    // Asked of the folder once and then kept; the fields are mutable so that a const Level can
    // fill them late.
    FolderId Id() const {
        if (!IdKnown) {
            IdValue = Dir->Id();
            IdKnown = true;
        }
        return IdValue;
    }
    bool IsOnPathAbove() const {
        for (const Level* l = Parent; l; l = l->Parent)
            if (l->Id() == Id()) return true;
        return false;
    }
};

TFolderWalk::TFolderWalk(IWalkHost& host, TResultGrid& grid, const bool& prgEndFlag,
                         bool& overFlag, const IStampClock& clock)
    : host_(host), grid_(grid), prgEnd_(prgEndFlag), over_(overFlag), clock_(clock) {}

void TFolderWalk::BuildList(const NString& OrgPath, const NString& FmPath, const NString& ToPath,
                            TCheckList& CkListBox, TCompCnt& CompCnt) {
    if (over_ || prgEnd_) return;
    // The relative folder is what follows the root and one separator.
    NString rel;
    // With root "/a" and FmPath "/a/b/c", rel starts as "b/c/"; at the root itself it stays empty.
    if (FmPath != OrgPath && FmPath.size() > OrgPath.size() + 1) {
        rel = FmPath.substr(OrgPath.size() + 1);
        rel.push_back(kSep);
    }
    Folder src = Folder::Open(FmPath);
    Folder dst = src.IsOpen() ? Folder::Open(ToPath) : Folder();
    lastPump_ = std::chrono::steady_clock::now();
    sinceCheck_ = 0;
    Walk(&src, &dst, rel, CkListBox, CompCnt, nullptr, false);
}

void TFolderWalk::Walk(const Folder* src, const Folder* dst, NString& rel, TCheckList& list,
                       TCompCnt& cnt, const Level* parent, bool viaLink) {
    if (over_ || prgEnd_) return;
    offset_ = clock_.UtcOffsetNow();

    // The mark passes down to every folder below a link. If a/link leads back to a, the level for
    // link finds a's identity above it and its entries are not read.
    const Level here{src, parent, viaLink || (parent && parent->BelowLink)};
    const bool loop = src->IsOpen() && here.BelowLink && here.IsOnPathAbove();

    if (src->IsOpen() && !loop) {
        Folder::Reader reader(*src);
        DirEntry e;
        while (reader.Ok() && reader.Next(e)) {
            if (IsDotName(e.Name)) continue;
            FileInfo info;
            FileKind kind = e.Hint;
            if (kind == FileKind::None) {
                // Without a type from the reader, only a stat tells file from folder. With one,
                // the stat waits until folders and Thumbs.db have been passed over.
                info = src->StatChild(e.Name);
                kind = info.Kind;
            }
            if (kind == FileKind::Folder) {
                // Told a folder only by a stat: a link, or a file system without types.
                EnterFolder(*src, dst, e.Name, rel, list, cnt, &here, e.Hint == FileKind::None);
                continue;
            }
            if (e.Name == kThumbsDb) continue;
            if (e.Hint != FileKind::None) info = src->StatChild(e.Name);
            CompareFile(info, dst, e.Name, rel, list, cnt);
            PumpIfDue();
        }
    }
    // A folder that did not open or that closes a loop is counted too.
    ++cnt.Folder;
    host_.ShowCounters(cnt);
}

void TFolderWalk::EnterFolder(const Folder& src, const Folder* dst, const NString& name,
                              NString& rel, TCheckList& list, TCompCnt& cnt, const Level* here,
                              bool viaLink) {
    if (!over_ && !prgEnd_) {
        Folder childSrc = src.OpenChild(name);
        Folder childDst = dst && dst->IsOpen() ? dst->OpenChild(name) : Folder();
        // The recursion shares one rel buffer: "a/" becomes "a/b/" for the child and is cut back
        // to 2 characters afterwards.
        const std::size_t keep = rel.size();
        rel.append(name);
        rel.push_back(kSep);
        Walk(&childSrc, &childDst, rel, list, cnt, here, viaLink);
        rel.resize(keep);
    }
    host_.ProcessMessages();
    lastPump_ = std::chrono::steady_clock::now();
    // Tested only after a subfolder, so the list can pass the limit: 9,999 entries and a subfolder
    // adding 500 make 10,499 before the message. Setting over_ also keeps the message from showing
    // twice.
    if (limit_ > 0 && cnt.NewFl + cnt.Large >= limit_ && !over_) {
        host_.ShowMessage(kListLimitMessage);
        over_ = true;
    }
}

void TFolderWalk::CompareFile(const FileInfo& srcInfo, const Folder* dst, const NString& name,
                              const NString& rel, TCheckList& list, TCompCnt& cnt) {
    const TFileStamp s =
        srcInfo.Kind == FileKind::File ? TFileStamp::FromUtc(srcInfo.MtimeSec, offset_) : TFileStamp();
    TFileStamp d;
    if (dst && dst->IsOpen()) {
        const FileInfo di = dst->StatChild(name);
        if (di.Kind == FileKind::File) d = TFileStamp::FromUtc(di.MtimeSec, offset_);
    }
    // The empty stamp sorts below all others, so a file missing in the destination comes out as
    // new. Two empty stamps, as for a FIFO without a counterpart, count as equal.
    if (s > d) {
        const TMark mark = d.Empty() ? TMark::New : TMark::Newer;
        (mark == TMark::New ? cnt.NewFl : cnt.Large) += 1;
        list.Add(mark, rel, name, s, d);
        grid_.AppendListedRow(list.Shared(), list.Count() - 1);
    } else if (s < d) {
        ++cnt.Small;
    } else {
        ++cnt.Equal;
    }
}

void TFolderWalk::PumpIfDue() {
    if (++sinceCheck_ < kClockEvery) return;
    sinceCheck_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < pumpInterval_) return;
    host_.ProcessMessages();
    offset_ = clock_.UtcOffsetNow();
    // Read again, so that time spent handling messages is not charged to the next interval.
    lastPump_ = std::chrono::steady_clock::now();
}

}  // namespace kes
