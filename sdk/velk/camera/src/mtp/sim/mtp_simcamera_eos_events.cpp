// The simulated EOS body's properties and its event poll: the properties and allowed values
// the profile's first poll gives, that poll sent again at the start of each session, and
// afterwards the records of what changed (property values, allowed lists, files), each
// when it falls due. Beside the responder (mtp_simcamera_eos.cpp), which changes them.
#include "velk/camera/src/mtp/sim/mtp_simcamera_eos.h"

#include <algorithm>

#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_private.h"

namespace velk {

namespace mtp_sim {

namespace {

// Returns the property with this code, or appends one with the code cut to 16 bits and an empty
// value. An append can move the vector's storage, so a pointer taken earlier from eos_find may no
// longer be valid after this call.
mtp_simeos_property_t& find_or_add(mtp_simeos_t& eos, uint32_t code) {
    mtp_simeos_property_t* found = eos_find(eos, code);
    if (found != nullptr)
        return *found;
    eos.properties.emplace_back();
    eos.properties.back().code = static_cast<uint16_t>(code);
    return eos.properties.back();
}

// A record as the camera sends it: size, type, payload.
std::vector<uint8_t> record(uint32_t type, const std::vector<uint8_t>& payload) {
    // The size field counts the 8-byte header as well as the payload. An empty payload gives a
    // size of 8, and a 12-byte payload gives 20.
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(8 + payload.size()));
    put32(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The payload is the 4-byte code followed by the raw value bytes. A 4-byte value therefore makes a
// 16-byte record.
std::vector<uint8_t> value_record(const mtp_simeos_property_t& property) {
    std::vector<uint8_t> payload = eos_word(property.code);
    payload.insert(payload.end(), property.value.begin(), property.value.end());
    return record(EOS_EVENT_PropValueChanged, payload);
}

// A list_type of 0 falls back to UInt32. The payload is code, type, count, then the elements back
// to back. Three 4-byte elements give a 24-byte payload and a 32-byte record.
std::vector<uint8_t> list_record(const mtp_simeos_property_t& property) {
    std::vector<uint8_t> payload = eos_word(property.code);
    put32(payload, property.list_type != 0 ? property.list_type : uint32_t(EOS_TYPE_UInt32));
    put32(payload, static_cast<uint32_t>(property.allowed.size()));
    for (const std::vector<uint8_t>& element : property.allowed)
        payload.insert(payload.end(), element.begin(), element.end());
    return record(EOS_EVENT_AvailListChanged, payload);
}

// Keeps each code once, in the order of its first change. A property changed many times is
// therefore sent only once after the profile's poll.
void mark_changed(mtp_simeos_t& eos, uint16_t code) {
    if (std::find(eos.changed_codes.begin(), eos.changed_codes.end(), code) ==
        eos.changed_codes.end())
        eos.changed_codes.push_back(code);
}

// An unknown code is ignored and nothing is queued. An empty list still sets has_list;
// mtp_simcamera_eos_turn_dial then accepts any value for that property, because it checks only
// non-empty lists.
void change_list(mtp_simcamera_t& cam, uint32_t code,
                 const std::vector<std::vector<uint8_t>>& allowed) {
    mtp_simeos_property_t* property = eos_find(*cam.eos, code);
    if (property == nullptr)
        return;
    property->has_list = true;
    property->allowed = allowed;
    mark_changed(*cam.eos, property->code);
    eos_queue_record(cam, list_record(*property), 0);
}

// Appends a record to a poll; `odd` makes it one byte longer than it needs.
void put_records(std::vector<uint8_t>& data, const std::vector<uint8_t>& bytes, bool odd) {
    // Remembers where the record starts so its size field can be rewritten in place, low byte
    // first.
    size_t at = data.size();
    data.insert(data.end(), bytes.begin(), bytes.end());
    // Only records with a whole 8-byte header are padded. A 16-byte record becomes 17 bytes, with
    // a trailing zero and size 17.
    if (odd && bytes.size() >= 8) {
        // One byte more than the record needs, as some bodies send: the host steps by size.
        data.push_back(0);
        uint32_t size = static_cast<uint32_t>(bytes.size() + 1);
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<uint8_t>(size >> (8 * i));
    }
}

// SizePastData declares 0x1000 bytes but writes only 16. eos_get_event then leaves out the
// terminator, so the record runs to the end of the poll. CountPastRecord is a well-formed 28-byte
// record (8 header bytes plus code, type, count and two values) whose count claims far more values
// than it holds.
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

// The AE mode decides which of Av and Tv the user picks: the other one's list is empty,
// and Bulb puts the shutter at Bulb until the mode moves on.
void apply_ae_mode(mtp_simcamera_t& cam, uint32_t mode) {
    mtp_simeos_t& eos = *cam.eos;
    // Modes 2, 3 and 4 keep the Av list and modes 1 and 3 keep the Tv list. Any other mode, 0
    // included, empties both.
    const bool av = mode == 2 || mode == 3 || mode == 4;
    const bool tv = mode == 1 || mode == 3;
    // The list records are queued before any shutter value change below, so a poll that carries
    // both sends the lists first.
    change_list(cam, EOS_PROP_Aperture, av ? eos.full_av : std::vector<std::vector<uint8_t>>{});
    change_list(cam, EOS_PROP_ShutterSpeed, tv ? eos.full_tv : std::vector<std::vector<uint8_t>>{});
    mtp_simeos_property_t* shutter = eos_find(eos, EOS_PROP_ShutterSpeed);
    if (shutter == nullptr)
        return;
    // Mode 4 saves the current shutter value only when it is not already 0x0C. Turning to mode 4
    // twice therefore does not overwrite the saved value with 0x0C. Leaving mode 4 restores the
    // saved value once, then clears it.
    if (mode == 4 && eos_first_word(shutter->value) != 0x0C) {
        eos.tv_before_bulb = shutter->value;
        eos_change_value(cam, EOS_PROP_ShutterSpeed, eos_word(0x0C));
    } else if (mode != 4 && !eos.tv_before_bulb.empty()) {
        eos_change_value(cam, EOS_PROP_ShutterSpeed, eos.tv_before_bulb);
        eos.tv_before_bulb.clear();
    }
}

} // namespace

std::vector<uint8_t> eos_word(uint32_t v) {
    std::vector<uint8_t> out;
    put32(out, v);
    return out;
}

uint32_t eos_first_word(const std::vector<uint8_t>& bytes) {
    // Values shorter than 4 bytes read as 0.
    return bytes.size() >= 4 ? get32(bytes.data()) : 0;
}

// Linear search over properties. The stored code is 16 bits, so a code above 0xFFFF never matches.
mtp_simeos_property_t* eos_find(mtp_simeos_t& eos, uint32_t code) {
    for (mtp_simeos_property_t& property : eos.properties)
        if (property.code == code)
            return &property;
    return nullptr;
}

// Returns `otherwise` both for a missing property and for one whose value is shorter than 4 bytes.
uint32_t eos_value_of(mtp_simeos_t& eos, uint32_t code, uint32_t otherwise) {
    const mtp_simeos_property_t* property = eos_find(eos, code);
    return property != nullptr && property->value.size() >= 4 ? eos_first_word(property->value)
                                                              : otherwise;
}

std::vector<uint8_t> eos_object_record(uint32_t type, const mtp_simcamera_t& cam, uint32_t handle,
                                       uint16_t format, uint32_t group, size_t size,
                                       const std::string& name) {
    // Fixed part of 28 bytes: handle, storage id, 16-bit format, 16-bit zero, group, size, and two
    // zero words. Then come the name and a terminating NUL. A 12-character name gives a 41-byte
    // payload and a 49-byte record. The size is cut to 32 bits.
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

void eos_queue_record(mtp_simcamera_t& cam, std::vector<uint8_t> bytes, uint64_t delay_us) {
    // A delay of 0 makes the record due at once, so the next poll sends it while remote and event
    // mode are on.
    cam.eos->pending.push_back(mtp_simeos_record_t{now(cam) + delay_us, std::move(bytes)});
}

void eos_change_value(mtp_simcamera_t& cam, uint32_t code, std::vector<uint8_t> value,
                      uint64_t delay_us) {
    // Writing an unknown code creates the property. Marking it changed makes it sent again after a
    // later profile poll.
    mtp_simeos_property_t& property = find_or_add(*cam.eos, code);
    property.value = std::move(value);
    mark_changed(*cam.eos, property.code);
    eos_queue_record(cam, value_record(property), delay_us);
}

// The profile's poll: its records kept whole, and the properties they give. A record
// that cannot be read ends the reading (the loader checked the sizes; an allowed-value
// count beyond its record takes the values the record holds, as the host does).
void eos_read_profile(mtp_simeos_t& eos, const mtp_buffer_t& events) {
    size_t at = 0;
    // Needs a full 8-byte header. Reading stops on a size below 8 (which would never advance), a
    // size past the data, or the 8-byte terminator. The terminator is not kept; eos_get_event
    // appends its own.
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
            // The value is everything after the 4-byte code, so its length follows from the record
            // size.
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
                // An ImageFormat element is a count of 1 or 2 images, then 16 bytes per image. A
                // count of 2 gives a 36-byte element. Any other count ends the list.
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
    // Snapshot of the profile's Av and Tv lists. apply_ae_mode restores them after a mode had
    // emptied them.
    if (const mtp_simeos_property_t* av = eos_find(eos, EOS_PROP_Aperture))
        eos.full_av = av->allowed;
    if (const mtp_simeos_property_t* tv = eos_find(eos, EOS_PROP_ShutterSpeed))
        eos.full_tv = tv->allowed;
}

uint16_t eos_get_event(mtp_simcamera_t& cam, uint32_t id) {
    mtp_simeos_t& eos = *cam.eos;
    std::vector<uint8_t> data;
    // The profile's poll is sent whatever the remote and event mode are. When split, the first
    // call sends half the records rounded down and the second sends the rest. With 7 records, that
    // is 3 and then 4.
    if (eos.first_polls_left > 0) {
        // The profile's poll, cut in two when the body sends it so.
        size_t end =
            eos.first_polls_left > 1 ? eos.first_records.size() / 2 : eos.first_records.size();
        for (; eos.first_records_sent < end; ++eos.first_records_sent)
            put_records(data, eos.first_records[eos.first_records_sent], false);
        // After the last part, each changed property is sent with its current value, and its list
        // if it has one. The dereference relies on mark_changed only ever receiving codes of found
        // or added properties.
        if (--eos.first_polls_left == 0)
            for (uint16_t code : eos.changed_codes) {
                const mtp_simeos_property_t& property = *eos_find(eos, code);
                put_records(data, value_record(property), false);
                if (property.has_list)
                    put_records(data, list_record(property), false);
            }
    } else if (eos.remote_mode && eos.event_mode) {
        // Records not yet due stay queued in order. Outside remote plus event mode nothing is
        // drained, so the queue keeps growing.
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
    // The damage is taken once and cleared, whether or not the poll has records.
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

// `mode` is bound to either remote_mode or event_mode, and any non-zero param turns it on. The
// profile's poll is armed only on the step into both modes, only while first_records_sent is 0,
// and only when no poll is already owed. Records queued before that point are dropped.
void eos_set_mode(mtp_simcamera_t& cam, bool& mode, uint32_t param) {
    mtp_simeos_t& eos = *cam.eos;
    bool was_on = eos.remote_mode && eos.event_mode;
    mode = param != 0;
    if (!was_on && eos.remote_mode && eos.event_mode && eos.first_polls_left == 0 &&
        eos.first_records_sent == 0) {
        eos.first_polls_left = cam.profile.eos_split_first_poll ? 2 : 1;
        eos.pending.clear();
    }
}

} // namespace mtp_sim

bool mtp_simcamera_eos_turn_dial(mtp_simcamera_t* camera, uint16_t code, uint32_t value) {
    using namespace mtp_sim;
    if (camera == nullptr || camera->eos == nullptr)
        return false;
    mtp_simeos_property_t* property = eos_find(*camera->eos, code);
    // The dial value is packed as 4 bytes and compared byte for byte with each allowed element.
    std::vector<uint8_t> bytes = eos_word(value);
    if (property == nullptr || (property->has_list && !property->allowed.empty() &&
                                std::find(property->allowed.begin(), property->allowed.end(),
                                          bytes) == property->allowed.end()))
        return false;
    // The value record is queued before the Av and Tv list changes that mode 4 or another AE mode
    // causes.
    eos_change_value(*camera, code, bytes);
    if (code == EOS_PROP_AutoExposureMode)
        apply_ae_mode(*camera, value);
    return true;
}

const mtp_simeos_property_t* mtp_simcamera_eos_property(mtp_simcamera_t* camera, uint16_t code) {
    return camera != nullptr && camera->eos != nullptr ? mtp_sim::eos_find(*camera->eos, code)
                                                       : nullptr;
}

// Returns 0 both for a missing property and for a value that really is 0.
uint32_t mtp_simcamera_eos_value(mtp_simcamera_t* camera, uint16_t code) {
    const mtp_simeos_property_t* property = mtp_simcamera_eos_property(camera, code);
    return property != nullptr ? mtp_sim::eos_first_word(property->value) : 0;
}

} // namespace velk
