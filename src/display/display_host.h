// DisplayHost: what the photo display needs of the application, in one place: the camera
// records, the live view frames, the options and the main thread's message queue to
// read, the live view position and focus to ask for, and the controller's signals to
// follow. The application gives the display one that forwards to its controller; tests
// give one of their own. Main thread only.
#pragma once

#include <QObject>

#include "velk/camera/camera_protocol.h"

namespace velk {
class CameraDataSurface;
class MessageQueue;
} // namespace velk

namespace velk::fennick {

class LiveViewCache;
struct options_t;

class DisplayHost : public QObject {
    Q_OBJECT

  public:
    explicit DisplayHost(QObject* parent = nullptr);
    ~DisplayHost() override;

    // Each may be null: the display then shows no camera records, no live view, uses
    // default options or asks for no font.
    virtual CameraDataSurface* Surface() { return nullptr; }
    virtual LiveViewCache* Cache() { return nullptr; }
    virtual options_t* Options() { return nullptr; }
    virtual MessageQueue* Queue() { return nullptr; }

    // Requests to the cameras; nothing by default.
    virtual void PositionLiveView(int x, int y);
    virtual void FocusNear();
    virtual void FocusFar();

    // The record of the camera at the index: the surface's, or its empty record for an
    // index without one; a zeroed record without a surface.
    const camera_t& Camera(long index);

    // The host a display made without one uses (the application sets it once its
    // controller runs); null when none was set. Main thread only.
    static DisplayHost* Default();
    static void SetDefault(DisplayHost* host);

  signals:
    void cameraList();
    void photoTaken(const velk::photo_t& photo);
    void photoDownloaded(const velk::photo_t& photo);
    void cameraStatus(const velk::camera_t& camera);
    void statusMessage(const char* text);
};

// The record of a camera through the options' host (a zeroed record without a host).
const camera_t& display_camera(const struct display_options_t& options, long index);

} // namespace velk::fennick
