// A window stand-in for Execute and the run: the check list is a real core list, every
// step of Execute and everything the run tells is recorded in order, the questions are
// answered by the test.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "ExecuteSteps.h"
#include "FolderWalk.h"
#include "SearchCounts.h"
#include "SelectionPresets.h"
#include "StoredSettings.h"

namespace kes::test {

class RecordingHost final : public IExecuteWindow, public IRunProgress {
  public:
    TickedList List;
    int Mode = 0;                       // 0 copy, 1 delete, as the window's mode group
    bool Answer = true;                 // the answer to the confirmation
    std::stop_source Stop;              // End
    std::vector<std::string> Events;    // Execute's steps and the counts told, in order
    std::vector<std::string> Messages;  // the texts of the plain messages
    std::vector<FileFailure> Streamed;  // failures as they were met
    // Called with each count the run tells, on the run's thread.
    std::function<void(int)> OnCount;
    // Called at each check of the stop token, on the thread that checks: the stage
    // workers' checks come from several threads at once.
    RunCheckHook OnCheck;
    bool Running = false;

    // Execute's steps
    void ShowMessage(const std::string& text) override {
        Messages.push_back(text);
        Events.push_back("message");
    }
    bool Confirm(const std::string& text) override {
        Events.push_back("confirm " + text);
        return Answer;
    }
    void SetRunning(bool running) override {
        Running = running;
        Events.push_back(running ? "lock" : "unlock");
    }
    void ProgressStart(const std::string& caption, RunClip clip) override {
        Events.push_back("start " + caption +
                         (clip == RunClip::CopyFiles ? " aviCopyFiles" : " aviDeleteFile"));
    }
    void ProgressRelease() override { Events.push_back("release"); }
    void EnableCommand(RunCommand c, bool on) override {
        static const char* names[] = {"CmbSelect", "BtnSelect", "BtnEnter"};
        Events.push_back(std::string(on ? "enable " : "disable ") + names[static_cast<int>(c)]);
    }
    void SetMode(RunMode mode) override {
        Mode = mode == RunMode::Delete ? 1 : 0;
        Events.push_back("mode " + std::to_string(Mode));
    }

    // The run's progress
    void Processed(int count) override {
        Events.push_back("count " + std::to_string(count));
        if (OnCount) OnCount(count);
    }
    void FailureMet(const FileFailure& f) override { Streamed.push_back(f); }

    void TickAll() {
        for (std::size_t i = 0; i < List.Count(); ++i) List.SetChecked(i, true);
    }
    // The index of the entry whose relative path (written with '/') is rel; -1 if none.
    int Find(const std::string& rel) const;
    // The request Execute takes from the list in the host's mode.
    RunRequest Request(const StoredSettings& folders) const;
};

// A search of the two folders into host.List, as the Search command does it.
SearchCounts Search(RecordingHost& host, const NString& from, const NString& to);

// Execute as the window takes it: the request from the host's list and mode, the steps
// before the job, the job itself (with the stage workers given, or the run's own number),
// and the steps after it; End is host.Stop.
RunResult Execute(RecordingHost& host, const StoredSettings& folders,
                  std::optional<std::size_t> workers = std::nullopt);

// A search of the two folders, every entry ticked and a run in the mode given (0 copies,
// 1 deletes), as Search, Select all and Execute do it with no End pressed.
RunResult SearchTickAllAndRun(RecordingHost& host, const StoredSettings& folders, int mode = 0);

}  // namespace kes::test
