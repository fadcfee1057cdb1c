#include "RunHost.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "CheckListModel.h"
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
    return form_.CheckList().Count();
}

std::string RunHost::EntryText(std::size_t i) const {
    return form_.CheckList().Text(i);
}

void RunHost::SetEntryChecked(std::size_t i, bool on) {
    form_.CheckList().SetChecked(i, on);
}

int RunHost::PresetIndex() const {
    const QComboBox* box = form_.CmbSelect;
    const int index = box->currentIndex();
    if (index >= 0 && box->isEditable() && box->currentText() != box->itemText(index)) return -1;
    return index;
}

bool RunHost::EntryChecked(std::size_t i) const {
    return form_.CheckList().Checked(i);
}

NStringView RunHost::EntryRelPath(std::size_t i) const {
    return form_.CheckList().Entries().RelPath(i);
}

int RunHost::ModeIndex() const {
    return form_.ModeIndex();
}

void RunHost::SetModeIndex(int index) {
    form_.SetModeIndex(index);
}

void RunHost::EnableCommand(RunCommand control, bool on) {
    const auto i = static_cast<std::size_t>(control);
    if (running_) {
        wanted_[i] = on;  // takes effect when the run lets go of the commands
        return;
    }
    QWidget* controls[] = {form_.CmbSelect, form_.BtnSelect, form_.BtnEnter};
    controls[i]->setEnabled(on);
}

void RunHost::ShowCount(const std::string& text) {
    form_.STxCntResult->setText(QString::fromStdString(text));
}

void RunHost::ShowMessage(const std::string& text) {
    Dialogs().ShowMessage(&form_, Shown(text));
}

bool RunHost::Confirm(const std::string& text) {
    return Dialogs().ConfirmWarning(&form_, Shown(text));
}

void RunHost::ProcessMessages() {
    kes::ProcessMessages();
}

void RunHost::ProgressStart(const std::string& caption, RunClip clip) {
    fmAnimate = new ProgressWindow(&form_);
    fmAnimate->Start(&form_, QString::fromStdString(caption),
                     clip == RunClip::CopyFiles ? kes::Clip::CopyFiles : kes::Clip::DeleteFile);
}

void RunHost::ProgressRelease() {
    if (!fmAnimate) return;
    // Out of sight at once, so a message that follows is not shown under it; destroyed
    // when the queue is next handled.
    fmAnimate->hide();
    fmAnimate->Release();
}

void RunHost::SetRunning(bool running) {
    if (running == running_) return;
    if (running) {
        search_ = form_.BtnSearch->isEnabled();
        change_ = form_.BtnChange->isEnabled();
        wanted_ = {form_.CmbSelect->isEnabled(), form_.BtnSelect->isEnabled(),
                   form_.BtnEnter->isEnabled()};
        form_.LockCommands(true);
        form_.BtnSearch->setEnabled(false);
        form_.BtnChange->setEnabled(false);
        running_ = true;
        return;
    }
    running_ = false;
    form_.LockCommands(false);
    form_.BtnSearch->setEnabled(search_);
    form_.BtnChange->setEnabled(change_);
    form_.CmbSelect->setEnabled(wanted_[0]);
    form_.BtnSelect->setEnabled(wanted_[1]);
    form_.BtnEnter->setEnabled(wanted_[2]);
}

}  // namespace kes
