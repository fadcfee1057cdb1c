// The walk's questions answered by the main window.
#include "WalkHost.h"

#include <algorithm>

#include "CheckListModel.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "Pump.h"

namespace kes {

void WalkHost::ShowCounters(const SearchCounts& cnt) {
    window_.ShowCounts(cnt);
}

std::chrono::microseconds WalkHost::SyncInterval(int rowsShown) {
    return std::max<std::chrono::microseconds>(kPumpEvery, std::chrono::microseconds(rowsShown));
}

void WalkHost::ProcessMessages() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (pumped_ && now - lastPump_ < kPumpEvery) return;
    CheckListModel& model = *window_.ListModel();
    if (!pumped_ || now - lastSync_ >= SyncInterval(model.rowCount())) {
        model.Sync();
        lastSync_ = now;
    }
    pumped_ = true;
    kes::ProcessMessages();
    lastPump_ = Clock::now();
}

void WalkHost::ShowMessage(const std::string& text) {
    // The rows listed so far are on screen behind the box.
    window_.ListModel()->Sync();
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Dialogs().ShowMessage(&window_, shown);
}

}  // namespace kes
