// The Nikon vendor module's live view and movies: switching live view, reading the Nikon
// live-view object (a header and a JPEG), zoom, moving the area, manual focus steps and
// movie recording.
#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"

namespace velk {

namespace {

// Drives Nikon live view and movie recording through vendor operations on mtp_device_t, and keeps
// each device's progress in mtp_nikon_state_t. mtp_nikon_enable_liveview starts or ends live view,
// first pointing capture at the body's memory where needed. mtp_nikon_update_liveview then checks
// the status, reads one live-view object per call, finds its JPEG and publishes the image with a
// scale and offset taken from the object's header. That header is also kept in the state, and
// mtp_nikon_move_liveview reads the area centre from this copy, so moving needs at least one
// accepted frame. Asking to record a movie while live view is off only starts live view.
constexpr mtp_property_t PropLiveViewStatus = MTP_NIKON_LiveViewStatus;
constexpr mtp_property_t PropZoomRatio = MTP_NIKON_LiveViewImageZoomRatio;

// Reads a big-endian 16-bit value: the bytes 0x01 0xE0 give 480.
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The live-view status as the camera has it now: -1 when it has no such property.
int fetch_status(mtp_device_t& device) {
    mtp_propertyinfo_t* info = hashtable_find(device.properties, PropLiveViewStatus);
    if (info == nullptr)
        return -1;
    // Only a property the device already lists is asked for. Marking its value stale makes the
    // next lookup read it from the camera, and a value still stale afterwards means that read
    // failed; this is reported as -1, the same as a missing property.
    info->value_dirty = true;
    info = mtp_device_get_propertyinfo(device, PropLiveViewStatus);
    if (info == nullptr || info->value_dirty || info->desc_dirty)
        return -1;
    // Any non-zero status counts as on.
    return mtp_datavalue_to_int(info->current_value) != 0 ? 1 : 0;
}

// Live view is off: the storage setting becomes settable again once this module let go.
void liveview_off(mtp_device_t& device, mtp_nikon_state_t& state) {
    // Only a live view this module started has forced the storage slot to be unsettable, since
    // mtp_nikon_get_storagemode checks liveview_started. So only then is the property marked
    // invalid, which has it read again with its own settable flag.
    if (state.liveview_started) {
        state.liveview_started = false;
        mtp_cameraproperty_t& slot = device.cameraproperties[MTP_CAMERAPROPERTY_Storage];
        if (slot.code != MTP_PROPERTY_Undefined)
            mtp_device_invalid_property(device, slot.code);
    }
    // The frame flags are cleared whether or not this module started live view, and the change bit
    // tells listeners.
    device.liveview.active = false;
    device.liveview.zoomed = false;
    device.changed |= MTP_CHANGED_LiveView;
}

// The index of the storage slot's text, or -1.
int storage_index(const mtp_device_t& device, const char* text) {
    const stringarray_t& values = device.cameraproperties[MTP_CAMERAPROPERTY_Storage].values;
    // The texts are compared exactly with string_equal, in the slot's order, and the first match
    // wins.
    for (uint32_t i = 0; i < stringarray_count(values); ++i)
        if (string_equal(stringarray_get(values, i), string_make(text)))
            return static_cast<int>(i);
    return -1;
}

// A body that cannot capture into a chosen medium records into its memory while live view
// runs.
void record_to_memory(mtp_device_t& device, mtp_nikon_state_t& state) {
    mtp_cameraproperty_t& slot = device.cameraproperties[MTP_CAMERAPROPERTY_Storage];
    if (slot.code != MTP_NIKON_RecordingMedia) {
        // Without Nikon_RecordingMedia there is nothing to write; the generic storage
        // choice is left alone, so photos taken during live view are still downloaded.
        state.storage_selected = 1;
        return;
    }
    // A slot without both accessors is left as it is, and so is storage_selected.
    if (slot.get == nullptr || slot.set == nullptr)
        return;
    // The slot is read first so its value texts are current before "Disk" is looked up. After a
    // successful write storage_selected goes back to -1, so the slot shows the camera's own value
    // again.
    slot.get(device, slot);
    int index = storage_index(device, "Disk");
    if (index >= 0 && slot.set(device, slot, index))
        state.storage_selected = -1;
}

// Looks in LiveViewImageSize's value list for the first entry equal to 2 and writes that entry's
// index. A list that is not an array or has no such entry logs an error, and a body without the
// property is left alone with no log.
void set_liveview_size(mtp_device_t& device) {
    mtp_property_t code = MTP_NIKON_LiveViewImageSize;
    if (!mtp_deviceinfo_is_supported(device.deviceinfo, code))
        return;
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, code);
    int index = -1;
    if (info != nullptr && mtp_datatype_is_array(info->dataset.values.type))
        for (uint32_t i = 0; i < mtp_datavalue_num_elements(info->dataset.values); ++i)
            if (mtp_datavalue_to_int(info->dataset.values, i) == 2) {
                index = static_cast<int>(i);
                break;
            }
    if (index >= 0 && mtp_device_set_propertyvalue(device, code, index))
        log_writef(LEVEL_Info, log_camera, "Nikon liveview size set to VGA");
    else
        log_writef(LEVEL_Error, log_camera, "Failed to set Nikon liveview size");
}

// Finds the JPEG in a live-view object: at the model's offset, else searched for in the
// first 2048 bytes, else the whole object.
void locate_jpeg(mtp_nikon_state_t& state, const mtp_buffer_t& buffer) {
    // A cached offset is kept only while the bytes there still start with 0xFF 0xD8; otherwise it
    // is dropped and searched for again.
    if (state.jpeg_offset >= 0) {
        uint32_t at = static_cast<uint32_t>(state.jpeg_offset);
        if (at >= buffer.len || buffer.len - at < 2 || buffer.data[at] != 0xFF ||
            buffer.data[at + 1] != 0xD8) {
            state.jpeg_offset = -1;
            log_writef(LEVEL_Info, log_camera, "Live view offset is invalid");
        }
    }
    if (state.jpeg_offset != -1)
        return;
    // Zero is the fallback: when no marker turns up in the first 2048 bytes, the whole object is
    // taken as the image. Whatever offset results is cached in state.jpeg_offset and checked again
    // on the next frame.
    state.jpeg_offset = 0;
    uint32_t limit = buffer.len < 2048 ? buffer.len : 2048;
    for (uint32_t i = 0; i + 1 < limit; ++i)
        if (buffer.data[i] == 0xFF && buffer.data[i + 1] == 0xD8) {
            state.jpeg_offset = static_cast<int>(i);
            log_writef(LEVEL_Info, log_camera, "Live view offset found at: %d", state.jpeg_offset);
            break;
        }
}

} // namespace

