// The walk's host in the main window: counters into the static texts, the list
// announced and the queue pumped, the limit message as a modal box over the window.
#pragma once

#include "BuildList.h"

class TfmKestrune;

namespace kes {

class WalkHost final : public IWalkHost {
public:
    explicit WalkHost(TfmKestrune& form) : form_(form) {}

    void ShowCounters(const TCompCnt& cnt) override;
    void ProcessMessages() override;
    void ShowMessage(const std::string& text) override;

private:
    TfmKestrune& form_;
};

}  // namespace kes
