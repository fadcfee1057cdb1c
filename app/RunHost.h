// Execute in the main window: its steps around the job answered by the window, the job
// on a worker thread, and what the job tells relayed to the window's thread.
#pragma once

#include <QFutureWatcher>
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "CopyRun.h"
#include "ExecuteSteps.h"
#include "RunLog.h"

namespace kes {

class MainWindow;

// Execute's steps before and after the job, on the window's thread.
class RunHost final : public IExecuteWindow {
  public:
    explicit RunHost(MainWindow& window) : window_(window) {}

    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    // While a run goes on, the commands that could disturb it are locked; what it asks
    // for takes effect when it lets go of them.
    void SetRunning(bool running) override;
    void ProgressStart(const std::string& caption, RunClip clip) override;
    void ProgressRelease() override;
    void EnableCommand(RunCommand command, bool on) override;
    void SetMode(RunMode mode) override;

  private:
    MainWindow& window_;
};

// What the job tells, on the job's thread: the count goes to the window's thread by a
// queued call, one at a time, so the window shows the latest count at its next turn
// however fast files go; each file and each placing failure goes into the run's record,
// which only the job touches until it returns.
class RunRelay final : public IRunProgress {
  public:
    RunRelay(MainWindow& window, RunLog& log) : window_(window), log_(log) {}

    void Processed(int count) override;
    void EntryDone(std::size_t entry, std::uint64_t size, const FileFailure* failure) override;
    void PlacingFailed(const FileFailure& f) override { log_.Placing(f); }

    void SetRequest(const RunRequest* request) { request_ = request; }

  private:
    MainWindow& window_;
    RunLog& log_;
    const RunRequest* request_ = nullptr;
    std::atomic<int> count_{0};
    std::atomic<bool> queued_{false};
};

// One run of Execute on a worker thread, from its request to its result.
class RunJob {
  public:
    // The record opened and started for the request.
    RunJob(MainWindow& window, RunRequest request);
    // Asks the run to stop and waits for it: nothing the job uses goes before it ends.
    ~RunJob();
    RunJob(const RunJob&) = delete;
    RunJob& operator=(const RunJob&) = delete;

    // Starts the job; finished is called on the window's thread once it has returned,
    // from the window's queue, so it may destroy this job.
    void Start(RunCheckHook hook, std::function<void()> finished);
    void RequestStop() { stop_.request_stop(); }

    RunMode Mode() const { return request_.Mode; }
    RunLog& Log() { return log_; }
    // After finished: the run's result, and what ended it when it threw (empty when
    // it did not).
    const RunResult& Result() const { return result_; }
    const std::string& Fault() const { return fault_; }

  private:
    MainWindow& window_;
    RunRequest request_;
    RunLog log_;
    RunRelay relay_;
    std::stop_source stop_;
    RunResult result_;
    std::string fault_;
    QFutureWatcher<void> watcher_;
};

}  // namespace kes