// Reads the width, height, area size and area centre as big-endian 16-bit fields at bytes 4 to 15
// past header_offset. `out` is written only on success, so a refused header leaves the caller's
// value untouched. The length test subtracts only after checking that header_offset is not past
// len, so it cannot wrap.
bool mtp_nikon_parse_liveview_header(const unsigned char* data, uint32_t len,
                                     uint32_t header_offset, mtp_nikon_liveview_t& out) {
    if (data == nullptr || header_offset > len || len - header_offset < MTP_NikonLiveViewHeader)
        return false;
    const unsigned char* h = data + header_offset;
    mtp_nikon_liveview_t header;
    header.width = be16(h + 4);
    header.height = be16(h + 6);
    header.area_width = be16(h + 8);
    header.area_height = be16(h + 10);
    header.centre_x = be16(h + 12);
    header.centre_y = be16(h + 14);
    if (header.width == 0 || header.height == 0)
        return false;
    out = header;
    return true;
}

// Returns true when live view ends up in the requested state: `enable` while it runs, `!enable`
// once it is off. The camera is asked to change only when it has the status property and the
// status it reports differs; a status that cannot be read counts as off. For example, enable=true
// while live view already runs skips the start, marks it active and returns true.
bool mtp_nikon_enable_liveview(mtp_device_t& device, bool enable) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    bool status = fetch_status(device) == 1;
    if (hashtable_find(device.properties, PropLiveViewStatus) != nullptr && status != enable) {
        if (enable) {
            // A body without InitiateCaptureRecInMedia first has its capture pointed at memory,
            // and the live-view size is requested on every start; a failure of either does not
            // stop the start.
            if (!mtp_deviceinfo_is_supported(device.deviceinfo,
                                             MTP_NIKON_InitiateCaptureRecInMedia))
                record_to_memory(device, *state);
            set_liveview_size(device);
            if (mtp_device_execute(device, MTP_NIKON_StartLiveView, nullptr, 0)) {
                state->liveview_started = true;
                status = true;
                // The storage slot is re-read now, so it shows as not settable at once
                // rather than at the camera's next change of it.
                mtp_cameraproperty_t& slot = device.cameraproperties[MTP_CAMERAPROPERTY_Storage];
                if (slot.code != MTP_PROPERTY_Undefined)
                    mtp_device_invalid_property(device, slot.code);
            }
        } else if (mtp_device_execute(device, MTP_NIKON_EndLiveView, nullptr, 0)) {
            status = false;
        }
    }
    if (status) {
        device.liveview.active = true;
        device.changed |= MTP_CHANGED_LiveView;
        return enable;
    }
    liveview_off(device, *state);
    return !enable;
}

