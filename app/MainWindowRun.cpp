// Select and Execute: the presets and the copy or delete run of the core, over the
// window's own host.
#include <QPushButton>

#include "CheckListModel.h"
#include "FocusKeeper.h"
#include "RunHost.h"
#include "MainWindow.h"

void MainWindow::BtnSelectClick() {
    kes::RunHost host(*this);
    kes::ApplyPreset(host);
    ListModel()->TicksChanged();
}

void MainWindow::BtnEnterClick() {
    // A finished run leaves Execute disabled; the focus then goes to Search, the
    // command that shows what the run did.
    kes::FocusKeeper focus(*this, BtnSearch);
    kes::RunHost host(*this);
    kes::CopyRun run(host, CopyFileDt, PrgEndFlag);
    run.Run();
}
