// The run's and the presets' host in the main window: the check list behind
// CLBCopyFile, the mode group, the result counter, the boxes of kes::Dialogs() and a
// progress window; while a run goes on, the commands that could disturb it are locked.
#pragma once

#include <array>

#include "CopyRun.h"
#include "SelectionPresets.h"

class MainWindow;

namespace kes {

class RunHost final : public IRunHost, public IPresetHost {
public:
    explicit RunHost(MainWindow& form) : form_(form) {}

    std::size_t EntryCount() const override;
    std::string EntryText(std::size_t i) const override;
    void SetEntryChecked(std::size_t i, bool on) override;
    // -1 also while the box shows a text of the user's own rather than its item.
    int PresetIndex() const override;

    bool EntryChecked(std::size_t i) const override;
    NStringView EntryRelPath(std::size_t i) const override;
    int ModeIndex() const override;
    void SetModeIndex(int index) override;
    void EnableCommand(RunCommand control, bool on) override;
    void ShowCount(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void ProcessMessages() override;
    void ProgressStart(const std::string& caption, RunClip clip) override;
    void ProgressRelease() override;
    void SetRunning(bool running) override;

private:
    MainWindow& form_;
    bool running_ = false;
    bool search_ = false, change_ = false;  // as they were before the run
    std::array<bool, 3> wanted_{};          // the preset box, Select, Execute after the run
};

}  // namespace kes
