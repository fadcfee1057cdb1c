#include "Pump.h"

#include <QCoreApplication>
#include <QEvent>

namespace kes {

void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Inside a click handler the event loop never returns to the level where
    // deleteLater() was called, so released windows are deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kes
