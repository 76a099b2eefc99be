// The simulated PTP camera's EOS responder: the Canon EOS operations a profile lists,
// answered as a strict EOS body does (eos_ptp.h is the contract). Its properties and
// their allowed values come from the profile's first event poll; what changes afterwards
// is reported in the polls that follow. Anything the profile does not list, or any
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

constexpr uint16_t RC_AccessDenied = 0x200F;
constexpr uint32_t DefaultEvfWidth = 6000, DefaultEvfHeight = 4000;
constexpr uint32_t MovieBytes = 512u << 10;
// The value ErrorForDisplay takes when a capture fails (what a body shows as "Err 20").
constexpr uint32_t CaptureErrorCode = 0x20;

// What the host may do with each operation: its parameters (fewer is Invalid_Parameter,
// more Parameter_Not_Supported), whether remote mode must be on, and whether a body that
// needs the UI lock refuses it without one.
struct rule_t {
    uint16_t code;
    int min_params, max_params;
    bool remote, locked;
};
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

const rule_t* find_rule(uint16_t code) {
    for (const rule_t& rule : Rules)
        if (rule.code == code)
            return &rule;
    return nullptr;
}

bool lists(const mtp_simcamera_t& cam, uint16_t code) {
    return mtp_deviceinfo_is_supported(cam.profile.deviceinfo, static_cast<mtp_command_t>(code));
}

std::vector<uint8_t> word(uint32_t v) {
    std::vector<uint8_t> out;
    put32(out, v);
    return out;
}

uint32_t first_word(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 ? get32(bytes.data()) : 0;
}

mtp_simeos_property_t* find(mtp_simeos_t& eos, uint32_t code) {
    for (mtp_simeos_property_t& property : eos.properties)
        if (property.code == code)
            return &property;
    return nullptr;
}

mtp_simeos_property_t& find_or_add(mtp_simeos_t& eos, uint32_t code) {
    mtp_simeos_property_t* found = find(eos, code);
    if (found != nullptr)
        return *found;
    eos.properties.emplace_back();
    eos.properties.back().code = static_cast<uint16_t>(code);
    return eos.properties.back();
}

uint32_t value_of(mtp_simeos_t& eos, uint32_t code, uint32_t otherwise) {
    const mtp_simeos_property_t* property = find(eos, code);
    return property != nullptr && property->value.size() >= 4 ? first_word(property->value)
                                                              : otherwise;
}

// Records as the camera sends them.

std::vector<uint8_t> record(uint32_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(8 + payload.size()));
    put32(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> value_record(const mtp_simeos_property_t& property) {
    std::vector<uint8_t> payload = word(property.code);
    payload.insert(payload.end(), property.value.begin(), property.value.end());
    return record(EOS_EVENT_PropValueChanged, payload);
}

std::vector<uint8_t> list_record(const mtp_simeos_property_t& property) {
    std::vector<uint8_t> payload = word(property.code);
    put32(payload, property.list_type != 0 ? property.list_type : uint32_t(EOS_TYPE_UInt32));
    put32(payload, static_cast<uint32_t>(property.allowed.size()));
    for (const std::vector<uint8_t>& element : property.allowed)
        payload.insert(payload.end(), element.begin(), element.end());
    return record(EOS_EVENT_AvailListChanged, payload);
}

std::vector<uint8_t> object_record(uint32_t type, const mtp_simcamera_t& cam, uint32_t handle,
                                   uint16_t format, uint32_t group, size_t size,
                                   const std::string& name) {
    std::vector<uint8_t> payload;
    put32(payload, handle);
    put32(payload, cam.profile.storage_id);
    put16(payload, format);
    put16(payload, 0);
    put32(payload, group);
    put32(payload, static_cast<uint32_t>(size));
    put32(payload, 0); // parent: the card's folder is not modelled
    put32(payload, 0);
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0);
    return record(type, payload);
}

void queue_record(mtp_simcamera_t& cam, std::vector<uint8_t> bytes, uint64_t delay_us) {
    cam.eos->pending.push_back(mtp_simeos_record_t{now(cam) + delay_us, std::move(bytes)});
}

