// Late failures of the programs that open exported files, shown when the window is free.
#include "ExportOpenWatcher.h"

#include <QApplication>
#include <QTimer>

#include "ExportHost.h"
#include "MainWindow.h"

namespace kes {

ExportOpenWatcher::ExportOpenWatcher(MainWindow& owner)
    : QObject(&owner), owner_(owner), timer_(new QTimer(this)) {
    timer_->setObjectName(QStringLiteral("XlsOpenTimer"));
    timer_->setInterval(200);
    connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
}

void ExportOpenWatcher::Add(std::vector<PendingOpen> opens) {
    for (auto& open : opens) watch_.Add(std::move(open));
    if (!watch_.Empty()) timer_->start();
}

void ExportOpenWatcher::Poll() {
    // A late message waits until no command holds the window and no other box is up,
    // and never shows from inside its own box.
    if (busy_ || owner_.CommandsLocked() || QApplication::activeModalWidget()) return;
    busy_ = true;
    ExportHost host(&owner_);
    watch_.Poll(host);
    busy_ = false;
    if (watch_.Empty()) timer_->stop();
}

}  // namespace kes
