// The run's and the presets' questions answered by the main window.
#include "RunHost.h"

#include "Dialogs.h"
#include "MainWindow.h"
#include "ProgressWindow.h"
#include "Pump.h"

namespace kes {

namespace {

QString Shown(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

}  // namespace

std::size_t RunHost::EntryCount() const {
    return window_.CheckList().Count();
}

std::string RunHost::EntryText(std::size_t i) const {
    return window_.CheckList().Text(i);
}

void RunHost::SetEntryChecked(std::size_t i, bool on) {
    window_.CheckList().SetChecked(i, on);
}

int RunHost::PresetIndex() const {
    return window_.PresetIndex();
}

bool RunHost::EntryChecked(std::size_t i) const {
    return window_.CheckList().Checked(i);
}

NStringView RunHost::EntryRelPath(std::size_t i) const {
    return window_.CheckList().Entries().RelPath(i);
}

int RunHost::ModeIndex() const {
    return window_.ModeIndex();
}

void RunHost::SetModeIndex(int index) {
    window_.SetModeIndex(index);
}

void RunHost::EnableCommand(RunCommand command, bool on) {
    window_.EnableRunCommand(command, on);
}

void RunHost::ShowCount(const std::string& text) {
    window_.ShowProcessedCount(QString::fromStdString(text));
}

void RunHost::ShowMessage(const std::string& text) {
    Dialogs().ShowMessage(&window_, Shown(text));
}

bool RunHost::Confirm(const std::string& text) {
    return Dialogs().ConfirmWarning(&window_, Shown(text));
}

void RunHost::ProcessMessages() {
    kes::ProcessMessages();
}

void RunHost::ProgressStart(const std::string& caption, RunClip clip) {
    window_.StartProgress(QString::fromStdString(caption), clip == RunClip::CopyFiles
                                                               ? kes::Clip::CopyFiles
                                                               : kes::Clip::DeleteFile);
}

void RunHost::ProgressRelease() {
    window_.ReleaseProgress();
}

void RunHost::SetRunning(bool running) {
    window_.SetRunning(running);
}

void RunHost::EntryDone(std::size_t i, std::uint64_t size, const FileFailure* failure) {
    if (log_) log_->File(EntryRelPath(i), size, failure);
}

void RunHost::PlacingFailed(const FileFailure& f) {
    if (log_) log_->Placing(f);
}

}  // namespace kes