void mark_changed(mtp_simeos_t& eos, uint16_t code) {
    if (std::find(eos.changed_codes.begin(), eos.changed_codes.end(), code) ==
        eos.changed_codes.end())
        eos.changed_codes.push_back(code);
}

// Sets a property's value and reports it in a poll `delay_us` from now.
void change_value(mtp_simcamera_t& cam, uint32_t code, std::vector<uint8_t> value,
                  uint64_t delay_us = 0) {
    mtp_simeos_property_t& property = find_or_add(*cam.eos, code);
    property.value = std::move(value);
    mark_changed(*cam.eos, property.code);
    queue_record(cam, value_record(property), delay_us);
}

void change_list(mtp_simcamera_t& cam, uint32_t code,
                 const std::vector<std::vector<uint8_t>>& allowed) {
    mtp_simeos_property_t* property = find(*cam.eos, code);
    if (property == nullptr)
        return;
    property->has_list = true;
    property->allowed = allowed;
    mark_changed(*cam.eos, property->code);
    queue_record(cam, list_record(*property), 0);
}

// The profile's poll: its records kept whole, and the properties they give. A record
// that cannot be read ends the reading (the loader checked the sizes; an allowed-value
// count beyond its record takes the values the record holds, as the host does).
void read_profile(mtp_simeos_t& eos, const mtp_buffer_t& events) {
    size_t at = 0;
    while (at + 8 <= events.len) {
        const uint8_t* p = events.data + at;
        uint32_t size = get32(p), type = get32(p + 4);
        if (size < 8 || size > events.len - at || (type == EOS_EVENT_Terminator && size == 8))
            break;
        eos.first_records.emplace_back(p, p + size);
        at += size;
        const uint8_t* payload = p + 8;
        const size_t length = size - 8;
        if (type == EOS_EVENT_PropValueChanged && length >= 4) {
            find_or_add(eos, get32(payload)).value.assign(payload + 4, payload + length);
        } else if (type == EOS_EVENT_AvailListChanged && length >= 12) {
            mtp_simeos_property_t& property = find_or_add(eos, get32(payload));
            property.has_list = true;
            property.list_type = get32(payload + 4);
            property.allowed.clear();
            uint32_t count = get32(payload + 8);
            size_t cursor = 12;
            for (uint32_t i = 0; i < count && cursor + 4 <= length; ++i) {
                size_t element = 4;
                if (property.code == EOS_PROP_ImageFormat) {
                    uint32_t images = get32(payload + cursor);
                    if (images < 1 || images > 2)
                        break;
                    element = 4 + 16 * images;
                }
                if (cursor + element > length)
                    break;
                property.allowed.emplace_back(payload + cursor, payload + cursor + element);
                cursor += element;
            }
        }
    }
    if (const mtp_simeos_property_t* av = find(eos, EOS_PROP_Aperture))
        eos.full_av = av->allowed;
    if (const mtp_simeos_property_t* tv = find(eos, EOS_PROP_ShutterSpeed))
        eos.full_tv = tv->allowed;
}

// Event poll.

void put_records(std::vector<uint8_t>& data, const std::vector<uint8_t>& bytes, bool odd) {
    size_t at = data.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    if (odd && bytes.size() >= 8) {
        // One byte more than the record needs, as some bodies send: the host steps by size.
        data.push_back(0);
        uint32_t size = static_cast<uint32_t>(bytes.size() + 1);
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<uint8_t>(size >> (8 * i));
    }
}

void put_damage(std::vector<uint8_t>& data, mtp_simeos_damage_t damage) {
    if (damage == EOSDAMAGE_SizePastData) {
        put32(data, 0x1000);
        put32(data, EOS_EVENT_PropValueChanged);
        put32(data, EOS_PROP_Aperture);
        put32(data, 0x30);
    } else if (damage == EOSDAMAGE_CountPastRecord) {
        put32(data, 28);
        put32(data, EOS_EVENT_AvailListChanged);
        put32(data, EOS_PROP_Aperture);
        put32(data, EOS_TYPE_UInt32);
        put32(data, 0x10000000);
        put32(data, 0x30);
        put32(data, 0x38);
    }
}

