// For tests that drive the window by hand: handles every waiting event, deferred
// deletions of released windows included, then returns.
#pragma once

#include <QCoreApplication>
#include <QEvent>

namespace kes {

inline void ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Inside a test function the event loop never returns to the level where
    // deleteLater() was called, so released windows are deleted here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kes
