// The simulated PTP camera's Nikon responder: the Nikon vendor operations a profile
// lists, answered as a Nikon body does. Anything the profile does not list, or any
// operation this responder does not know, is left to the generic camera, which refuses
// it with OperationNotSupported.
#include "velk/camera/src/mtp/sim/mtp_simcamera_nikon.h"

#include "velk/camera/src/mtp/sim/mtp_simcamera_private.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"
#include "velk/core/timer.h"

namespace velk {

namespace mtp_sim {

namespace {

// Nikon operation, event and response codes the responder uses.
enum : uint16_t {
    OP_InitiateCaptureRecInSdram = 0x90C0,
    OP_AfDrive = 0x90C1,
    OP_ChangeCameraMode = 0x90C2,
    OP_GetEvent = 0x90C7,
    OP_DeviceReady = 0x90C8,
    OP_GetVendorPropCodes = 0x90CA,
    OP_StartLiveView = 0x9201,
    OP_EndLiveView = 0x9202,
    OP_GetLiveViewImage = 0x9203,
    OP_MfDrive = 0x9204,
    OP_ChangeAfArea = 0x9205,
    OP_InitiateCaptureRecInMedia = 0x9207,
    OP_StartMovieRecInCard = 0x920A,
    OP_EndMovieRec = 0x920B,
    OP_TerminateCapture = 0x920C,
    EV_ObjectAddedInSdram = 0xC101,
    EV_CaptureCompleteRecInSdram = 0xC102,
    RC_Invalid_Status = 0xA004,
    RC_Not_LiveView = 0xA00B,
    RC_Bulb_Release_Busy = 0xA200,
    PROP_ShutterSpeed = 0xD100,
    PROP_LiveViewStatus = 0xD1A2,
    PROP_LiveViewImageZoomRatio = 0xD1A3,
};

// Objects captured into the camera's memory (SDRAM) all have this handle.
constexpr uint32_t SdramHandle = 0xFFFF0001u;
constexpr uint32_t MovieFormat = 0x300D;

// True when the profile's device info lists `code`. nikon_answer only handles listed operations
// and returns 0 for every other one, which leaves it to the generic camera.
bool lists(const mtp_simcamera_t& cam, uint16_t code) {
    return mtp_deviceinfo_is_supported(cam.profile.deviceinfo, static_cast<mtp_command_t>(code));
}

// Restarts the busy count from the profile. With ready_busy_polls 3, the next three DeviceReady
// polls answer DeviceBusy and the fourth answers OK.
void keep_busy(mtp_simcamera_t& cam) { cam.nikon->busy_polls = cam.profile.ready_busy_polls; }

// The property's current value as a u32, or `otherwise` when the profile has no such property.
// With `otherwise` 0, a missing ShutterSpeed never reads as Bulb.
uint32_t property_value(mtp_simcamera_t& cam, int32_t code, uint32_t otherwise) {
    const mtp_propertyinfo_t* info = find_property(cam, code);
    return info != nullptr ? static_cast<uint32_t>(mtp_datavalue_to_int(info->current_value))
                           : otherwise;
}

// The responder's flag always changes. The LiveViewStatus property is mirrored only when it exists
// and is an integer.
void set_liveview_status(mtp_simcamera_t& cam, bool on) {
    cam.nikon->liveview = on;
    mtp_propertyinfo_t* info = find_property(cam, PROP_LiveViewStatus);
    if (info != nullptr && mtp_datatype_is_integer(info->current_value.type)) {
        // Clears the whole scalar before setting its low byte, so no bytes of an earlier value
        // remain.
        info->current_value.scalar.u64 = 0;
        info->current_value.scalar.u8 = on ? 1 : 0;
    }
}

// The photo of a finished exposure, where `media` puts it (0 card, 1 SDRAM, 2 both),
// with the events a Nikon body raises for it.
uint16_t deliver_photo(mtp_simcamera_t& cam, uint32_t media, uint32_t id) {
    // The profile gives milliseconds and queue_event takes microseconds: 250 ms becomes a 250000
    // µs delay on every event below.
    uint64_t delay = uint64_t(cam.profile.busy_after_capture_ms) * 1000;
    uint32_t handle = 0;
    // `media` 0 and 2 put a photo on the card. The card photo gets a new handle, and `handle`
    // stays 0 when there is no card photo.
    if (media != 1) {
        object_t* card = take_photo(cam, 0);
        if (card == nullptr)
            return MTP_RESPONSE_GeneralError;
        handle = card->handle;
        queue_event(cam, MTP_EVENT_ObjectAdded, &handle, 1, delay);
    }
    if (media != 0) {
        object_t* sdram = take_photo(cam, SdramHandle);
        if (sdram == nullptr)
            return MTP_RESPONSE_GeneralError;
        // A nonzero `handle` means media 2, so the memory object reuses the card photo's bytes and
        // name.
        if (handle != 0) {
            // "Both": the same photo on the card and in memory, under the card's name.
            const object_t* card = find_object(cam, handle);
            sdram->data = card->data;
            sdram->name = card->name;
        } else {
            sdram->name = "DSC_SDRAM.JPG";
        }
        queue_event(cam, EV_ObjectAddedInSdram, &SdramHandle, 1, delay);
        queue_event(cam, EV_CaptureCompleteRecInSdram, &id, 1, delay);
    } else {
        queue_event(cam, MTP_EVENT_CaptureComplete, &id, 1, delay);
    }
    keep_busy(cam);
    return MTP_RESPONSE_OK;
}

uint16_t start_capture(mtp_simcamera_t& cam, uint32_t media, uint32_t id) {
    mtp_simnikon_t& nikon = *cam.nikon;
    // One exposure at a time: an open Bulb or a running movie refuses new captures.
    if (nikon.bulb_open || nikon.recording)
        return MTP_RESPONSE_DeviceBusy;
    if (property_value(cam, PROP_ShutterSpeed, 0) == 0xFFFFFFFFu) {
        // Bulb: the shutter stays open until the host ends the exposure.
        nikon.bulb_open = true;
        nikon.bulb_media = media;
        keep_busy(cam);
        return MTP_RESPONSE_OK;
    }
    return deliver_photo(cam, media, id);
}

uint16_t device_ready(mtp_simcamera_t& cam) {
    mtp_simnikon_t& nikon = *cam.nikon;
    // An injected response comes first and is answered once, and clearing it keeps the next poll
    // normal. An open Bulb then outranks the busy count without using it up.
    if (nikon.ready_response != 0) {
        uint16_t response = nikon.ready_response;
        nikon.ready_response = 0;
        return response;
    }
    if (nikon.bulb_open)
        return RC_Bulb_Release_Busy;
    if (nikon.busy_polls > 0) {
        --nikon.busy_polls;
        return MTP_RESPONSE_DeviceBusy;
    }
    return MTP_RESPONSE_OK;
}

uint16_t get_event(mtp_simcamera_t& cam, uint32_t id) {
    // The first two bytes hold the event count, filled in after the loop. Each event adds 6 bytes
    // (u16 code, u32 parameter), so two due events give 14 bytes with data[0] = 2.
    std::vector<uint8_t> data(2, 0);
    uint16_t count = 0;
    const uint64_t time = now(cam);
    // Events not yet due stay queued for a later poll. The cap of 1000 keeps the count within its
    // u16.
    while (!cam.polled_events.empty() && cam.polled_events.front().due <= time && count < 1000) {
        const polled_event_t& event = cam.polled_events.front();
        put16(data, event.code);
        put32(data, event.param);
        cam.polled_events.pop_front();
        ++count;
    }
    data[0] = static_cast<uint8_t>(count);
    data[1] = static_cast<uint8_t>(count >> 8);
    send_data(cam, OP_GetEvent, id, std::move(data));
    return MTP_RESPONSE_OK;
}

uint16_t vendor_prop_codes(mtp_simcamera_t& cam, uint32_t id) {
    std::vector<uint8_t> data;
    const vector_t<uint16_t>& codes = cam.profile.vendor_properties;
    // A u32 count, then each code as a u16, in the profile's order.
    put32(data, codes.count);
    for (uint32_t i = 0; i < codes.count; ++i)
        put16(data, codes.items[i]);
    send_data(cam, OP_GetVendorPropCodes, id, std::move(data));
    return MTP_RESPONSE_OK;
}

// Writes the low 16 bits of `v` big-endian at `at`, unlike put16, which appends little-endian. The
// bytes at `at` and `at + 1` must already exist.
void put16be(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
}

// A live-view object: the header at the profile's header offset, the JPEG frame at its
// JPEG offset.
uint16_t liveview_image(mtp_simcamera_t& cam, uint32_t id) {
    mtp_simnikon_t& nikon = *cam.nikon;
    if (!nikon.liveview)
        return RC_Not_LiveView;
    if (nikon.frames.empty())
        return MTP_RESPONSE_GeneralError;
    // Serves the frames round and round: with 3 frames and next_frame at 4, it loads frames[1] and
    // leaves next_frame at 5.
    bytes_t frame = load_image(cam, nikon.frames[nikon.next_frame++ % nikon.frames.size()]);
    if (!frame)
        return MTP_RESPONSE_GeneralError;
    size_t header = cam.profile.liveview_header_offset;
    size_t jpeg = cam.profile.liveview_jpeg_offset;
    // The JPEG never starts less than 42 bytes after the header, so the 16 header bytes written
    // below fall inside the zero-filled prefix. With both offsets 0, the frame starts at byte 42.
    if (jpeg < header + 42)
        jpeg = header + 42;
    std::vector<uint8_t> data(jpeg, 0);
    data.insert(data.end(), frame->begin(), frame->end());
    uint32_t width = nikon.liveview_zero_width ? 0 : nikon.width;
    // A nonzero zoom ratio shows a quarter of each side: 6000 x 4000 becomes 1500 x 1000.
    bool zoomed = property_value(cam, PROP_LiveViewImageZoomRatio, 0) != 0;
    uint32_t shown_w = zoomed ? width / 4 : width,
             shown_h = zoomed ? nikon.height / 4 : nikon.height;
    uint32_t size = static_cast<uint32_t>(frame->size());
    // The frame size is split into two big-endian halves: 0x12345 bytes is written as 0x0001 then
    // 0x2345.
    put16be(data, header, size >> 16);
    put16be(data, header + 2, size & 0xFFFF);
    put16be(data, header + 4, width);
    put16be(data, header + 6, nikon.height);
    put16be(data, header + 8, shown_w);
    put16be(data, header + 10, shown_h);
    put16be(data, header + 12, nikon.af_x);
    put16be(data, header + 14, nikon.af_y);
    // The truncation fault cuts the finished object, so the header can survive while the JPEG is
    // cut short.
    if (nikon.liveview_truncate > 0 && data.size() > nikon.liveview_truncate)
        data.resize(nikon.liveview_truncate);
    ++nikon.frames_served;
    send_data(cam, OP_GetLiveViewImage, id, std::move(data));
    return MTP_RESPONSE_OK;
}

uint16_t end_movie(mtp_simcamera_t& cam) {
    mtp_simnikon_t& nikon = *cam.nikon;
    if (!nikon.recording)
        return RC_Invalid_Status;
    nikon.recording = false;
    // The movie's bytes are the first live-view frame. With no frames, or one that fails to load,
    // recording still ends, but no object or event appears.
    if (!nikon.frames.empty()) {
        bytes_t frame = load_image(cam, nikon.frames[0]);
        if (frame) {
            object_t movie;
            movie.handle = cam.next_handle++;
            // Only the handle's last four digits name the file: handle 12345 gives DSC_2345.MOV.
            movie.name = "DSC_" + std::to_string(movie.handle % 10000) + ".MOV";
            movie.format = MovieFormat;
            movie.data = frame;
            cam.objects.push_back(movie);
            queue_event(cam, MTP_EVENT_ObjectAdded, &movie.handle, 1, 0);
        }
    }
    keep_busy(cam);
    return MTP_RESPONSE_OK;
}

bool find_frames(mtp_simnikon_t& nikon, string_t folder) {
    std::vector<std::string> frames = folder_files(folder);
    // An empty folder leaves the current frames and position as they were.
    if (frames.empty())
        return false;
    nikon.frames = std::move(frames);
    nikon.next_frame = 0;
    return true;
}

} // namespace

mtp_simnikon_t* nikon_create(mtp_simcamera_t& cam, string_t image_folder) {
    mtp_simnikon_t* nikon = new mtp_simnikon_t();
    // Frames come from "liveview" inside the image folder. When that folder is empty, every
    // GetLiveViewImage answers GeneralError until a test sets another folder.
    std::string folder = std::string(image_folder.text, image_folder.length) + "/liveview";
    find_frames(*nikon, string_make(folder.c_str()));
    // A profile that lists GetEvent makes queue_event keep events in polled_events for GetEvent to
    // fetch.
    cam.events_polled = lists(cam, OP_GetEvent);
    return nikon;
}

void nikon_destroy(mtp_simnikon_t* nikon) { delete nikon; }

uint16_t nikon_answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    // 0 means "not answered here"; the switch's default gives the same for listed codes this
    // responder does not know.
    if (!lists(cam, op.code))
        return 0;
    mtp_simnikon_t& nikon = *cam.nikon;
    const uint32_t* p = op.params;
    switch (op.code) {
    case OP_DeviceReady: return device_ready(cam);
    case OP_GetEvent: return get_event(cam, op.transaction_id);
    case OP_GetVendorPropCodes: return vendor_prop_codes(cam, op.transaction_id);
    case OP_ChangeCameraMode: return MTP_RESPONSE_OK;
    case OP_InitiateCaptureRecInSdram: return start_capture(cam, 1, op.transaction_id);
    case OP_InitiateCaptureRecInMedia:
        // The second parameter is the media (0 card, 1 SDRAM, 2 both). Anything above 2, or a
        // missing parameter, is refused before any state changes.
        if (op.nparams < 2 || p[1] > 2)
            return MTP_RESPONSE_InvalidParameter;
        return start_capture(cam, p[1], op.transaction_id);
    case OP_TerminateCapture:
        if (!nikon.bulb_open)
            return RC_Invalid_Status;
        // Closing the Bulb first lets DeviceReady fall back to the busy count that deliver_photo
        // restarts.
        nikon.bulb_open = false;
        return deliver_photo(cam, nikon.bulb_media, op.transaction_id);
    case OP_AfDrive:
        ++nikon.autofocus_drives;
        keep_busy(cam);
        return MTP_RESPONSE_OK;
    case OP_StartLiveView:
        set_liveview_status(cam, true);
        keep_busy(cam);
        return MTP_RESPONSE_OK;
    case OP_EndLiveView:
        // Leaving live view also stops recording without making a movie, so a later EndMovieRec
        // answers Invalid_Status.
        nikon.recording = false;
        set_liveview_status(cam, false);
        return MTP_RESPONSE_OK;
    case OP_GetLiveViewImage: return liveview_image(cam, op.transaction_id);
    case OP_MfDrive:
        if (!nikon.liveview)
            return RC_Not_LiveView;
        // Only directions 1 and 2 are accepted, and the amount is stored as given.
        if (op.nparams < 2 || (p[0] != 1 && p[0] != 2))
            return MTP_RESPONSE_InvalidParameter;
        nikon.mf_direction = p[0];
        nikon.mf_amount = p[1];
        keep_busy(cam);
        return MTP_RESPONSE_OK;
    case OP_ChangeAfArea:
        if (!nikon.liveview)
            return RC_Not_LiveView;
        // The bounds are inclusive, so a point on the image's right or bottom edge is accepted.
        if (op.nparams < 2 || p[0] > nikon.width || p[1] > nikon.height)
            return MTP_RESPONSE_InvalidParameter;
        nikon.af_x = p[0];
        nikon.af_y = p[1];
        return MTP_RESPONSE_OK;
    case OP_StartMovieRecInCard:
        if (!nikon.liveview)
            return RC_Not_LiveView;
        nikon.recording = true;
        keep_busy(cam);
        return MTP_RESPONSE_OK;
    case OP_EndMovieRec: return end_movie(cam);
    default: return 0;
    }
}

} // namespace mtp_sim

// Null for a null camera, and for a camera whose profile made no Nikon responder.
mtp_simnikon_t* mtp_simcamera_nikon(mtp_simcamera_t* camera) {
    return camera != nullptr ? camera->nikon : nullptr;
}

bool mtp_simcamera_nikon_set_liveview_folder(mtp_simcamera_t* camera, string_t folder) {
    // False when there is no camera, no Nikon state or no file in `folder`. In each of these cases
    // the frames in use stay.
    return camera != nullptr && camera->nikon != nullptr &&
           mtp_sim::find_frames(*camera->nikon, folder);
}

} // namespace velk