uint16_t get_event(mtp_simcamera_t& cam, uint32_t id) {
    mtp_simeos_t& eos = *cam.eos;
    std::vector<uint8_t> data;
    if (eos.first_polls_left > 0) {
        // The profile's poll, cut in two when the body sends it so.
        size_t end =
            eos.first_polls_left > 1 ? eos.first_records.size() / 2 : eos.first_records.size();
        for (; eos.first_records_sent < end; ++eos.first_records_sent)
            put_records(data, eos.first_records[eos.first_records_sent], false);
        if (--eos.first_polls_left == 0)
            for (uint16_t code : eos.changed_codes) {
                const mtp_simeos_property_t& property = *find(eos, code);
                put_records(data, value_record(property), false);
                if (property.has_list)
                    put_records(data, list_record(property), false);
            }
    } else if (eos.remote_mode && eos.event_mode) {
        const uint64_t time = now(cam);
        for (auto it = eos.pending.begin(); it != eos.pending.end();) {
            if (it->due > time) {
                ++it;
                continue;
            }
            put_records(data, it->bytes, cam.profile.eos_odd_record_sizes);
            it = eos.pending.erase(it);
        }
    }
    mtp_simeos_damage_t damage = eos.faults.damaged_record;
    eos.faults.damaged_record = EOSDAMAGE_None;
    put_damage(data, damage);
    if (damage != EOSDAMAGE_SizePastData) {
        put32(data, 8);
        put32(data, EOS_EVENT_Terminator);
    }
    send_data(cam, EOS_OP_GetEvent, id, std::move(data));
    return MTP_RESPONSE_OK;
}

void set_mode(mtp_simcamera_t& cam, bool& mode, uint32_t param) {
    mtp_simeos_t& eos = *cam.eos;
    bool was_on = eos.remote_mode && eos.event_mode;
    mode = param != 0;
    if (!was_on && eos.remote_mode && eos.event_mode && eos.first_polls_left == 0 &&
        eos.first_records_sent == 0) {
        eos.first_polls_left = cam.profile.eos_split_first_poll ? 2 : 1;
        eos.pending.clear();
    }
}

// Captures.

// A file the body makes itself (a RAW, a movie): its format's first bytes, then a pattern
// that differs from file to file, so a test can tell every byte.
bytes_t generated(uint32_t size, uint32_t seed, const std::string& magic) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(size);
    for (uint32_t i = 0; i < size; ++i)
        (*bytes)[i] = static_cast<uint8_t>(i * 7 + seed * 13 + i / 509);
    for (size_t i = 0; i < magic.size() && i < size; ++i)
        (*bytes)[i] = static_cast<uint8_t>(magic[i]);
    return bytes;
}

const std::string RawMagic("II*\x00\x10\x00\x00\x00"
                           "CR\x02\x00",
                           12);
const std::string MovieMagic("\x00\x00\x00\x14"
                             "ftypqt  ",
                             12);

struct image_t {
    uint16_t format;
    const char* extension;
};

// The files one release makes, by the kinds of the current image-format value.
std::vector<image_t> images_of_quality(mtp_simeos_t& eos) {
    std::vector<image_t> images;
    const mtp_simeos_property_t* quality = find(eos, EOS_PROP_ImageFormat);
    uint32_t count = quality != nullptr ? first_word(quality->value) : 0;
    for (uint32_t i = 0; i < count && i < 2 && quality->value.size() >= 4 + 16 * (i + 1); ++i) {
        switch (get32(&quality->value[4 + 16 * i + 4])) {
        case 2: images.push_back({EOS_FORMAT_CRW, "CRW"}); break;
        case 4: images.push_back({EOS_FORMAT_CR3, "CR3"}); break;
        case 6: images.push_back({EOS_FORMAT_CR2, "CR2"}); break;
        default: images.push_back({EOS_FORMAT_JPEG, "JPG"}); break;
        }
    }
    if (images.empty())
        images.push_back({EOS_FORMAT_JPEG, "JPG"});
    return images;
}

