// libFuzzer target: the Nikon module. The input is first read as a live-view object (its
// header at both model offsets) and as a Nikon_GetEvent reply; then it scripts a Nikon
// D800 (the built-in profile's DeviceInfo) whose every other answer comes from the input,
// as in fuzz_ptp_engine: a series of records (a 16-bit little-endian length, then that
// many bytes), each read transaction taking the next record, a length of 0xFFFF failing
// it. Execute transactions (DeviceReady among them) answer OK, busy or an error from the
// next record's first byte. The engine connects and runs captures, autofocus, live view,
// zoom, moves and movies from what it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_script.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/core/file.h"

using namespace velk;

namespace {

std::vector<uint8_t> deviceinfo;

struct Script : FuzzScript {
    bool deviceinfo_sent = false;
};

mtp_response_t execute(mtp_command_t, unsigned int*, int, void* user) {
    Script& script = *static_cast<Script*>(user);
    const uint8_t* bytes;
    uint32_t length;
    if (!script.next(bytes, length))
        return MTP_RESPONSE_GeneralError;
    uint8_t pick = length > 0 ? bytes[0] : 0;
    return pick < 128   ? MTP_RESPONSE_OK
           : pick < 192 ? MTP_RESPONSE_DeviceBusy
           : pick < 224 ? MTP_NIKON_Bulb_Release_Busy
                        : static_cast<mtp_response_t>(0xA001);
}

mtp_response_t read(mtp_command_t code, unsigned int*, int, mtp_buffer_t& buffer, void* user) {
    Script& script = *static_cast<Script*>(user);
    mtp_buffer_clear(buffer);
    if (code == MTP_COMMAND_GetDeviceInfo && !script.deviceinfo_sent) {
        script.deviceinfo_sent = true;
        mtp_buffer_append(buffer, deviceinfo.data(), static_cast<uint32_t>(deviceinfo.size()));
        return MTP_RESPONSE_OK;
    }
    const uint8_t* bytes;
    uint32_t length;
    if (!script.next(bytes, length))
        return MTP_RESPONSE_GeneralError;
    mtp_buffer_append(buffer, bytes, length);
    return MTP_RESPONSE_OK;
}

mtp_response_t write(mtp_command_t, unsigned int*, int, const mtp_buffer_t&, void* user) {
    return execute(MTP_COMMAND_SetDevicePropValue, nullptr, 0, user);
}

bool add_object(const mtp_objectinfo_t&, const mtp_buffer_t&, void*) { return true; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    filecontents_t contents;
    filecontents_initialise(contents);
    if (filecontents_load(contents,
                          string_make(FENNICK_PTP_PROFILES_DIR "/nikon-d800/deviceinfo.bin")))
        deviceinfo.assign(contents.data, contents.data + contents.length);
    filecontents_release(contents);
    mtp_nikon_register();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mtp_nikon_liveview_t header;
    for (uint32_t offset : {0u, 8u})
        mtp_nikon_parse_liveview_header(data, static_cast<uint32_t>(size), offset, header);
    mtp_buffer_t buffer;
    mtp_buffer_initialise(buffer);
    mtp_buffer_append(buffer, data, static_cast<uint32_t>(size));
    mtp_device_event_t events[16];
    for (uint32_t first = 0; mtp_nikon_parse_events(buffer, first, events, 16) == 16; first += 16) {
    }
    mtp_buffer_release(buffer);

    Script script{data, size};
    mtp_device_t device;
    mtp_device_initialise(device, execute, read, write, add_object, &script);
    device.pause = [](uint64_t) {}; // a busy answer is tried again at once, not after a sleep
    if (mtp_device_connect(device)) {
        for (int slot = 0; slot < MTP_CAMERAPROPERTY_Count; ++slot)
            mtp_device_set_property(device, static_cast<mtp_camerapropertytype_t>(slot),
                                    static_cast<int>(script.at % 5));
        mtp_device_capture(device);
        mtp_device_focus(device);
        mtp_device_enable_liveview(device, true);
        for (int i = 0; i < 3; ++i) {
            countdown_clear(device.poll_countdown);
            countdown_clear(device.liveview_countdown);
            mtp_device_update(device);
        }
        mtp_device_zoom_liveview(device, true);
        mtp_device_move_liveview(device, static_cast<int>(script.at % 300) - 150, -20);
        mtp_device_focus_liveview(device, static_cast<int>(script.at % 7) - 3);
        mtp_device_enable_video(device, true);
        mtp_device_bulb_capture(device, 0, TIMER_Milliseconds);
        for (int i = 0; i < 3; ++i) {
            countdown_clear(device.poll_countdown);
            countdown_clear(device.liveview_countdown);
            countdown_clear(device.video_countdown);
            mtp_device_update(device);
        }
        mtp_device_disconnect(device);
    }
    mtp_device_release(device);
    return 0;
}
