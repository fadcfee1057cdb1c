#include "WalkHost.h"
#include "SearchCounts.h"

#include <QLabel>
#include <algorithm>

#include "CheckListModel.h"
#include "Dialogs.h"
#include "Pump.h"
#include "MainWindow.h"

namespace kes {

namespace {

void SetNumber(QLabel* label, std::int32_t n) {
    const QString text = QString::number(n);
    if (label->text() != text) label->setText(text);
}

}  // namespace

void WalkHost::ShowCounters(const SearchCounts& cnt) {
    SetNumber(form_.STxCntNewFl, cnt.NewFiles);
    SetNumber(form_.STxCntLarge, cnt.Newer);
    SetNumber(form_.STxCntEqual, cnt.Equal);
    SetNumber(form_.STxCntSmall, cnt.Older);
    SetNumber(form_.STxCntFolder, cnt.Folders);
    if (!form_.STxCntResult->text().isEmpty()) form_.STxCntResult->clear();
}

std::chrono::microseconds WalkHost::SyncInterval(int rowsShown) {
    return std::max<std::chrono::microseconds>(kPumpEvery, std::chrono::microseconds(rowsShown));
}

void WalkHost::ProcessMessages() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (pumped_ && now - lastPump_ < kPumpEvery) return;
    CheckListModel& model = *form_.ListModel();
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
    form_.ListModel()->Sync();
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    Dialogs().ShowMessage(&form_, shown);
}

}  // namespace kes