// One release's files: to the card (ObjectAddedEx), or held in memory for the host
// (RequestObjectTransfer; "both" also writes them to the card), reported when the body
// has written them.
uint16_t deliver(mtp_simcamera_t& cam) {
    mtp_simeos_t& eos = *cam.eos;
    const uint64_t delay = uint64_t(cam.profile.busy_after_capture_ms) * 1000;
    ++eos.releases;
    if (eos.faults.capture_error) {
        eos.faults.capture_error = false;
        change_value(cam, EOS_PROP_ErrorForDisplay, word(CaptureErrorCode), delay);
        cam.busy_until = now(cam) + delay;
        return MTP_RESPONSE_OK;
    }
    if (value_of(eos, EOS_PROP_ErrorForDisplay, 0) != 0)
        change_value(cam, EOS_PROP_ErrorForDisplay, word(0));
    const uint32_t destination = value_of(eos, EOS_PROP_CaptureDestination, 1);
    const uint32_t number = eos.next_file_number++ % 10000;
    const uint32_t group = eos.next_group++;
    for (const image_t& image : images_of_quality(eos)) {
        bytes_t data;
        if (image.format == EOS_FORMAT_JPEG) {
            if (cam.images.empty())
                return MTP_RESPONSE_GeneralError;
            data = load_image(cam, cam.images[cam.next_image++ % cam.images.size()]);
        } else {
            data = generated(cam.profile.eos_raw_kb * 1024, number, RawMagic);
        }
        if (!data)
            return MTP_RESPONSE_GeneralError;
        char name[32];
        snprintf(name, sizeof(name), "IMG_%04u.%s", number, image.extension);
        const uint32_t handle = cam.next_handle++;
        if (destination != 4) {
            object_t object;
            object.handle = handle;
            object.name = name;
            object.format = image.format;
            object.data = data;
            cam.objects.push_back(object);
        }
        if (destination == 4 || destination == 6) {
            eos.held.push_back(mtp_simeos_object_t{handle, image.format, group, name, data});
            queue_record(cam,
                         object_record(EOS_EVENT_RequestObjectTransfer, cam, handle, image.format,
                                       group, data->size(), name),
                         delay);
        } else {
            queue_record(cam,
                         object_record(EOS_EVENT_ObjectAddedEx, cam, handle, image.format, group,
                                       data->size(), name),
                         delay);
        }
    }
    cam.busy_until = now(cam) + delay;
    return MTP_RESPONSE_OK;
}

bool in_bulb(mtp_simeos_t& eos) {
    return value_of(eos, EOS_PROP_AutoExposureMode, 0) == 4 ||
           value_of(eos, EOS_PROP_ShutterSpeed, 0) == 0x0C;
}

void start_focus(mtp_simcamera_t& cam) {
    mtp_simeos_t& eos = *cam.eos;
    ++eos.af_requests;
    change_value(cam, EOS_PROP_FocusInfoEx, word(eos.af_requests),
                 uint64_t(cam.profile.eos_af_delay_ms) * 1000);
}

uint16_t release_on(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    mtp_simeos_t& eos = *cam.eos;
    const uint32_t press = op.params[0];
    const bool autofocus = op.nparams < 2 || op.params[1] == 0;
    if (press != 1 && press != 2)
        return MTP_RESPONSE_InvalidParameter;
    if (press == 1) {
        eos.half_pressed = true;
        if (autofocus)
            start_focus(cam);
        return MTP_RESPONSE_OK;
    }
    if (eos.full_pressed || eos.bulb_open)
        return MTP_RESPONSE_DeviceBusy;
    eos.full_pressed = true;
    if (in_bulb(eos)) {
        eos.bulb_open = true;
        return MTP_RESPONSE_OK;
    }
    return deliver(cam);
}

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

