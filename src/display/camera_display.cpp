// One camera's panel of the photo display.
#include "display/camera_display.h"

#include <algorithm>

#include "core/options.h"
#include "display/display_host.h"
#include "display/scene_objects.h"
#include "velk/core/timer.h"
#include "velk/image/image.h"

namespace velk::fennick {

namespace {

// The user pointer is the CameraDisplay that passed itself when the client was initialised.
void panel_loaded(void* user, int ref, image_t* image) {
    static_cast<CameraDisplay*>(user)->Loaded(ref, image);
}

} // namespace

CameraDisplay::CameraDisplay(display_options_t& options, int index)
    : m_options(options), m_index(index) {
    scene_camera_initialise(m_scene, options, index);
    // The panel starts hidden until Enable(true).
    m_scene.camera.visible = false;
    // When the client cannot be made, no codec is registered, and SetImage, RefineImage and Unload
    // then do nothing.
    m_clientReady = image_client_initialise(m_client, this, &panel_loaded, nullptr);
    if (m_clientReady) {
        image_client_register(m_client, jpeg_codec_create);
        image_client_register(m_client, raw_codec_create);
    }
}

CameraDisplay::~CameraDisplay() {
    // Set first, so that an answer arriving during teardown is given back in Loaded rather than
    // stored.
    m_closing = true;
    scene_panel_state_t& state = m_scene.state;
    if (state.image != nullptr)
        Unload(state.image);
    state.image = nullptr;
    if (m_clientReady) {
        image_client_unregister(m_client, jpeg_codec_create);
        image_client_unregister(m_client, raw_codec_create);
    }
    image_client_release(m_client);
    stringid_remove_reference(m_pending);
    stringid_remove_reference(m_fullPath);
    scene_camera_release(m_scene);
}

uint64_t CameraDisplay::Now() const {
    // Options may supply their own clock; otherwise the timer is used.
    return m_options.clock != nullptr ? m_options.clock() : timer_now();
}

void CameraDisplay::Unload(const image_t* image) {
    if (m_clientReady && image != nullptr)
        image_client_unload(m_client, image);
}

void CameraDisplay::Enable(bool enable) {
    m_enabled = enable;
    m_scene.camera.visible = enable;
    // Hiding, or showing with nothing pending, leaves the shown photo as it is.
    if (!enable || m_pending.length == 0)
        return;
    const image_t* image = m_scene.state.image;
    // When the shown image is already the pending file, nothing is reloaded. The pending reference
    // is dropped in both cases.
    if (image == nullptr || image->path != m_pending) {
        // A requested time with completed at 0 marks a load under way.
        m_scene.state.requested = Now();
        m_scene.state.completed = 0;
        SetImage(m_pending);
    }
    stringid_remove_reference(m_pending);
    m_pending = stringid_t{};
}

void CameraDisplay::PreparePhoto(const photo_t&) {
    if (!m_enabled)
        return;
    m_scene.state.requested = Now();
    m_scene.state.completed = 0;
}

void CameraDisplay::ViewPhoto(const photo_t& photo) {
    if (photo.filename.length == 0)
        return;
    if (!m_enabled) {
        // The new reference is added before the old one is dropped, so re-pending the same file
        // never lets its count fall to zero in between.
        stringid_add_reference(photo.filename);
        stringid_remove_reference(m_pending);
        m_pending = photo.filename;
        return;
    }
    scene_panel_state_t& state = m_scene.state;
    // A new request time is set only when the last one has completed. The time a PreparePhoto
    // already set is kept, so the fade runs from the shot.
    if (state.completed >= state.requested) {
        state.requested = Now();
        state.completed = 0;
    }
    SetImage(photo.filename);
}

void CameraDisplay::SetImage(const stringid_t& path) {
    if (!m_clientReady || path.length == 0)
        return;
    // A decode that covers the view as it is turned now (the picture's width lies along
    // the oriented width); the whole picture comes when it is shown larger (RefineImage).
    // Before the first render the size is not known, and the whole picture is asked for.
    image_request_t request{uint32_t(std::max(m_options.orientedWidth, 0.0f)),
                            uint32_t(std::max(m_options.orientedHeight, 0.0f))};
    image_client_load(m_client, stringid_string(path), request);
}

void CameraDisplay::RefineImage() {
    scene_panel_state_t& state = m_scene.state;
    if (!state.wantsFullImage)
        return;
    // The flag is cleared first, so each trigger gives at most one request, even when the checks
    // below skip it.
    state.wantsFullImage = false;
    // Skips when a whole-picture load is under way, when nothing is shown, or when this file's
    // whole picture was already asked for; this is the once-per-file rule.
    if (!m_clientReady || m_fullRef >= 0 || state.image == nullptr ||
        state.image->path == m_fullPath)
        return;
    // The path keeps its own reference, so m_fullPath stays valid after the shown image is given
    // back.
    stringid_add_reference(state.image->path);
    stringid_remove_reference(m_fullPath);
    m_fullPath = state.image->path;
    ++m_fullRequests;
    // An empty request asks for the whole picture.
    m_fullRef = image_client_load(m_client, stringid_string(m_fullPath), image_request_t{});
}

void CameraDisplay::Loaded(int ref, image_t* image) {
    scene_panel_state_t& state = m_scene.state;
    if (m_closing) {
        Unload(image);
        return;
    }
    ++m_options.imagesArrived;
    // The ref >= 0 test keeps a ref of -1 from matching the "none" value of m_fullRef.
    if (ref >= 0 && ref == m_fullRef) {
        // The whole picture of what is shown replaces its scaled decode quietly (no new
        // review, no fade); one of a photo no longer shown is given back.
        m_fullRef = -1;
        if (image == nullptr)
            return;
        // The swap happens only while the same file is still shown and the answer is a different
        // image object.
        if (state.image != nullptr && image != state.image && image->path == state.image->path) {
            Unload(state.image);
            state.image = image;
        } else {
            Unload(image);
        }
        return;
    }
    // An ordinary answer replaces the shown image even when null, so a failed load clears the
    // panel.
    Unload(state.image);
    state.completed = Now();
    state.image = image;
    if (image != nullptr) {
        const options_t* options = m_options.host != nullptr ? m_options.host->Options() : nullptr;
        // Without host options the review lasts 2 seconds. Negative values clamp to 0, and seconds
        // are multiplied by 1000000: 3 gives 3000000.
        int32_t seconds = options != nullptr ? options->reviewTime : 2;
        state.reviewStart = state.completed;
        state.reviewEnd = 0;
        state.reviewDuration = uint64_t(std::max(seconds, 0)) * 1000000u;
    }
}

} // namespace velk::fennick
