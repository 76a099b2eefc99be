// CameraDisplay: one camera's panel of the photo display. It holds the panel's scene
// objects and the photo it shows, asks the image service for photos through its own
// image client (a decode scaled to cover the view first, the whole picture once the
// photo is shown larger than that), keeps a photo that arrives while the panel is hidden
// until the panel is shown, and starts the review time of each new photo. Main thread
// only; the image client's answers arrive while the main thread pumps its hub.
#pragma once

#include <cstdint>

#include "display/display_options.h"
#include "velk/camera/camera_protocol.h"
#include "velk/core/stringid.h"
#include "velk/image/image_client.h"

namespace velk::fennick {

class CameraDisplay {
  public:
    // Makes the panel's objects under the options' root and an image client on the
    // calling thread's hub with the JPEG and RAW codecs (without a hub, logged, the
    // panel never loads anything).
    CameraDisplay(display_options_t& options, int index);
    // Gives back the images it holds, unregisters the codecs, releases the client and
    // takes the objects out of the scene.
    ~CameraDisplay();
    CameraDisplay(const CameraDisplay&) = delete;
    CameraDisplay& operator=(const CameraDisplay&) = delete;

    // Shows or hides the panel. Showing it loads the pending photo unless the panel
    // shows that file already.
    void Enable(bool enable);
    bool Enabled() const { return m_enabled; }
    // A photo was taken: the shown one starts to fade until the new one has loaded.
    void PreparePhoto(const photo_t& photo);
    // Shows the photo (loaded now when the panel is shown, else kept as pending).
    void ViewPhoto(const photo_t& photo);
    // Loads the file and shows it when it arrives.
    void SetImage(const stringid_t& path);
    // Asks for the whole picture when the scene found the scaled decode too small, once
    // per file (a RAW file's preview stays smaller than the sensor's size).
    void RefineImage();

    // The image client's answer to a load (null when the file could not be loaded).
    void Loaded(int ref, image_t* image);

    int Index() const { return m_index; }
    scene_camera_t& Scene() { return m_scene; }
    const scene_panel_state_t& State() const { return m_scene.state; }
    image_t* Image() const { return m_scene.state.image; }
    const stringid_t& PendingPath() const { return m_pending; }
    bool HasClient() const { return m_clientReady; }
    // How many times the whole picture was asked for.
    int FullImageRequests() const { return m_fullRequests; }

  private:
    uint64_t Now() const;
    void Unload(const image_t* image);

    display_options_t& m_options;
    int m_index;
    bool m_enabled = false;
    bool m_closing = false;
    scene_camera_t m_scene;
    stringid_t m_pending;
    image_client_t m_client;
    bool m_clientReady = false;
    int m_fullRef = -1;    // the load of the whole picture under way, -1 when none
    stringid_t m_fullPath; // the file the whole picture was last asked for
    int m_fullRequests = 0;
};

} // namespace velk::fennick
