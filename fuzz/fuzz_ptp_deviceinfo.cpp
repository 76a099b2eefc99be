// libFuzzer target: the DeviceInfo parser on arbitrary bytes, then the printer and the
// recognisers over what it produced.
#include <cstddef>
#include <cstdint>

#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/mtp_datasets.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/core/log.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mtp_deviceinfo_t info;
    static mtp_buffer_t buffer;
    static bool initialised = [] {
        // The vendors' tables, so the recognisers have something to recognise.
        mtp_nikon_register();
        mtp_canon_register_names();
        return mtp_deviceinfo_initialise(info);
    }();
    (void)initialised;
    mtp_buffer_clear(buffer);
    mtp_buffer_append(buffer, data, static_cast<uint32_t>(size));
    unsigned long cursor = 0;
    if (mtp_deviceinfo_parse(info, buffer, cursor)) {
        int manufacturer = mtp_manufacturer_from_cstr(info.manufacturer.view);
        mtp_model_from_cstr(manufacturer, info.model.view);
        mtp_names_vendor(info.extension_id, info.manufacturer.view);
        mtp_deviceinfo_override(info, MTP_PROPERTY_FNumber, false);
        mtp_deviceinfo_override(info, MTP_COMMAND_InitiateCapture, true);
        mtp_buffer_t written;
        mtp_buffer_initialise(written);
        unsigned long out = 0;
        mtp_deviceinfo_write(info, written, out);
        mtp_buffer_release(written);
    }
    return 0;
}
