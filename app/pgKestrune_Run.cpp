// Select and Execute: the presets and the copy or delete run of the core, over the
// window's own host.
#include <QPushButton>

#include "CheckListModel.h"
#include "FocusKeeper.h"
#include "RunHost.h"
#include "pgKestrune.h"

void TfmKestrune::BtnSelectClick() {
    kes::RunHost host(*this);
    kes::ApplyPreset(host);
    ListModel()->TicksChanged();
}

void TfmKestrune::BtnEnterClick() {
    // A finished run leaves Execute disabled; the focus then goes to Search, the
    // command that shows what the run did.
    kes::FocusKeeper focus(*this, BtnSearch);
    kes::RunHost host(*this);
    kes::TCopyRun run(host, CopyFileDt, PrgEndFlag);
    run.Run();
}
