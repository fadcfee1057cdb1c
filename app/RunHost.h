// The run's and the presets' host in the main window: the check list, the mode, the
// preset box and the commands of the window, the boxes of kes::Dialogs() and a progress
// window.
#pragma once

#include "CopyRun.h"
#include "RunLog.h"
#include "SelectionPresets.h"

class MainWindow;

namespace kes {

class RunHost final : public IRunHost, public IPresetHost {
  public:
    // log, when given, records each file of the run.
    explicit RunHost(MainWindow& window, RunLog* log = nullptr) : window_(window), log_(log) {}

    std::size_t EntryCount() const override;
    std::string EntryText(std::size_t i) const override;
    void SetEntryChecked(std::size_t i, bool on) override;
    // -1 also while the box shows a text of the user's own rather than its item.
    int PresetIndex() const override;

    bool EntryChecked(std::size_t i) const override;
    NStringView EntryRelPath(std::size_t i) const override;
    int ModeIndex() const override;
    void SetModeIndex(int index) override;
    // While a run goes on, the commands that could disturb it are locked; what it asks
    // for takes effect when it lets go of them.
    void EnableCommand(RunCommand command, bool on) override;
    void ShowCount(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void ProcessMessages() override;
    void ProgressStart(const std::string& caption, RunClip clip) override;
    void ProgressRelease() override;
    void SetRunning(bool running) override;
    void EntryDone(std::size_t i, std::uint64_t size, const FileFailure* failure) override;
    void PlacingFailed(const FileFailure& f) override;

  private:
    MainWindow& window_;
    RunLog* log_;
};

}  // namespace kes
