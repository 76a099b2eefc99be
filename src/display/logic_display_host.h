// LogicDisplayHost: the display's view of the application's controller. It hands the
// display the controller's data surface, live view cache and options and the main
// thread's message queue, forwards live view positions and focus steps to the
// controller's slots and passes the controller's signals on. Main thread only.
//
// The application makes one once the controller has started; the first one made becomes
// the default host that displays made by the widgets use (DisplayHost::Default()).
#pragma once

#include "display/display_host.h"

namespace velk::fennick {

class Logic;

class LogicDisplayHost final : public DisplayHost {
    Q_OBJECT

  public:
    explicit LogicDisplayHost(Logic& logic, QObject* parent = nullptr);
    ~LogicDisplayHost() override;

    CameraDataSurface* Surface() override;
    LiveViewCache* Cache() override;
    options_t* Options() override;
    // The queue the calling (main) thread owns, which is the controller's.
    MessageQueue* Queue() override;
    void PositionLiveView(int x, int y) override;
    void FocusNear() override;
    void FocusFar() override;

  private:
    Logic& m_logic;
};

} // namespace velk::fennick
