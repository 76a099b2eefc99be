// Test helper: runs the Qt event loop (timers, socket notifiers, paints) until a condition
// holds or a time-out passes. Bounded waits for work done elsewhere, not timing checks.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace velk::test_support {

// True once `done` holds; false when `milliseconds` passed first.
inline bool qt_wait_for(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace velk::test_support
