// libFuzzer target: the ObjectInfo parser on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "velk/camera/src/mtp/mtp_datasets.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The buffer is kept across inputs, so it is cleared before each append.
    static mtp_buffer_t buffer;
    mtp_buffer_clear(buffer);
    mtp_buffer_append(buffer, data, static_cast<uint32_t>(size));
    mtp_objectinfo_t info, copy;
    mtp_objectinfo_initialise(info, 1);
    mtp_objectinfo_initialise(copy, 0);
    // The first byte is the starting cursor (0–255), which can lie past the end of a short input.
    unsigned long cursor = size > 0 ? data[0] : 0;
    // A copy is made only after a successful parse; both records are released either way.
    if (mtp_objectinfo_parse(info, buffer, cursor))
        mtp_objectinfo_copy(copy, info);
    mtp_objectinfo_release(info);
    mtp_objectinfo_release(copy);
    return 0;
}