// The AE mode decides which of Av and Tv the user picks: the other one's list is empty,
// and Bulb puts the shutter at Bulb until the mode moves on.
void apply_ae_mode(mtp_simcamera_t& cam, uint32_t mode) {
    mtp_simeos_t& eos = *cam.eos;
    const bool av = mode == 2 || mode == 3 || mode == 4;
    const bool tv = mode == 1 || mode == 3;
    change_list(cam, EOS_PROP_Aperture, av ? eos.full_av : std::vector<std::vector<uint8_t>>{});
    change_list(cam, EOS_PROP_ShutterSpeed, tv ? eos.full_tv : std::vector<std::vector<uint8_t>>{});
    mtp_simeos_property_t* shutter = find(eos, EOS_PROP_ShutterSpeed);
    if (shutter == nullptr)
        return;
    if (mode == 4 && first_word(shutter->value) != 0x0C) {
        eos.tv_before_bulb = shutter->value;
        change_value(cam, EOS_PROP_ShutterSpeed, word(0x0C));
    } else if (mode != 4 && !eos.tv_before_bulb.empty()) {
        change_value(cam, EOS_PROP_ShutterSpeed, eos.tv_before_bulb);
        eos.tv_before_bulb.clear();
    }
}

// Property writes.

// Whether a value fits a property that has no allowed list.
bool fits(const mtp_simeos_property_t& property, const std::vector<uint8_t>& value) {
    const uint32_t v = first_word(value);
    switch (property.code) {
    case EOS_PROP_CaptureDestination: return value.size() == 4 && (v == 1 || v == 4 || v == 6);
    case EOS_PROP_EVFOutputDevice: return value.size() == 4 && v <= 3;
    case EOS_PROP_EVFMode:
    case EOS_PROP_DepthOfFieldPreview: return value.size() == 4 && v <= 1;
    case EOS_PROP_EVFRecordStatus: return value.size() == 4 && (v == 0 || v == 3 || v == 4);
    case EOS_PROP_Owner:
    case EOS_PROP_Artist:
        return !value.empty() && value.size() <= 64 && value.back() == 0 &&
               std::find(value.begin(), value.end(), 0) == value.end() - 1;
    default: return value.size() == property.value.size();
    }
}

// A movie ends: its file appears on the card.
void end_movie(mtp_simcamera_t& cam) {
    mtp_simeos_t& eos = *cam.eos;
    eos.recording = false;
    const uint32_t number = eos.next_file_number++ % 10000;
    object_t movie;
    movie.handle = cam.next_handle++;
    char name[32];
    snprintf(name, sizeof(name), "MVI_%04u.MOV", number);
    movie.name = name;
    movie.format = EOS_FORMAT_MOV;
    movie.data = generated(MovieBytes, number, MovieMagic);
    cam.objects.push_back(movie);
    queue_record(cam,
                 object_record(EOS_EVENT_ObjectAddedEx, cam, movie.handle, movie.format,
                               eos.next_group++, movie.data->size(), movie.name),
                 0);
}