void mtp_nikon_update_liveview(mtp_device_t& device) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    // Nothing is touched while the state is missing or the camera is not ready, so the previous
    // frame and flags stay.
    if (state == nullptr || !mtp_nikon_check_deviceready(device))
        return;
    // A status that is off or cannot be read ends live view on this side too.
    if (fetch_status(device) != 1) {
        liveview_off(device, *state);
        return;
    }
    mtp_propertyinfo_t* zoom = mtp_device_get_propertyinfo(device, PropZoomRatio);
    // The zoom flag comes from the ratio's current value, and any non-zero ratio counts as zoomed.
    bool zoomed = zoom != nullptr && mtp_datavalue_to_int(zoom->current_value) != 0;
    // A failed read keeps the previous image but still marks live view active with the current
    // zoom.
    if (mtp_device_read(device, MTP_NIKON_GetLiveViewImage, nullptr, 0)) {
        const mtp_buffer_t& buffer = device.buffer;
        locate_jpeg(*state, buffer);
        mtp_nikon_liveview_t header;
        // A frame whose header is cut short or names an image of no size is dropped:
        // its positions would be read past the object's end or divided by zero.
        if (static_cast<uint32_t>(state->jpeg_offset) >= buffer.len ||
            !mtp_nikon_parse_liveview_header(buffer.data, buffer.len,
                                             static_cast<uint32_t>(state->header_offset), header)) {
            log_writef(LEVEL_Warning, log_camera, "Nikon live view frame refused: %u bytes",
                       buffer.len);
        } else {
            // The accepted header is kept for mtp_nikon_move_liveview, which reads the area centre
            // from this copy.
            memcpy(state->liveview_header, buffer.data + state->header_offset,
                   MTP_NikonLiveViewHeader);
            mtp_liveview_t& liveview = device.liveview;
            // Scale is the area's size over the image's size. The offset is the area centre's
            // distance from the image centre, with y growing upward. Example: a 640 by 424 image
            // with a 320 by 212 area centred at (400, 100) gives scale 0.5, x = 400 - 320 = 80 and
            // y = 212 - 100 = 112.
            liveview.scale_x = static_cast<float>(header.area_width) / header.width;
            liveview.scale_y = static_cast<float>(header.area_height) / header.height;
            liveview.x = header.centre_x - header.width / 2;
            liveview.y = header.height / 2 - header.centre_y;
            // The image runs from the JPEG offset to the object's end. The version is raised only
            // when memorybuffer_set succeeds, so readers see a new frame only once it is stored.
            uint32_t at = static_cast<uint32_t>(state->jpeg_offset);
            if (memorybuffer_set(liveview.image, buffer.data + at, buffer.len - at))
                version_increment(liveview.version);
        }
    }
    device.liveview.active = true;
    device.liveview.zoomed = zoomed;
    device.changed |= MTP_CHANGED_LiveView;
}

// Returns true when the zoom ends in the requested state. Without state or the ratio property, the
// view is marked unzoomed, so only a request to unzoom succeeds.
bool mtp_nikon_zoom_liveview(mtp_device_t& device, bool zoom) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    mtp_propertyinfo_t* info = mtp_device_get_propertyinfo(device, PropZoomRatio);
    if (state == nullptr || info == nullptr) {
        device.liveview.zoomed = false;
        device.changed |= MTP_CHANGED_LiveView;
        return !zoom;
    }
    bool current = mtp_datavalue_to_int(info->current_value) != 0;
    if (current != zoom) {
        // Zooming writes the ratio held in state->zoom_ratio and unzooming writes 0, so the index
        // of the matching entry in the value list is looked for. When no entry matches, zooming
        // takes the last entry and unzooming the first; for example, values {0, 1, 2, 3} with
        // zoom_ratio 5 give index 3.
        int target = zoom ? state->zoom_ratio : 0;
        const mtp_datavalue_t& values = info->dataset.values;
        uint32_t count =
            mtp_datatype_is_array(values.type) ? mtp_datavalue_num_elements(values) : 0;
        int index = -1;
        for (uint32_t i = 0; i < count; ++i)
            if (mtp_datavalue_to_int(values, i) == target) {
                index = static_cast<int>(i);
                break;
            }
        if (index < 0 && count > 0)
            index = zoom ? static_cast<int>(count) - 1 : 0;
        // An empty value list leaves nothing to write: the zoom stays as it is.
        if (index >= 0 && mtp_device_set_propertyvalue(device, PropZoomRatio, index))
            current = zoom;
    }
    // The flag follows what the camera holds: after a failed write it keeps the old state, and
    // false is returned.
    device.liveview.zoomed = current;
    device.changed |= MTP_CHANGED_LiveView;
    return zoom == current;
}

