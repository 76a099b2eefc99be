// Display: the photo display that the display widget renders. It owns the scene (the
// shared display_options_t with its root), one CameraDisplay panel per camera, the
// background image, the highlight program and the overlay, follows the host's camera
// list and photos, lays the panels out for the display mode and draws everything through
// the graphics device. Main thread only.
//
// The display widget makes one with its parent, points an InputHandler at Options(),
// and at each paint copies the tool bar's choices into Options() and calls
// Render(device) inside the device's frame. Files that also see the X11 headers (whose
// Display type clashes) spell it velk::fennick::Display.
#pragma once

#include <QObject>
#include <cstdint>
#include <vector>

#include "display/display_options.h"
#include "velk/camera/camera_protocol.h"
#include "velk/core/string.h"
#include "velk/graphics/program.h"
#include "velk/image/image_client.h"

namespace velk {
class GraphicsDevice;
}

namespace velk::fennick {

class CameraDisplay;
class DisplayHost;
class DisplayOverlay;

class Display : public QObject {
    Q_OBJECT

  public:
    // Panels beyond this index are never made (a damaged index must not allocate
    // thousands of panels).
    static constexpr int MaxPanels = 1024;

    // On the application's host (DisplayHost::Default()).
    explicit Display(QObject* parent = nullptr);
    // On the given host (null: no cameras, no live view, default options).
    explicit Display(DisplayHost* host, QObject* parent = nullptr);
    ~Display() override;

    // Lays out the panels for the display mode and updates the scene and the overlay.
    void Update();
    // Takes the view size from the device, updates, and draws the scene, the diagnostics
    // when the option is on, and the overlay. Call inside the device's frame.
    void Render(GraphicsDevice& device);

    // The image of the photo at the view centre, or null.
    image_t* findVisibleImage();
    // The zoom at which the photo at the view centre shows one of its pixels per screen
    // pixel (within the zoom limits); the current zoom when no photo is there.
    float OneToOneZoom();
    // The panel of the camera index, made (with those before it) when missing; null for a
    // negative index or one of MaxPanels or more.
    CameraDisplay* GetCameraDisplay(int index);
    int CameraDisplayCount() const { return int(m_panels.size()); }

    display_options_t& Options() { return m_options; }
    DisplayOverlay& Overlay() { return *m_overlay; }
    DisplayHost* Host() const { return m_options.host; }
    // Replaces the clock (microseconds) the display and its panels read; for tests.
    void SetClock(uint64_t (*clock)());
    // Whether the last render drew with the highlight program.
    bool Highlighting() const { return m_highlighting; }

  public slots:
    // Makes a panel for each camera of the host and drops the panels beyond them.
    void populateList();
    void handlePhotoTaken(const velk::photo_t& photo);
    void handleViewPhoto(const velk::photo_t& photo);
    void handleCameraStatus(const velk::camera_t& camera);
    // Loads the file as the background image ("Setting background image: %s").
    void handleSetBackground(const velk::string_t& path);

  public:
    // The background client's answer (null when the file could not be loaded).
    void BackgroundLoaded(image_t* image);

  private:
    void Construct();
    uint64_t Now() const;

    display_options_t m_options;
    std::vector<CameraDisplay*> m_panels;
    Program m_highlight;
    bool m_highlightReady = false;
    bool m_highlighting = false;
    uint64_t m_constructed = 0;
    DisplayOverlay* m_overlay = nullptr;
    image_client_t m_background;
    bool m_backgroundReady = false;
    bool m_closing = false;
};

} // namespace velk::fennick
