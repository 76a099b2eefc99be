// The simulated PTP camera's EOS responder: the Canon EOS operations a profile lists,
// answered as a strict EOS body does (eos_ptp.h is the contract): releases, files, bulb,
// focus, movies and live view. Its properties and their allowed values come from the
// profile's first event poll, and what changes afterwards is reported in the polls that
// follow (mtp_simcamera_eos_events.cpp). Anything the profile does not list, or any
// operation this responder does not know, is left to the generic camera, which refuses it
// with OperationNotSupported.
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"

#include <algorithm>
#include <cstdio>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_private.h"
#include "velk/core/filename.h"
#include "velk/core/path.h"

namespace velk {

namespace mtp_sim {

namespace {

// Answer code returned when a remote-only operation arrives outside remote mode or a read-only
// property is written; it is not one of the shared MTP_RESPONSE names.
constexpr uint16_t RC_AccessDenied = 0x200F;
// Live-view bounds used by zoom_position when the profile gives no EVFCoordinates value of at
// least 8 bytes.
constexpr uint32_t DefaultEvfWidth = 6000, DefaultEvfHeight = 4000;
// Size of every generated movie file: 512 KiB, that is 524288 bytes.
constexpr uint32_t MovieBytes = 512u << 10;
// The value ErrorForDisplay takes when a capture fails (what a body shows as "Err 20").
constexpr uint32_t CaptureErrorCode = 0x20;

// What the host may do with each operation: its parameters (fewer is Invalid_Parameter,
// more Parameter_Not_Supported), whether remote mode must be on, and whether a body that
// needs the UI lock refuses it without one.
struct rule_t {
    // Operation code matched by find_rule with a linear search; each code appears in Rules once.
    uint16_t code;
    // With min_params 1 and max_params 2, one or two parameters pass; a third passes only if it is
    // zero, since eos_answer refuses only nonzero extras.
    int min_params, max_params;
    // remote: refused with RC_AccessDenied unless SetRemoteMode turned remote mode on. locked:
    // refused with Device_Busy when the profile needs the UI lock and SetUILock has not been sent.
    bool remote, locked;
};
// Only operations listed here and also in the profile's DeviceInfo reach the EOS responder; any
// other code makes eos_answer return 0.
constexpr rule_t Rules[] = {
    {EOS_OP_GetStorageIDs, 0, 0, false, false},    {EOS_OP_GetStorageInfo, 1, 1, false, false},
    {EOS_OP_GetObject, 1, 1, false, false},        {EOS_OP_GetPartialObject, 3, 3, false, false},
    {EOS_OP_RemoteRelease, 0, 0, true, true},      {EOS_OP_SetDevicePropValueEx, 0, 0, true, true},
    {EOS_OP_GetRemoteMode, 0, 0, false, false},    {EOS_OP_SetRemoteMode, 1, 1, false, false},
    {EOS_OP_SetEventMode, 1, 1, false, false},     {EOS_OP_GetEvent, 0, 0, false, false},
    {EOS_OP_TransferComplete, 1, 1, false, false}, {EOS_OP_CancelTransfer, 1, 1, false, false},
    {EOS_OP_PCHDDCapacity, 3, 3, true, false},     {EOS_OP_SetUILock, 0, 0, true, false},
    {EOS_OP_ResetUILock, 0, 0, true, false},       {EOS_OP_KeepDeviceOn, 0, 0, false, false},
    {EOS_OP_BulbStart, 0, 0, true, true},          {EOS_OP_BulbEnd, 0, 0, true, false},
    {EOS_OP_RemoteReleaseOn, 1, 2, true, true},    {EOS_OP_RemoteReleaseOff, 1, 1, true, false},
    {EOS_OP_GetViewFinderData, 0, 3, true, false}, {EOS_OP_DoAf, 0, 0, true, false},
    {EOS_OP_DriveLens, 1, 1, true, false},         {EOS_OP_Zoom, 1, 1, true, false},
    {EOS_OP_ZoomPosition, 2, 2, true, false},      {EOS_OP_AfCancel, 0, 0, true, false},
};

// Properties the host reads but may not write.
constexpr uint16_t ReadOnly[] = {EOS_PROP_AutoExposureMode, EOS_PROP_BatteryPower,
                                 EOS_PROP_AvailableShots,   EOS_PROP_SerialNumber,
                                 EOS_PROP_ErrorForDisplay,  EOS_PROP_FocusInfoEx,
                                 EOS_PROP_EVFCoordinates};

// Null means the code is not an EOS operation this responder knows, and eos_answer then returns 0.
const rule_t* find_rule(uint16_t code) {
    for (const rule_t& rule : Rules)
        if (rule.code == code)
            return &rule;
    return nullptr;
}

// Checks whether the profile's DeviceInfo advertises the operation, so a profile can withhold any
// EOS operation from the host.
bool lists(const mtp_simcamera_t& cam, uint16_t code) {
    return mtp_deviceinfo_is_supported(cam.profile.deviceinfo, static_cast<mtp_command_t>(code));
}

// Captures.

// A file the body makes itself (a RAW, a movie): its format's first bytes, then a pattern
// that differs from file to file, so a test can tell every byte.
bytes_t generated(uint32_t size, uint32_t seed, const std::string& magic) {
    // The vector is allocated and filled here, then returned as bytes_t; the same buffer is later
    // shared by the card object, any held copy and GetObject replies.
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    for (uint32_t i = 0; i < size; ++i)
        (*bytes)[i] = static_cast<uint8_t>(i * 7 + seed * 13 + i / 509);
    for (size_t i = 0; i < magic.size() && i < size; ++i)
        (*bytes)[i] = static_cast<uint8_t>(magic[i]);
    // When size is smaller than the magic, only the first size bytes of the magic are written.
    return bytes;
}

// The length is given explicitly because these strings contain zero bytes, which would otherwise
// end them early.
const std::string RawMagic("II*\x00\x10\x00\x00\x00"
                           "CR\x02\x00",
                           12);
const std::string MovieMagic("\x00\x00\x00\x14"
                             "ftypqt  ",
                             12);

// One file kind a release produces: its PTP object format and the extension used in its generated
// name.
struct image_t {
    uint16_t format;
    const char* extension;
};

// The files one release makes, by the kinds of the current image-format value.
std::vector<image_t> images_of_quality(mtp_simeos_t& eos) {
    // Reads the ImageFormat value as a count word followed by 16-byte entries, with each entry's
    // kind at byte 4 of the entry. At most two entries are used, and only as far as the value
    // actually holds them.
    std::vector<image_t> images;
    const mtp_simeos_property_t* quality = eos_find(eos, EOS_PROP_ImageFormat);
    uint32_t count = quality != nullptr ? eos_first_word(quality->value) : 0;
    for (uint32_t i = 0; i < count && i < 2 && quality->value.size() >= 4 + 16 * (i + 1); ++i) {
        // Example: a 36-byte value with count 2 and kinds 6 and 1 yields a CR2 file, then a JPG
        // file.
        switch (get32(&quality->value[4 + 16 * i + 4])) {
        case 2: images.push_back({EOS_FORMAT_CRW, "CRW"}); break;
        case 4: images.push_back({EOS_FORMAT_CR3, "CR3"}); break;
        case 6: images.push_back({EOS_FORMAT_CR2, "CR2"}); break;
        default: images.push_back({EOS_FORMAT_JPEG, "JPG"}); break;
        }
    }
    // A missing property, a zero count or a value too short for one entry still gives one JPEG, so
    // a release never produces nothing.
    if (images.empty())
        images.push_back({EOS_FORMAT_JPEG, "JPG"});
    return images;
}

// One release's files: to the card (ObjectAddedEx), or held in memory for the host
// (RequestObjectTransfer; "both" also writes them to the card), reported when the body
// has written them.
uint16_t deliver(mtp_simcamera_t& cam) {
    // Precondition: cam.eos is set, which is true on every path through eos_answer once its rule
    // and DeviceInfo checks pass.
    mtp_simeos_t& eos = *cam.eos;
    // The body's writing time. Events are queued to fall due after it, and the body stays busy for
    // it.
    const uint64_t delay = uint64_t(cam.profile.busy_after_capture_ms) * 1000;
    ++eos.releases;
    // A one-shot fault: the release still answers OK but makes no files. Only ErrorForDisplay
    // changes, and only after the writing time.
    if (eos.faults.capture_error) {
        eos.faults.capture_error = false;
        eos_change_value(cam, EOS_PROP_ErrorForDisplay, eos_word(CaptureErrorCode), delay);
        cam.busy_until = now(cam) + delay;
        return MTP_RESPONSE_OK;
    }
    // A successful release after a failed one puts ErrorForDisplay back to 0, so the error from
    // the failed release does not linger.
    if (eos_value_of(eos, EOS_PROP_ErrorForDisplay, 0) != 0)
        eos_change_value(cam, EOS_PROP_ErrorForDisplay, eos_word(0));
    const uint32_t destination = eos_value_of(eos, EOS_PROP_CaptureDestination, 1);
    // File numbers wrap at four digits: 9999 gives IMG_9999 and the next release gives IMG_0000.
    // Every file of one release shares its number and group.
    const uint32_t number = eos.next_file_number++ % 10000;
    const uint32_t group = eos.next_group++;
    std::string forced_name;
    // The swap empties faults.file_name, so a forced name applies to one release only; the forced
    // format is cleared the same way just below.
    forced_name.swap(eos.faults.file_name);
    const uint16_t forced_format = eos.faults.object_format;
    eos.faults.object_format = 0;
    for (const image_t& image : images_of_quality(eos)) {
        bytes_t data;
        if (image.format == EOS_FORMAT_JPEG) {
            // With no photos in the image folder, a JPEG cannot be produced and the release fails
            // with GeneralError.
            if (cam.images.empty())
                return MTP_RESPONSE_GeneralError;
            // JPEGs come from the image folder round and round, one per JPEG file made, so a
            // RAW+JPEG release advances the folder by one.
            data = load_image(cam, cam.images[cam.next_image++ % cam.images.size()]);
        } else {
            // RAW size comes from the profile (eos_raw_kb × 1024), and the seed is the file
            // number, so each RAW differs.
            data = generated(cam.profile.eos_raw_kb * 1024, number, RawMagic);
        }
        if (!data)
            return MTP_RESPONSE_GeneralError;
        char name[32];
        snprintf(name, sizeof(name), "IMG_%04u.%s", number, image.extension);
        if (!forced_name.empty())
            snprintf(name, sizeof(name), "%s", forced_name.c_str());
        const uint16_t format = forced_format != 0 ? forced_format : image.format;
        // A handle is used up even when the file only stays in memory, so handles on the card may
        // have gaps.
        const uint32_t handle = cam.next_handle++;
        // Destination 4 keeps the file only in held memory, 6 keeps it both on the card and in
        // memory, and any other value keeps it on the card only.
        if (destination != 4) {
            object_t object;
            object.handle = handle;
            object.name = name;
            object.format = format;
            object.data = data;
            cam.objects.push_back(object);
        }
        if (destination == 4 || destination == 6) {
            eos.held.push_back(mtp_simeos_object_t{handle, format, group, name, data});
            eos_queue_record(cam,
                             eos_object_record(EOS_EVENT_RequestObjectTransfer, cam, handle, format,
                                               group, data->size(), name),
                             delay);
        } else {
            eos_queue_record(cam,
                             eos_object_record(EOS_EVENT_ObjectAddedEx, cam, handle, format, group,
                                               data->size(), name),
                             delay);
        }
    }
    // Set after every file is queued. Operations not named in eos_answers_while_busy are
    // presumably turned away until this time passes.
    cam.busy_until = now(cam) + delay;
    return MTP_RESPONSE_OK;
}

// Either of the two values puts the body in bulb, and then a full press opens the shutter instead
// of releasing.
bool in_bulb(mtp_simeos_t& eos) {
    return eos_value_of(eos, EOS_PROP_AutoExposureMode, 0) == 4 ||
           eos_value_of(eos, EOS_PROP_ShutterSpeed, 0) == 0x0C;
}

void start_focus(mtp_simcamera_t& cam) {
    mtp_simeos_t& eos = *cam.eos;
    ++eos.af_requests;
    // Each request raises FocusInfoEx to a new count after the profile's autofocus delay, so a
    // test can match focus events to requests.
    eos_change_value(cam, EOS_PROP_FocusInfoEx, eos_word(eos.af_requests),
                     uint64_t(cam.profile.eos_af_delay_ms) * 1000);
}

uint16_t release_on(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    mtp_simeos_t& eos = *cam.eos;
    const uint32_t press = op.params[0];
    // A second parameter of 0, or none at all, means the half press also focuses.
    const bool autofocus = op.nparams < 2 || op.params[1] == 0;
    if (press != 1 && press != 2)
        return MTP_RESPONSE_InvalidParameter;
    if (press == 1) {
        eos.half_pressed = true;
        if (autofocus)
            start_focus(cam);
        return MTP_RESPONSE_OK;
    }
    // A second full press without RemoteReleaseOff(2) in between is refused, as is one while a
    // bulb exposure is open.
    if (eos.full_pressed || eos.bulb_open)
        return MTP_RESPONSE_DeviceBusy;
    eos.full_pressed = true;
    // In bulb the exposure stays open until RemoteReleaseOff(2) or BulbEnd, and only then are
    // files delivered.
    if (in_bulb(eos)) {
        eos.bulb_open = true;
        return MTP_RESPONSE_OK;
    }
    return deliver(cam);
}

// Letting go of the full press ends any open bulb exposure and delivers its files. Otherwise it
// only clears the press.
uint16_t release_off(mtp_simcamera_t& cam, uint32_t press) {
    mtp_simeos_t& eos = *cam.eos;
    if (press != 1 && press != 2)
        return MTP_RESPONSE_InvalidParameter;
    if (press == 1) {
        eos.half_pressed = false;
        return MTP_RESPONSE_OK;
    }
    eos.full_pressed = false;
    if (!eos.bulb_open)
        return MTP_RESPONSE_OK;
    eos.bulb_open = false;
    return deliver(cam);
}

// Property writes.

// Whether a value fits a property that has no allowed list.
bool fits(const mtp_simeos_property_t& property, const std::vector<uint8_t>& value) {
    // Reads the first word of the value for the code-specific checks; the size checks below keep
    // it meaningful.
    const uint32_t v = eos_first_word(value);
    switch (property.code) {
    case EOS_PROP_CaptureDestination: return value.size() == 4 && (v == 1 || v == 4 || v == 6);
    case EOS_PROP_EVFOutputDevice: return value.size() == 4 && v <= 3;
    case EOS_PROP_EVFMode:
    case EOS_PROP_DepthOfFieldPreview: return value.size() == 4 && v <= 1;
    case EOS_PROP_EVFRecordStatus: return value.size() == 4 && (v == 0 || v == 3 || v == 4);
    // The text properties must be at most 64 bytes, end in one zero byte and contain no other
    // zero. For example, "AB\0" passes while "A\0B\0" does not.
    case EOS_PROP_Owner:
    case EOS_PROP_Artist:
        return !value.empty() && value.size() <= 64 && value.back() == 0 &&
               std::find(value.begin(), value.end(), 0) == value.end() - 1;
    // Any other property accepts any value with the same length as its current one.
    default: return value.size() == property.value.size();
    }
}

// A movie ends: its file appears on the card.
void end_movie(mtp_simcamera_t& cam) {
    mtp_simeos_t& eos = *cam.eos;
    eos.recording = false;
    // Movies use the same file-number counter as stills, so a movie takes a number that no photo
    // then uses.
    const uint32_t number = eos.next_file_number++ % 10000;
    object_t movie;
    movie.handle = cam.next_handle++;
    char name[32];
    snprintf(name, sizeof(name), "MVI_%04u.MOV", number);
    movie.name = name;
    movie.format = EOS_FORMAT_MOV;
    movie.data = generated(MovieBytes, number, MovieMagic);
    cam.objects.push_back(movie);
    // Unlike a release's files, the movie's ObjectAddedEx is queued with no delay.
    eos_queue_record(cam,
                     eos_object_record(EOS_EVENT_ObjectAddedEx, cam, movie.handle, movie.format,
                                       eos.next_group++, movie.data->size(), movie.name),
                     0);
}

uint16_t set_property(mtp_simcamera_t& cam, const std::vector<uint8_t>& data) {
    mtp_simeos_t& eos = *cam.eos;
    // The data must be a 4-byte total length equal to the data's size, then a 4-byte property
    // code, then the value. For example, 12 bytes carry a 4-byte value.
    if (data.size() < 8 || get32(data.data()) != data.size())
        return MTP_RESPONSE_InvalidDevicePropFormat;
    const uint32_t code = get32(&data[4]);
    mtp_simeos_property_t* property = eos_find(eos, code);
    if (property == nullptr)
        return MTP_RESPONSE_DevicePropNotSupported;
    // Existence is checked before write access, so an unknown code gives DevicePropNotSupported
    // even if it appears in ReadOnly.
    if (std::find(std::begin(ReadOnly), std::end(ReadOnly), code) != std::end(ReadOnly))
        return RC_AccessDenied;
    std::vector<uint8_t> value(data.begin() + 8, data.end());
    // A property with an allowed list needs an exact byte-for-byte match with one entry; other
    // properties go through fits.
    const bool allowed = property->has_list
                             ? std::find(property->allowed.begin(), property->allowed.end(),
                                         value) != property->allowed.end()
                             : fits(*property, value);
    if (!allowed)
        return MTP_RESPONSE_InvalidDevicePropValue;
    const uint32_t v = eos_first_word(value);
    if (code == EOS_PROP_EVFOutputDevice) {
        // Bit 2 of the output-device value turns live view on. Turning it on from off arms the
        // profile's count of NotReady answers for GetViewFinderData.
        const bool on = (v & 2) != 0;
        if (on && !eos.liveview)
            eos.not_ready_left = cam.profile.eos_liveview_not_ready;
        eos.liveview = on;
    } else if (code == EOS_PROP_EVFRecordStatus) {
        if (v == 4)
            eos.recording = true;
        else if (eos.recording)
            end_movie(cam);
    }
    // Side effects come first, so the movie's ObjectAddedEx is queued before this value change.
    eos_change_value(cam, code, std::move(value));
    return MTP_RESPONSE_OK;
}

// Objects.

struct found_t {
    bytes_t data;
    // Whether the file was found among held files (waiting for transfer) rather than on the card.
    bool held = false;
};

found_t find_file(mtp_simcamera_t& cam, uint32_t handle) {
    // Held files are searched first, so a "both" file is served from the held entry, which shares
    // its bytes with the card copy.
    for (const mtp_simeos_object_t& object : cam.eos->held)
        if (object.handle == handle)
            return found_t{object.data, true};
    object_t* object = find_object(cam, handle);
    return found_t{object != nullptr ? object->data : nullptr, false};
}

// Sends the body as one data container whose length is the header plus the body, sharing the body
// rather than copying it.
uint16_t send_object(mtp_simcamera_t& cam, uint16_t code, uint32_t id, bytes_t body) {
    queue_container(cam,
                    container(MTP_ContainerHeader + static_cast<uint32_t>(body->size()),
                              MTP_CONTAINER_Data, code, id),
                    body);
    return MTP_RESPONSE_OK;
}

uint16_t partial_object(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    found_t file = find_file(cam, op.params[0]);
    if (!file.data)
        return MTP_RESPONSE_InvalidObjectHandle;
    // Widened to 64 bits, and the size is compared against the bytes left rather than offset plus
    // size. Example: a 1000-byte file with offset 900 and size 200 fails because 200 exceeds 100,
    // while offset 1000 with size 0 sends an empty slice.
    const uint64_t offset = op.params[1], size = op.params[2];
    if (offset > file.data->size() || size > file.data->size() - offset)
        return MTP_RESPONSE_InvalidParameter;
    auto slice = std::make_shared<const std::vector<uint8_t>>(
        file.data->begin() + static_cast<long>(offset),
        file.data->begin() + static_cast<long>(offset + size));
    return send_object(cam, op.code, op.transaction_id, slice);
}

// TransferComplete and CancelTransfer both forget the held file. A handle that exists only on the
// card gets InvalidObjectHandle.
uint16_t drop_held(mtp_simcamera_t& cam, uint32_t handle) {
    std::vector<mtp_simeos_object_t>& held = cam.eos->held;
    for (size_t i = 0; i < held.size(); ++i)
        if (held[i].handle == handle) {
            held.erase(held.begin() + static_cast<long>(i));
            return MTP_RESPONSE_OK;
        }
    return MTP_RESPONSE_InvalidObjectHandle;
}

// Live view.

uint16_t viewfinder_data(mtp_simcamera_t& cam, uint32_t id) {
    // Precondition: cam.eos is set; viewfinder_data is reached only through eos_answer.
    mtp_simeos_t& eos = *cam.eos;
    if (!eos.liveview)
        return EOS_RESPONSE_NotReady;
    if (eos.not_ready_left > 0) {
        // The first frames after switching on are not there yet on a real body either.
        --eos.not_ready_left;
        return EOS_RESPONSE_NotReady;
    }
    // Creation succeeds without a liveview folder, so the lack of frames surfaces only here, once
    // live view is on and past its NotReady answers.
    if (eos.frames.empty()) {
        log_writef(LEVEL_Error, log_camera, "Simulated EOS camera: no live-view frames");
        return MTP_RESPONSE_GeneralError;
    }
    // Frames come from the liveview folder round and round, and a frame that fails to load gives
    // GeneralError.
    bytes_t frame = load_image(cam, eos.frames[eos.next_frame++ % eos.frames.size()]);
    if (!frame)
        return MTP_RESPONSE_GeneralError;
    std::vector<uint8_t> data;
    // First block: a length covering itself, the type word and the JPEG (8 + frame size), then the
    // type, then the JPEG bytes.
    put32(data, static_cast<uint32_t>(8 + frame->size()));
    put32(data, EOS_LIVEVIEW_Jpeg);
    data.insert(data.end(), frame->begin(), frame->end());
    // A block the host skips: the zoom and its position.
    put32(data, 20);
    put32(data, 0x0B);
    put32(data, eos.zoom);
    put32(data, eos.zoom_x);
    put32(data, eos.zoom_y);
    // Counts frames actually sent; NotReady and error answers are not counted.
    ++eos.frames_served;
    send_data(cam, EOS_OP_GetViewFinderData, id, std::move(data));
    return MTP_RESPONSE_OK;
}

// Steps 1 to 3 move lens_steps down by that much, and 0x8001 to 0x8003 move it up by the low bits.
// For example, 0x8002 adds 2 and 3 subtracts 3; any other value is refused.
uint16_t drive_lens(mtp_simeos_t& eos, uint32_t step) {
    if (!eos.liveview)
        return EOS_RESPONSE_NotReady;
    if (step >= 1 && step <= 3)
        eos.lens_steps -= static_cast<int32_t>(step);
    else if (step >= 0x8001 && step <= 0x8003)
        eos.lens_steps += static_cast<int32_t>(step - 0x8000);
    else
        return MTP_RESPONSE_InvalidParameter;
    return MTP_RESPONSE_OK;
}

uint16_t zoom_position(mtp_simeos_t& eos, uint32_t x, uint32_t y) {
    if (!eos.liveview)
        return EOS_RESPONSE_NotReady;
    const mtp_simeos_property_t* coordinates = eos_find(eos, EOS_PROP_EVFCoordinates);
    // The bounds are the first two words of EVFCoordinates when that value holds at least 8 bytes;
    // otherwise the defaults apply, so x = 6000 is refused and 5999 is accepted.
    const bool given = coordinates != nullptr && coordinates->value.size() >= 8;
    const uint32_t width = given ? get32(&coordinates->value[0]) : DefaultEvfWidth;
    const uint32_t height = given ? get32(&coordinates->value[4]) : DefaultEvfHeight;
    if (x >= width || y >= height)
        return MTP_RESPONSE_InvalidParameter;
    eos.zoom_x = x;
    eos.zoom_y = y;
    return MTP_RESPONSE_OK;
}

// An empty or missing folder returns false and keeps the frames already loaded.
bool find_frames(mtp_simeos_t& eos, string_t folder) {
    std::vector<std::string> frames = folder_files(folder);
    if (frames.empty())
        return false;
    eos.frames = std::move(frames);
    eos.next_frame = 0;
    return true;
}

} // namespace

// The properties and allowed values are read from the profile's first event poll. The live-view
// frames come from the "liveview" subfolder of the image folder, and creation succeeds without
// them.
mtp_simeos_t* eos_create(mtp_simcamera_t& cam, string_t image_folder) {
    mtp_simeos_t* eos = new mtp_simeos_t();
    eos_read_profile(*eos, cam.profile.events_bytes);
    std::string folder = std::string(image_folder.text, image_folder.length) + "/liveview";
    find_frames(*eos, string_make(folder.c_str()));
    return eos;
}

// The profile copy and the image names belong to the generic camera; only the EOS state is freed
// here.
void eos_destroy(mtp_simeos_t* eos) { delete eos; }

// Opening or closing a session clears modes, locks, presses, live view, recording, pending event
// records and held files, so held files not yet fetched are lost. Counters for file numbers,
// releases, groups and zoom, and the property values, carry over.
void eos_session_changed(mtp_simcamera_t& cam) {
    if (cam.eos == nullptr)
        return;
    mtp_simeos_t& eos = *cam.eos;
    // With remote mode off again, every remote-only operation is refused until the host sets it
    // once more.
    eos.remote_mode = eos.event_mode = false;
    eos.first_polls_left = 0;
    eos.first_records_sent = 0;
    eos.pending.clear();
    eos.held.clear();
    eos.ui_locked = eos.half_pressed = eos.full_pressed = eos.bulb_open = false;
    eos.liveview = eos.recording = false;
}

bool eos_answers_while_busy(const mtp_simcamera_t& cam, uint16_t code) {
    // The host polls and lets go of the button while the body writes a file, and the lock
    // of the body's controls is the host's to take and give back at any time.
    return cam.eos != nullptr &&
           (code == EOS_OP_GetEvent || code == EOS_OP_RemoteReleaseOff ||
            code == EOS_OP_SetUILock || code == EOS_OP_ResetUILock || code == EOS_OP_KeepDeviceOn);
}

// Only the EOS property write has a data phase from the host, so the pipe waits for its data
// before eos_answer runs.
bool eos_has_data_out(const mtp_simcamera_t& cam, uint16_t code) {
    return cam.eos != nullptr && code == EOS_OP_SetDevicePropValueEx;
}

// Points into a held file's shared buffer. The pointer stays valid only until the handle is
// dropped, the session changes or the camera is destroyed.
const std::vector<uint8_t>* eos_held_data(const mtp_simcamera_t& cam, uint32_t handle) {
    if (cam.eos != nullptr)
        for (const mtp_simeos_object_t& object : cam.eos->held)
            if (object.handle == handle)
                return object.data.get();
    return nullptr;
}

// Returns 0 to hand the operation back to the generic camera; any other value is the response
// code.
uint16_t eos_answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    const rule_t* rule = find_rule(op.code);
    // Operations pass only when both Rules and the profile's DeviceInfo list them, so the generic
    // camera's own operations, such as OpenSession, are never answered here.
    if (rule == nullptr || !lists(cam, op.code))
        return 0;
    mtp_simeos_t& eos = *cam.eos;
    // The checks run in a fixed order: too few parameters, nonzero extra parameters, remote mode,
    // then UI lock. A call failing several checks gets the first one's answer.
    if (op.nparams < rule->min_params)
        return MTP_RESPONSE_InvalidParameter;
    for (int i = rule->max_params; i < op.nparams; ++i)
        if (op.params[i] != 0)
            return MTP_RESPONSE_ParameterNotSupported;
    if (rule->remote && !eos.remote_mode)
        return RC_AccessDenied;
    // An older body takes commands only while its own buttons are locked.
    if (rule->locked && cam.profile.eos_needs_ui_lock && !eos.ui_locked)
        return MTP_RESPONSE_DeviceBusy;
    const uint32_t* p = op.params;
    std::vector<uint8_t> data;
    switch (op.code) {
    // Reports exactly one storage: the profile's storage ID.
    case EOS_OP_GetStorageIDs:
        put32(data, 1);
        put32(data, cam.profile.storage_id);
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    case EOS_OP_GetStorageInfo:
        if (p[0] != cam.profile.storage_id)
            return MTP_RESPONSE_InvalidStorageID;
        send_data(cam, op.code, op.transaction_id, storage_info(cam));
        return MTP_RESPONSE_OK;
    case EOS_OP_GetObject: {
        found_t file = find_file(cam, p[0]);
        return file.data ? send_object(cam, op.code, op.transaction_id, file.data)
                         : uint16_t(MTP_RESPONSE_InvalidObjectHandle);
    }
    case EOS_OP_GetPartialObject: return partial_object(cam, op);
    case EOS_OP_RemoteRelease: return deliver(cam);
    case EOS_OP_SetDevicePropValueEx: return set_property(cam, op.data);
    // Answers OK with no data phase, whatever the current mode.
    case EOS_OP_GetRemoteMode: return MTP_RESPONSE_OK;
    case EOS_OP_SetRemoteMode: eos_set_mode(cam, eos.remote_mode, p[0]); return MTP_RESPONSE_OK;
    case EOS_OP_SetEventMode: eos_set_mode(cam, eos.event_mode, p[0]); return MTP_RESPONSE_OK;
    case EOS_OP_GetEvent: return eos_get_event(cam, op.transaction_id);
    case EOS_OP_TransferComplete:
    case EOS_OP_CancelTransfer: return drop_held(cam, p[0]);
    // Stores the free space the host reports in clusters and the cluster size; the third parameter
    // is required but not stored.
    case EOS_OP_PCHDDCapacity:
        eos.free_clusters = p[0];
        eos.cluster_bytes = p[1];
        return MTP_RESPONSE_OK;
    case EOS_OP_SetUILock: eos.ui_locked = true; return MTP_RESPONSE_OK;
    case EOS_OP_ResetUILock: eos.ui_locked = false; return MTP_RESPONSE_OK;
    case EOS_OP_KeepDeviceOn: return MTP_RESPONSE_OK;
    // BulbStart needs bulb settings and a closed shutter; the shutter stays open until BulbEnd,
    // RemoteReleaseOff(2) or a session change.
    case EOS_OP_BulbStart:
        if (!in_bulb(eos) || eos.bulb_open)
            return MTP_RESPONSE_GeneralError;
        eos.bulb_open = true;
        return MTP_RESPONSE_OK;
    case EOS_OP_BulbEnd:
        if (!eos.bulb_open)
            return MTP_RESPONSE_GeneralError;
        eos.bulb_open = false;
        return deliver(cam);
    case EOS_OP_RemoteReleaseOn: return release_on(cam, op);
    case EOS_OP_RemoteReleaseOff: return release_off(cam, p[0]);
    case EOS_OP_GetViewFinderData: return viewfinder_data(cam, op.transaction_id);
    case EOS_OP_DoAf: start_focus(cam); return MTP_RESPONSE_OK;
    case EOS_OP_AfCancel: return MTP_RESPONSE_OK;
    case EOS_OP_DriveLens: return drive_lens(eos, p[0]);
    // Zoom accepts only 1 or 5 and only with live view on; the value is echoed in each frame's
    // trailing block.
    case EOS_OP_Zoom:
        if (!eos.liveview)
            return EOS_RESPONSE_NotReady;
        if (p[0] != 1 && p[0] != 5)
            return MTP_RESPONSE_InvalidParameter;
        eos.zoom = p[0];
        return MTP_RESPONSE_OK;
    case EOS_OP_ZoomPosition: return zoom_position(eos, p[0], p[1]);
    // Never reached for a code in Rules that passed the checks; it keeps the switch total.
    default: return 0;
    }
}

} // namespace mtp_sim

// Null both for a null camera and for a camera whose profile has no EOS responder.
mtp_simeos_t* mtp_simcamera_eos(mtp_simcamera_t* camera) {
    return camera != nullptr ? camera->eos : nullptr;
}

// Swaps the live-view frames at run time. Returns false, leaving the old frames in place, when the
// camera is not EOS or the folder has no files.
bool mtp_simcamera_eos_set_liveview_folder(mtp_simcamera_t* camera, string_t folder) {
    return camera != nullptr && camera->eos != nullptr &&
           mtp_sim::find_frames(*camera->eos, folder);
}

} // namespace velk
