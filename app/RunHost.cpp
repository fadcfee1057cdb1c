// Execute's steps answered by the main window, and its job on a worker thread.
#include "RunHost.h"

#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <utility>

#include "Dialogs.h"
#include "MainWindow.h"
#include "ProgressWindow.h"

namespace kes {

void RunHost::ShowMessage(const std::string& text) {
    Dialogs().ShowMessage(&window_, QString::fromStdString(text));
}

bool RunHost::Confirm(const std::string& text) {
    return Dialogs().ConfirmWarning(&window_, QString::fromStdString(text));
}

void RunHost::SetRunning(bool running) {
    window_.SetRunning(running);
}

// Any clip other than CopyFiles plays the delete clip.
void RunHost::ProgressStart(const std::string& caption, RunClip clip) {
    window_.StartProgress(QString::fromStdString(caption), clip == RunClip::CopyFiles
                                                               ? kes::Clip::CopyFiles
                                                               : kes::Clip::DeleteFile);
}

void RunHost::ProgressRelease() {
    window_.ReleaseProgress();
}

void RunHost::EnableCommand(RunCommand command, bool on) {
    window_.EnableRunCommand(command, on);
}

void RunHost::SetMode(RunMode mode) {
    window_.SetModeIndex(mode == RunMode::Delete ? 1 : 0);
}

// The count is stored before the flag is tested, so a call already waiting in the window's queue
// reads the newer value. Counts 1, 2 and 3 told before the window's next turn make one update,
// showing 3.
void RunRelay::Processed(int count) {
    count_.store(count);
    if (queued_.exchange(true)) return;
    QMetaObject::invokeMethod(
        &window_,
        [this] {
            // Cleared before the count is read: in the other order, a last count stored between
            // the two would queue no call and never be shown.
            queued_.store(false);
            window_.ShowProcessedCount(QString::number(count_.load()));
        },
        Qt::QueuedConnection);
}

void RunRelay::EntryDone(std::size_t entry, std::uint64_t size, const FileFailure* failure) {
    log_.File(request_->RelPath(entry), size, failure);
}

RunJob::RunJob(MainWindow& window, RunRequest request)
    : window_(window),
      request_(std::move(request)),
      log_(OpenRunLogFile({})),
      relay_(window, log_) {
    // The relay keeps a pointer, so it is given the member, which lives as long as the job, not
    // the moved-from parameter.
    relay_.SetRequest(&request_);
    log_.Start(request_.Mode == RunMode::Delete ? "delete" : "copy", request_.Folders.Source,
               request_.Folders.Destination);
}

// The worker uses this object's members through its captured this, so they must outlive it.
RunJob::~RunJob() {
    stop_.request_stop();
    watcher_.waitForFinished();
}

void RunJob::Start(RunCheckHook hook, std::function<void()> finished) {
    // Connected before the future is set, so a quick run's end is not missed. The queued call also
    // lets finished destroy the watcher that sent the signal.
    QObject::connect(&watcher_, &QFutureWatcher<void>::finished, &window_, std::move(finished),
                     Qt::QueuedConnection);
    watcher_.setFuture(QtConcurrent::run([this, hook = std::move(hook)] {
        try {
            CopyRun run(request_, relay_, stop_.get_token());
            run.SetCheckHook(hook);
            result_ = run.Run();
        } catch (const std::exception& e) {
            // The assignment to result_ is skipped by a throw, so result_ keeps its initial value.
            fault_ = e.what();
        }
    }));
}

}  // namespace kes
