// The photo display.
#include "display/display.h"

#include "core/options.h"
#include "display/camera_display.h"
#include "display/display_host.h"
#include "display/display_layout.h"
#include "display/display_overlay.h"
#include "display/highlight_shader.h"
#include "display/scene_objects.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/graphics/graphics_device.h"
#include "velk/graphics/matrix.h"
#include "velk/image/image.h"

namespace velk::fennick {

namespace {

// Adapter with the C callback signature that image_client_initialise takes: user is the Display
// that Construct registers, the int argument is ignored, and the image is handed to
// BackgroundLoaded.
void background_loaded(void* user, int, image_t* image) {
    static_cast<Display*>(user)->BackgroundLoaded(image);
}

} // namespace

// The constructors only choose the host and share Construct. DisplayHost::Default() is null until
// the application sets one, and such a display then shows no cameras.
Display::Display(QObject* parent) : QObject(parent) {
    m_options.host = DisplayHost::Default();
    Construct();
}

Display::Display(DisplayHost* host, QObject* parent) : QObject(parent) {
    m_options.host = host;
    Construct();
}

void Display::Construct() {
    // The clock is set first so that Now(), which feeds m_constructed below and is also read by
    // the overlay through m_options, starts on timer_now.
    m_options.clock = &timer_now;
    scene_root_initialise(m_options.root, m_options);
    m_overlay = new DisplayOverlay(m_options, this);
    // Signals are connected only when there is a host. Clearing m_options.host on its destruction
    // makes populateList, Render and display_camera see null instead of a deleted host.
    if (DisplayHost* host = m_options.host) {
        connect(host, &DisplayHost::cameraList, this, &Display::populateList);
        connect(host, &DisplayHost::photoTaken, this, &Display::handlePhotoTaken);
        connect(host, &DisplayHost::photoDownloaded, this, &Display::handleViewPhoto);
        connect(host, &DisplayHost::cameraStatus, this, &Display::handleCameraStatus);
        // A display window may outlive the application's host: it then shows no cameras.
        connect(host, &QObject::destroyed, this, [this] { m_options.host = nullptr; });
    }
    // Render uses the highlight program only when this is true.
    m_highlightReady = m_highlight.Initialise(HIGHLIGHT_VertexSource, HIGHLIGHT_FragmentSource);
    // Zero point of the seconds value Render writes into the highlight timer uniform.
    m_constructed = Now();
    // The codecs are registered only when the client started, and the destructor checks the same
    // flag before unregistering them.
    m_backgroundReady = image_client_initialise(m_background, this, &background_loaded, nullptr);
    if (m_backgroundReady) {
        image_client_register(m_background, jpeg_codec_create);
        image_client_register(m_background, raw_codec_create);
    }
    // Builds the panels for the cameras the surface already holds, without waiting for a
    // cameraList signal.
    populateList();
}

Display::~Display() {
    // Panels go first. The shown background is unloaded while the client is still usable, and the
    // pointer is cleared only after the release.
    for (CameraDisplay* panel : m_panels)
        delete panel;
    m_panels.clear();
    if (m_backgroundReady) {
        if (m_options.backgroundImage != nullptr)
            image_client_unload(m_background, m_options.backgroundImage);
        image_client_unregister(m_background, jpeg_codec_create);
        image_client_unregister(m_background, raw_codec_create);
    }
    // Answers still under way arrive while the client waits for them; they are given back.
    m_closing = true;
    image_client_release(m_background);
    m_backgroundReady = false;
    m_options.backgroundImage = nullptr;
    // Deleting the overlay explicitly takes it out of this QObject's children, so Qt does not
    // delete it a second time.
    delete m_overlay;
    m_overlay = nullptr;
    m_highlight.Release();
    scene_root_release(m_options.root);
}

uint64_t Display::Now() const {
    // Falls back to timer_now because Options() exposes m_options.clock, so a caller could store
    // null there.
    return m_options.clock != nullptr ? m_options.clock() : timer_now();
}

void Display::SetClock(uint64_t (*clock)()) {
    m_options.clock = clock != nullptr ? clock : &timer_now;
    // Restarting m_constructed on the new clock keeps the unsigned Now() - m_constructed in Render
    // from wrapping when a test clock reads less than timer_now did.
    m_constructed = Now();
}

CameraDisplay* Display::GetCameraDisplay(int index) {
    if (index < 0 || index >= MaxPanels)
        return nullptr;
    // Panels are made in order, each constructed with its position in the vector, so m_panels[i]
    // was made for index i. For example, GetCameraDisplay(2) on an empty vector makes panels 0, 1
    // and 2.
    while (int(m_panels.size()) <= index)
        m_panels.push_back(new CameraDisplay(m_options, int(m_panels.size())));
    return m_panels[size_t(index)];
}

void Display::populateList() {
    DisplayHost* host = m_options.host;
    CameraDataSurface* surface = host != nullptr ? host->Surface() : nullptr;
    // The count is capped at MaxPanels. Growing to count panels and then trimming from the back
    // leaves exactly count: 3 cameras with 5 panels deletes panels 4 and 3, and 0 cameras (or no
    // host or surface) deletes them all.
    int count = surface != nullptr ? int(surface->GetNumCameras()) : 0;
    if (count > MaxPanels)
        count = MaxPanels;
    if (count > 0)
        GetCameraDisplay(count - 1);
    while (int(m_panels.size()) > count) {
        delete m_panels.back();
        m_panels.pop_back();
    }
}

// Movies are not pictures the image service decodes: they neither fade nor replace the
// shown photo.
void Display::handlePhotoTaken(const photo_t& photo) {
    if (photo.video)
        return;
    size_t index = photo.owner.index;
    // Only an existing, enabled panel prepares the photo. Unlike handleViewPhoto, this handler
    // never creates panels.
    if (index < m_panels.size() && m_panels[index]->Enabled())
        m_panels[index]->PreparePhoto(photo);
}

void Display::handleViewPhoto(const photo_t& photo) {
    if (photo.video)
        return;
    // The unsigned index is checked before the int conversion, so a huge index cannot turn
    // negative.
    if (photo.owner.index >= uint32_t(MaxPanels))
        return;
    // Creates the panel, and any panels before it, when it is missing.
    if (CameraDisplay* panel = GetCameraDisplay(int(photo.owner.index)))
        panel->ViewPhoto(photo);
}

void Display::handleCameraStatus(const camera_t&) {}

void Display::handleSetBackground(const string_t& path) {
    log_writef(LEVEL_Info, log_application, "Setting background image: %.*s", int(path.length),
               path.text != nullptr ? path.text : "");
    // The result arrives through BackgroundLoaded, and the null-text substitute keeps %.*s off a
    // null pointer.
    if (m_backgroundReady)
        image_client_load(m_background, path);
}

void Display::BackgroundLoaded(image_t* image) {
    // During destruction every answer is returned to the client rather than stored.
    if (m_closing) {
        if (image != nullptr)
            image_client_unload(m_background, image);
        return;
    }
    // The old image is unloaded before the new one replaces it. A null answer therefore also
    // clears the shown background, and the counter still rises so the window redraws.
    if (m_options.backgroundImage != nullptr)
        image_client_unload(m_background, m_options.backgroundImage);
    m_options.backgroundImage = image;
    ++m_options.imagesArrived;
}

void Display::Update() {
    m_options.now = Now();
    // The default branch covers DISPLAY_OneCamera and any unknown mode value: only the panel whose
    // Index() equals selectedCamera stays enabled.
    switch (m_options.displayMode) {
    case DISPLAY_NoCameras:
        m_options.rows = m_options.columns = 1;
        for (CameraDisplay* panel : m_panels)
            panel->Enable(false);
        break;
    case DISPLAY_AllCameras:
        for (CameraDisplay* panel : m_panels)
            panel->Enable(true);
        // The grid follows the panel count: 5 panels give 3 columns and 2 rows.
        display_panel_grid(int32_t(m_panels.size()), m_options.rows, m_options.columns);
        break;
    default:
        m_options.rows = m_options.columns = 1;
        for (CameraDisplay* panel : m_panels)
            panel->Enable(panel->Index() == m_options.selectedCamera);
        break;
    }
    matrix4x4_t identity;
    matrix_identity(identity);
    scene_update_hierarchy(&m_options.root, identity, 1.0f);
    for (CameraDisplay* panel : m_panels)
        if (panel->Enabled())
            panel->RefineImage();
    m_overlay->Update();
}

void Display::Render(GraphicsDevice& device) {
    // These per-frame outputs are reset before Update, so after drawing they hold only what this
    // frame's updates set.
    m_options.histogramImage = nullptr;
    m_options.liveViewCamera = -1;
    m_options.program = nullptr;
    m_options.viewWidth = float(device.State().view_width);
    m_options.viewHeight = float(device.State().view_height);
    // Odd rotations swap the view: 1920×1080 at rotation 1 gives 1080×1920 oriented, which
    // OneToOneZoom reads later.
    bool odd = (m_options.rotation & 1) != 0;
    m_options.orientedWidth = odd ? m_options.viewHeight : m_options.viewWidth;
    m_options.orientedHeight = odd ? m_options.viewWidth : m_options.viewHeight;
    Update();

    // Without shaders (before OpenGL 2.0) or without the program, pictures are drawn
    // plainly.
    m_highlighting = false;
    // Both shader sources must be non-empty and the timer uniform must resolve. Only then are
    // program and m_highlighting set.
    if (m_options.highlight && device.table->id >= TABLE_2_0 && m_highlightReady &&
        m_highlight.vertex_source.view.length > 0 && m_highlight.fragment_source.view.length > 0) {
        scope_variable_t* timer =
            device.ResolveUniform(HIGHLIGHT_TimerUniform, HIGHLIGHT_TimerBytes);
        if (timer != nullptr) {
            // Microseconds to seconds: 2,500,000 µs since construction gives 2.5.
            float seconds = float(double(Now() - m_constructed) / 1e6);
            scope_write(*timer, &seconds, sizeof(seconds));
            m_options.program = &m_highlight;
            m_highlighting = true;
        }
    }

    // The diagnostic bounds are drawn over the scene, and the overlay is drawn last, on top of
    // everything.
    scene_draw_hierarchy(&m_options.root, device);
    const options_t* options = m_options.host != nullptr ? m_options.host->Options() : nullptr;
    if (options != nullptr && options->drawDiagnostics)
        scene_walk_hierarchy(&m_options.root, &scene_debug_bounds, &device);
    m_overlay->Render(device);
}

image_t* Display::findVisibleImage() {
    scene2d_t* found = nullptr;
    scene_walk_hierarchy(&m_options.root, &scene_find_photo, &found);
    if (found == nullptr)
        return nullptr;
    // The static_cast assumes the node found is a scene_object_t, as the nodes of this scene are.
    scene_object_t* photo = static_cast<scene_object_t*>(found);
    return photo->panel != nullptr ? photo->panel->image : nullptr;
}

float Display::OneToOneZoom() {
    const image_t* image = findVisibleImage();
    if (image == nullptr)
        return m_options.zoom;
    // A zero full size falls back to the grid size. For example, 6000×4000 in a 1920×1080 oriented
    // view gives a fit of 1080/4000 = 0.27, so the zoom is 1/0.27 ≈ 3.70.
    float width = float(image->full_width != 0 ? image->full_width : image->grid.width);
    float height = float(image->full_height != 0 ? image->full_height : image->grid.height);
    return display_one_to_one_zoom(m_options.orientedWidth, m_options.orientedHeight, width,
                                   height);
}

} // namespace velk::fennick
