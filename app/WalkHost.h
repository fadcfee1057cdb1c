// The walk's host in the main window: counters shown, the list announced and the queue
// pumped, the limit message as a modal box over the window.
#pragma once

#include <chrono>

#include "FolderWalk.h"
#include "SearchCounts.h"

class MainWindow;

namespace kes {

class WalkHost final : public IWalkHost {
  public:
    explicit WalkHost(MainWindow& window) : window_(window) {}

    void ShowCounters(const SearchCounts& cnt) override;
    // The first call pumps; later ones only once kPumpEvery has passed since the last
    // pump. A tree of many small folders would otherwise spend its time repainting
    // after every one of them; the window still turns several times a tenth of a
    // second, and End is seen at the next pump as before.
    void ProcessMessages() override;
    void ShowMessage(const std::string& text) override;

    static constexpr std::chrono::milliseconds kPumpEvery{25};
    // The list view lays out all its rows again whenever rows are added (about 30 ns a
    // row), so new rows are announced at most once per microsecond of rows shown: a
    // million-row list grows once a second, its layouts cost a few per cent of the walk.
    static std::chrono::microseconds SyncInterval(int rowsShown);

  private:
    MainWindow& window_;
    bool pumped_ = false;
    std::chrono::steady_clock::time_point lastPump_;
    std::chrono::steady_clock::time_point lastSync_;
};

}  // namespace kes
