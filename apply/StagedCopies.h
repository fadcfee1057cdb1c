// The copies of a copy run staged ahead of the point it has reached: planned in list
// order on the run's thread, staged by workers, taken back and finished in list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "CopyRun.h"
#include "DataBudget.h"
#include "FileSystem.h"
#include "SafeCopy.h"
#include "StagePool.h"

namespace kes {

class DestinationFolders;

class StagedCopies {
  public:
    StagedCopies(CopyRun& run, SafeCopy& copier, DestinationFolders& folders, std::size_t workers);
    // Copies not reached are dropped with their temporary files, and the folders made
    // for them alone go as well; the workers are stopped and waited for before anything
    // they use is destroyed, however the run left.
    ~StagedCopies();
    StagedCopies(const StagedCopies&) = delete;
    StagedCopies& operator=(const StagedCopies&) = delete;

    // Goes through every ticked entry of the run's request.
    CopyRun::Step CopyAll(RunResult& r);

  private:
    struct PlannedCopy;
    void Plan(std::size_t entry);
    void Submit(PlannedCopy& job, bool here);
    void Stage(PlannedCopy& job, std::size_t worker, const KeepGoing& keepGoing, IDataGate* gate);
    void DropAhead();
    void RestageAhead();
    CopyRun::Step Finish(PlannedCopy& p, RunResult& r, bool othersLetGo);
    void Fail(PlannedCopy& p, RunResult& r, FileFailure f);

    CopyRun& run_;
    SafeCopy& copier_;
    DestinationFolders& folders_;
    std::vector<StageScratch> scratch_;  // one per worker, the last for the run's thread
    // The two roots, held open: each file's stamps are taken below them at any depth.
    // The destination's is opened again by the plan while it is not there yet.
    Folder sourceRoot_;
    std::shared_ptr<const Folder> destinationRoot_;
    DataBudget budget_;
    std::deque<std::unique_ptr<PlannedCopy>> planned_;
    std::size_t ahead_ = 1;
    // A file that goes into the destination folder itself while that folder is missing is
    // staged right away: a folder made ahead for a later copy would make it appear.
    bool rootThere_ = false;
    // Last, so it is destroyed first: its workers use everything above.
    StagePool pool_;
};

}  // namespace kes
