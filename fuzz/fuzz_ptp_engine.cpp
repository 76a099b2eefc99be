// libFuzzer target: the device engine against a camera whose every answer comes from the
// input. The input is a series of records (a 16-bit little-endian length, then that many
// bytes); each read transaction takes the next record as its data, and a record whose
// length is 0xFFFF fails its transaction instead. The engine connects, maps its
// properties, sets values, captures and handles events from what it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_script.h"
#include "velk/camera/src/mtp/mtp_device.h"

using namespace velk;

namespace {

typedef FuzzScript Script;

mtp_response_t execute(mtp_command_t, unsigned int*, int, void* user) {
    Script& script = *static_cast<Script*>(user);
    const uint8_t* bytes;
    uint32_t length;
    return script.next(bytes, length) ? MTP_RESPONSE_OK : MTP_RESPONSE_DeviceBusy;
}

mtp_response_t read(mtp_command_t, unsigned int*, int, mtp_buffer_t& buffer, void* user) {
    Script& script = *static_cast<Script*>(user);
    const uint8_t* bytes;
    uint32_t length;
    mtp_buffer_clear(buffer);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script script{data, size};
    mtp_device_t device;
    mtp_device_initialise(device, execute, read, write, add_object, &script);
    device.pause = [](uint64_t) {}; // a busy answer is tried again at once, not after a sleep
    if (mtp_device_connect(device)) {
        for (int slot = 0; slot < MTP_CAMERAPROPERTY_Count; ++slot)
            mtp_device_set_property(device, static_cast<mtp_camerapropertytype_t>(slot),
                                    static_cast<int>(script.at % 7));
        mtp_device_capture(device);
        uint32_t params[2] = {static_cast<uint32_t>(script.at), 0x5007};
        mtp_device_handle(device, MTP_EVENT_ObjectAdded, params, 1);
        mtp_device_handle(device, MTP_EVENT_DevicePropChanged, params + 1, 1);
        mtp_device_handle(device, MTP_EVENT_CaptureComplete, params, 1);
        mtp_device_handle(device, MTP_EVENT_DeviceInfoChanged, nullptr, 0);
        for (int i = 0; i < 3; ++i)
            mtp_device_update(device);
    }
    mtp_device_release(device);
    return 0;
}