uint16_t set_property(mtp_simcamera_t& cam, const std::vector<uint8_t>& data) {
    mtp_simeos_t& eos = *cam.eos;
    if (data.size() < 8 || get32(data.data()) != data.size())
        return MTP_RESPONSE_InvalidDevicePropFormat;
    const uint32_t code = get32(&data[4]);
    mtp_simeos_property_t* property = find(eos, code);
    if (property == nullptr)
        return MTP_RESPONSE_DevicePropNotSupported;
    if (std::find(std::begin(ReadOnly), std::end(ReadOnly), code) != std::end(ReadOnly))
        return RC_AccessDenied;
    std::vector<uint8_t> value(data.begin() + 8, data.end());
    const bool allowed = property->has_list
                             ? std::find(property->allowed.begin(), property->allowed.end(),
                                         value) != property->allowed.end()
                             : fits(*property, value);
    if (!allowed)
        return MTP_RESPONSE_InvalidDevicePropValue;
    const uint32_t v = first_word(value);
    if (code == EOS_PROP_EVFOutputDevice) {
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
    change_value(cam, code, std::move(value));
    return MTP_RESPONSE_OK;
}

// Objects.

struct found_t {
    bytes_t data;
    bool held = false;
};

found_t find_file(mtp_simcamera_t& cam, uint32_t handle) {
    for (const mtp_simeos_object_t& object : cam.eos->held)
        if (object.handle == handle)
            return found_t{object.data, true};
    object_t* object = find_object(cam, handle);
    return found_t{object != nullptr ? object->data : nullptr, false};
}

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
    const uint64_t offset = op.params[1], size = op.params[2];
    if (offset > file.data->size() || size > file.data->size() - offset)
        return MTP_RESPONSE_InvalidParameter;
    auto slice = std::make_shared<const std::vector<uint8_t>>(
        file.data->begin() + static_cast<long>(offset),
        file.data->begin() + static_cast<long>(offset + size));
    return send_object(cam, op.code, op.transaction_id, slice);
}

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
    mtp_simeos_t& eos = *cam.eos;
    if (!eos.liveview)
        return EOS_RESPONSE_NotReady;
    if (eos.not_ready_left > 0) {
        // The first frames after switching on are not there yet on a real body either.
        --eos.not_ready_left;
        return EOS_RESPONSE_NotReady;
    }
    if (eos.frames.empty()) {
        log_writef(LEVEL_Error, log_camera, "Simulated EOS camera: no live-view frames");
        return MTP_RESPONSE_GeneralError;
    }
    bytes_t frame = load_image(cam, eos.frames[eos.next_frame++ % eos.frames.size()]);
    if (!frame)
        return MTP_RESPONSE_GeneralError;
    std::vector<uint8_t> data;
    put32(data, static_cast<uint32_t>(8 + frame->size()));
    put32(data, EOS_LIVEVIEW_Jpeg);
    data.insert(data.end(), frame->begin(), frame->end());
    // A block the host skips: the zoom and its position.
    put32(data, 20);
    put32(data, 0x0B);
    put32(data, eos.zoom);
    put32(data, eos.zoom_x);
    put32(data, eos.zoom_y);
    ++eos.frames_served;
    send_data(cam, EOS_OP_GetViewFinderData, id, std::move(data));
    return MTP_RESPONSE_OK;
}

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
    const mtp_simeos_property_t* coordinates = find(eos, EOS_PROP_EVFCoordinates);
    const bool given = coordinates != nullptr && coordinates->value.size() >= 8;
    const uint32_t width = given ? get32(&coordinates->value[0]) : DefaultEvfWidth;
    const uint32_t height = given ? get32(&coordinates->value[4]) : DefaultEvfHeight;
    if (x >= width || y >= height)
        return MTP_RESPONSE_InvalidParameter;
    eos.zoom_x = x;
    eos.zoom_y = y;
    return MTP_RESPONSE_OK;
}

bool find_frames(mtp_simeos_t& eos, string_t folder) {
    pathname_t path;
    pathname_initialise(path);
    std::vector<filename_t> files;
    std::vector<std::string> frames;
    if (pathname_set(path, folder) && path_find_files(files, path))
        for (filename_t& file : files)
            frames.emplace_back(file.full_name.view.text);
    for (filename_t& file : files)
        filename_release(file);
    pathname_release(path);
    if (frames.empty())
        return false;
    eos.frames = std::move(frames);
    eos.next_frame = 0;
    return true;
}

} // namespace

mtp_simeos_t* eos_create(mtp_simcamera_t& cam, string_t image_folder) {
    mtp_simeos_t* eos = new mtp_simeos_t();
    read_profile(*eos, cam.profile.events_bytes);
    std::string folder = std::string(image_folder.text, image_folder.length) + "/liveview";
    find_frames(*eos, string_make(folder.c_str()));
    return eos;
}

void eos_destroy(mtp_simeos_t* eos) { delete eos; }

void eos_session_changed(mtp_simcamera_t& cam) {
    if (cam.eos == nullptr)
        return;
    mtp_simeos_t& eos = *cam.eos;
    eos.remote_mode = eos.event_mode = false;
    eos.first_polls_left = 0;
    eos.first_records_sent = 0;
    eos.pending.clear();
    eos.held.clear();
    eos.ui_locked = eos.half_pressed = eos.full_pressed = eos.bulb_open = false;
    eos.liveview = eos.recording = false;
}