// Moves the AF area centre by (dx, dy) from the centre in the last accepted frame's header and
// sends the result with ChangeAfArea. It fails without state, or when the stored header does not
// parse.
bool mtp_nikon_move_liveview(mtp_device_t& device, int dx, int dy) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    mtp_nikon_liveview_t header;
    if (!mtp_nikon_parse_liveview_header(state->liveview_header, MTP_NikonLiveViewHeader, 0,
                                         header))
        return false;
    // The area's centre stays on the image: a position the camera cannot hold would be
    // sent as a huge unsigned number.
    long x = static_cast<long>(header.centre_x) + dx, y = static_cast<long>(header.centre_y) + dy;
    // Example: width 640, centre_x 600 and dx 100 give 700, which is clamped to 640; centre_x 20
    // and dx -50 give -30, which is clamped to 0.
    x = x < 0 ? 0 : x > header.width ? header.width : x;
    y = y < 0 ? 0 : y > header.height ? header.height : y;
    unsigned int params[2] = {static_cast<unsigned int>(x), static_cast<unsigned int>(y)};
    return mtp_device_execute(device, MTP_NIKON_ChangeAfArea, params, 2);
}

// Maps the size of the step count to a drive amount (1 to 20, 2 to 80, 3 to 800, any other to 0).
// Direction 1 is sent for positive steps and 2 for zero or negative ones. Example: steps -2 sends
// {2, 80}, and steps 5 sends {1, 0}.
bool mtp_nikon_focus_liveview(mtp_device_t& device, int steps) {
    unsigned int amount = 0;
    switch (steps < 0 ? -steps : steps) {
    case 1: amount = 20; break;
    case 2: amount = 80; break;
    case 3: amount = 800; break;
    default: amount = 0; break;
    }
    unsigned int params[2] = {steps < 1 ? 2u : 1u, amount};
    return mtp_device_execute(device, MTP_NIKON_MfDrive, params, 2);
}

// Returns true at once when the recording state already matches the request. Asking to record
// while live view is off only starts live view, sets busy and returns true; a later call made with
// live view active starts the recording.
bool mtp_nikon_enable_video(mtp_device_t& device, bool record) {
    mtp_nikon_state_t* state = mtp_nikon_state(device);
    if (state == nullptr)
        return false;
    if (record == device.video.recording)
        return true;
    if (record && !device.liveview.active) {
        if (!mtp_nikon_enable_liveview(device, true))
            return false;
        // While liveview_for_video is set, ending a recording also ends live view.
        state->liveview_for_video = true;
        device.video.busy = true;
        return true;
    }
    bool ok;
    if (record) {
        state->liveview_for_video = false;
        ok = mtp_device_execute(device, MTP_NIKON_StartMovieRecInCard, nullptr, 0);
    } else {
        ok = mtp_device_execute(device, MTP_NIKON_EndMovieRec, nullptr, 0);
        if (state->liveview_for_video)
            mtp_nikon_enable_liveview(device, false);
    }
    // recording changes only when the operation succeeds. result reports whether it now matches
    // the request, and busy is cleared either way.
    if (ok)
        device.video.recording = record;
    device.video.busy = false;
    device.video.result = record == device.video.recording;
    device.changed |= MTP_CHANGED_Video;
    return device.video.result;
}

void mtp_nikon_update_video(mtp_device_t& device) {
    // A recording is taken as over once live view is no longer active, for instance after
    // mtp_nikon_update_liveview has ended it.
    if (device.video.recording && !device.liveview.active) {
        device.video.recording = false;
        device.changed |= MTP_CHANGED_Video;
    }
}

} // namespace velk
