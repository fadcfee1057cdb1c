/*
 * Wraps the run's job in its window steps: BeginExecute decides from the request whether the job
 * may start, and EndExecute closes according to the result's outcome. A false return from
 * BeginExecute comes before SetRunning(true) and ProgressStart, so there is nothing to undo. The
 * texts come from the request's mode, through the two message functions or the constants.
 */
#include "ExecuteSteps.h"

namespace kes {

const char* NothingTickedMessage(RunMode mode) {
    return mode == RunMode::Delete ? kMsgNoDeleteSelected : kMsgNoCopySelected;
}

const char* SourceMissingMessage(RunMode mode) {
    return mode == RunMode::Delete ? kMsgDeleteSourceMissing : kMsgCopySourceMissing;
}

bool BeginExecute(IExecuteWindow& window, const RunRequest& request) {
    const bool del = request.Mode == RunMode::Delete;
    if (request.Ticked.empty()) {
        window.ShowMessage(NothingTickedMessage(request.Mode));
        return false;
    }
    if (del && !window.Confirm(kMsgDeleteConfirm)) return false;
    window.SetRunning(true);
    window.ProgressStart(del ? kCaptionDelete : kCaptionCopy,
                         del ? RunClip::DeleteFile : RunClip::CopyFiles);
    return true;
}

void EndExecute(IExecuteWindow& window, RunMode mode, const RunResult& result) {
    switch (result.Outcome) {
        // Leaves before the failures message below, so a stopped run's failures are not shown
        // here.
        case RunOutcome::Refused:
        case RunOutcome::Stopped:
            window.SetRunning(false);
            return;
        case RunOutcome::SourceMissing:
            window.ProgressRelease();
            window.ShowMessage(SourceMissingMessage(mode));
            break;
        case RunOutcome::Finished:
            window.ProgressRelease();
            window.EnableCommand(RunCommand::PresetChoice, false);
            window.EnableCommand(RunCommand::Select, false);
            window.EnableCommand(RunCommand::Execute, false);
            window.SetMode(RunMode::Copy);
            break;
    }
    // Comes after the disabling above: a command's state set during a run takes effect when the
    // run ends.
    window.SetRunning(false);
    if (!result.Failures.Empty()) window.ShowMessage(FailuresMessage(result.Failures));
}

}  // namespace kes
