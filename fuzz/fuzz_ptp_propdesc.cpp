// libFuzzer target: the DevicePropDesc parser on arbitrary bytes (the property code is
// taken from the input so the code check passes), then the value texts, the element
// access and the writer over what it produced.
#include <cstddef>
#include <cstdint>

#include "velk/camera/src/mtp/mtp_cameraproperty.h"
#include "velk/camera/src/mtp/mtp_datasets.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mtp_buffer_t buffer;
    mtp_buffer_clear(buffer);
    mtp_buffer_append(buffer, data, static_cast<uint32_t>(size));
    int32_t code = size >= 2 ? data[0] | (data[1] << 8) : 0x5007;
    mtp_propertyinfo_t info;
    mtp_propertyinfo_initialise(info, static_cast<mtp_property_t>(code));
    unsigned long cursor = 0;
    if (mtp_propertyinfo_parse(info, buffer, cursor)) {
        stringbuffer_t text;
        stringbuffer_initialise(text);
        uint32_t count = mtp_datavalue_num_elements(info.dataset.values);
        for (uint32_t i = 0; i < count && i < 64; ++i) {
            mtp_datavalue_t element = mtp_datavalue_get_element(info.dataset.values, i);
            mtp_generic_compute_property_str(text, element, info.code);
            mtp_datavalue_release(element);
        }
        mtp_datavalue_find_index(info.dataset.values, info.current_value);
        mtp_datavalue_format(text, info.current_value);
        stringbuffer_release(text);
        mtp_buffer_t written;
        mtp_buffer_initialise(written);
        unsigned long out = 0;
        mtp_propertyinfo_write(info, written, out);
        mtp_buffer_release(written);
        unsigned long again = cursor < size ? cursor : 0;
        mtp_propertyinfo_update(info, buffer, again);
    }
    mtp_propertyinfo_release(info);
    return 0;
}
