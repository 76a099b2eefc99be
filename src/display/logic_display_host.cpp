// The display's view of the controller.
#include "display/logic_display_host.h"

#include "controller/logic.h"
#include "velk/message/distributor.h"

namespace velk::fennick {

// Each controller signal is connected straight to the same-named DisplayHost signal, so the
// display sees it unchanged.
LogicDisplayHost::LogicDisplayHost(Logic& logic, QObject* parent)
    : DisplayHost(parent), m_logic(logic) {
    connect(&logic, &Logic::cameraList, this, &DisplayHost::cameraList);
    connect(&logic, &Logic::photoTaken, this, &DisplayHost::photoTaken);
    connect(&logic, &Logic::photoDownloaded, this, &DisplayHost::photoDownloaded);
    connect(&logic, &Logic::cameraStatus, this, &DisplayHost::cameraStatus);
    connect(&logic, &Logic::statusMessage, this, &DisplayHost::statusMessage);
    // Only the first host made becomes the default; later ones do not replace it.
    if (DisplayHost::Default() == nullptr)
        DisplayHost::SetDefault(this);
}

LogicDisplayHost::~LogicDisplayHost() = default;

// These pointers refer to objects the controller owns, so they stay valid only while the Logic
// lives.
CameraDataSurface* LogicDisplayHost::Surface() { return &m_logic.Surface(); }
LiveViewCache* LogicDisplayHost::Cache() { return &m_logic.Cache(); }
options_t* LogicDisplayHost::Options() { return &m_logic.Options(); }
// Asks the distributor rather than the controller for the queue.
MessageQueue* LogicDisplayHost::Queue() { return Distributor::GetMessageQueue(); }
void LogicDisplayHost::PositionLiveView(int x, int y) { m_logic.handlePositionLiveView(x, y); }
// Each focus step calls the controller's first near/far step slot.
void LogicDisplayHost::FocusNear() { m_logic.handleFocusNear1(); }
void LogicDisplayHost::FocusFar() { m_logic.handleFocusFar1(); }

} // namespace velk::fennick
