// Select and Execute: the presets and the copy or delete run of the core, over the
// window's own host.
#include "CheckListModel.h"
#include "RunHost.h"
#include "pgKestrune.h"

void TfmKestrune::BtnSelectClick() {
    kes::RunHost host(*this);
    kes::ApplyPreset(host);
    ListModel()->TicksChanged();
}

void TfmKestrune::BtnEnterClick() {
    kes::RunHost host(*this);
    kes::TCopyRun run(host, CopyFileDt, PrgEndFlag);
    run.Run();
}