bool eos_answers_while_busy(const mtp_simcamera_t& cam, uint16_t code) {
    return cam.eos != nullptr && (code == EOS_OP_GetEvent || code == EOS_OP_RemoteReleaseOff);
}

bool eos_has_data_out(const mtp_simcamera_t& cam, uint16_t code) {
    return cam.eos != nullptr && code == EOS_OP_SetDevicePropValueEx;
}

const std::vector<uint8_t>* eos_held_data(const mtp_simcamera_t& cam, uint32_t handle) {
    if (cam.eos != nullptr)
        for (const mtp_simeos_object_t& object : cam.eos->held)
            if (object.handle == handle)
                return object.data.get();
    return nullptr;
}

uint16_t eos_answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    const rule_t* rule = find_rule(op.code);
    if (rule == nullptr || !lists(cam, op.code))
        return 0;
    mtp_simeos_t& eos = *cam.eos;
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
    case EOS_OP_GetRemoteMode: return MTP_RESPONSE_OK;
    case EOS_OP_SetRemoteMode: set_mode(cam, eos.remote_mode, p[0]); return MTP_RESPONSE_OK;
    case EOS_OP_SetEventMode: set_mode(cam, eos.event_mode, p[0]); return MTP_RESPONSE_OK;
    case EOS_OP_GetEvent: return get_event(cam, op.transaction_id);
    case EOS_OP_TransferComplete:
    case EOS_OP_CancelTransfer: return drop_held(cam, p[0]);
    case EOS_OP_PCHDDCapacity:
        eos.free_clusters = p[0];
        eos.cluster_bytes = p[1];
        return MTP_RESPONSE_OK;
    case EOS_OP_SetUILock: eos.ui_locked = true; return MTP_RESPONSE_OK;
    case EOS_OP_ResetUILock: eos.ui_locked = false; return MTP_RESPONSE_OK;
    case EOS_OP_KeepDeviceOn: return MTP_RESPONSE_OK;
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
    case EOS_OP_Zoom:
        if (!eos.liveview)
            return EOS_RESPONSE_NotReady;
        if (p[0] != 1 && p[0] != 5)
            return MTP_RESPONSE_InvalidParameter;
        eos.zoom = p[0];
        return MTP_RESPONSE_OK;
    case EOS_OP_ZoomPosition: return zoom_position(eos, p[0], p[1]);
    default: return 0;
    }
}

} // namespace mtp_sim

mtp_simeos_t* mtp_simcamera_eos(mtp_simcamera_t* camera) {
    return camera != nullptr ? camera->eos : nullptr;
}

bool mtp_simcamera_eos_set_liveview_folder(mtp_simcamera_t* camera, string_t folder) {
    return camera != nullptr && camera->eos != nullptr &&
           mtp_sim::find_frames(*camera->eos, folder);
}

bool mtp_simcamera_eos_turn_dial(mtp_simcamera_t* camera, uint16_t code, uint32_t value) {
    using namespace mtp_sim;
    if (camera == nullptr || camera->eos == nullptr)
        return false;
    mtp_simeos_property_t* property = find(*camera->eos, code);
    std::vector<uint8_t> bytes = word(value);
    if (property == nullptr || (property->has_list && !property->allowed.empty() &&
                                std::find(property->allowed.begin(), property->allowed.end(),
                                          bytes) == property->allowed.end()))
        return false;
    change_value(*camera, code, bytes);
    if (code == EOS_PROP_AutoExposureMode)
        apply_ae_mode(*camera, value);
    return true;
}

const mtp_simeos_property_t* mtp_simcamera_eos_property(mtp_simcamera_t* camera, uint16_t code) {
    return camera != nullptr && camera->eos != nullptr ? mtp_sim::find(*camera->eos, code)
                                                       : nullptr;
}

uint32_t mtp_simcamera_eos_value(mtp_simcamera_t* camera, uint16_t code) {
    const mtp_simeos_property_t* property = mtp_simcamera_eos_property(camera, code);
    return property != nullptr ? mtp_sim::first_word(property->value) : 0;
}

} // namespace velk
