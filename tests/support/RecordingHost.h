// A window stand-in for the run and the presets: the check list is a real core list,
// every call into the window is recorded in order, the questions are answered by the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CopyRun.h"
#include "FolderWalk.h"
#include "SearchCounts.h"
#include "SelectionPresets.h"

namespace kes::test {

class RecordingHost final : public IRunHost, public IPresetHost {
  public:
    TickedList List;
    int Mode = 0;
    int Preset = 0;
    bool Answer = true;                 // the answer to the confirmation
    std::function<void(int)> OnPump;    // called with the number of the pump, from 1
    std::vector<std::string> Events;    // what the window was asked, in order
    std::vector<std::string> Messages;  // the texts of the plain messages
    std::vector<FileFailure> Streamed;  // failures as they were met
    int Pumps = 0;
    int WaitPumps = 0;                    // pumps while the run waited for the disk
    std::function<void(int)> OnWaitPump;  // called with the number of that pump, from 1
    bool Running = false;

    // Presets
    std::size_t EntryCount() const override { return List.Count(); }
    std::string EntryText(std::size_t i) const override { return List.Text(i); }
    void SetEntryChecked(std::size_t i, bool on) override { List.SetChecked(i, on); }
    int PresetIndex() const override { return Preset; }

    // Run
    bool EntryChecked(std::size_t i) const override { return List.Checked(i); }
    NStringView EntryRelPath(std::size_t i) const override { return List.Entries().RelPath(i); }
    int ModeIndex() const override { return Mode; }
    void SetModeIndex(int index) override {
        Mode = index;
        Events.push_back("mode " + std::to_string(index));
    }
    void EnableCommand(RunCommand c, bool on) override {
        static const char* names[] = {"CmbSelect", "BtnSelect", "BtnEnter"};
        Events.push_back(std::string(on ? "enable " : "disable ") + names[static_cast<int>(c)]);
    }
    void ShowCount(const std::string& text) override { Events.push_back("count " + text); }
    void ShowMessage(const std::string& text) override {
        Messages.push_back(text);
        Events.push_back("message");
    }
    bool Confirm(const std::string& text) override {
        Events.push_back("confirm " + text);
        return Answer;
    }
    void ProcessMessages() override {
        ++Pumps;
        if (OnPump) OnPump(Pumps);
    }
    void ProcessMessagesWhileWaiting() override {
        ++WaitPumps;
        if (OnWaitPump) OnWaitPump(WaitPumps);
    }
    void ProgressStart(const std::string& caption, RunClip clip) override {
        Events.push_back("start " + caption +
                         (clip == RunClip::CopyFiles ? " aviCopyFiles" : " aviDeleteFile"));
    }
    void ProgressRelease() override { Events.push_back("release"); }
    void SetRunning(bool running) override {
        Running = running;
        Events.push_back(running ? "lock" : "unlock");
    }
    void FailureMet(const FileFailure& f) override { Streamed.push_back(f); }

    void TickAll() {
        for (std::size_t i = 0; i < List.Count(); ++i) List.SetChecked(i, true);
    }
    // The index of the entry whose relative path (written with '/') is rel; -1 if none.
    int Find(const std::string& rel) const;
};

// A search of the two folders into host.List, as the Search command does it.
SearchCounts Search(RecordingHost& host, const NString& from, const NString& to);

// A search of the two folders, every entry ticked and a run in the mode given (0 copies,
// 1 deletes), as Search, Select all and Execute do it with no End pressed.
RunResult SearchTickAllAndRun(RecordingHost& host, const StoredSettings& folders, int mode = 0);

}  // namespace kes::test
