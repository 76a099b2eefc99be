// libFuzzer target: the EOS event-stream parser and the image-format values on arbitrary
// bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velk/camera/src/eos/eos_events.h"

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<eos_event_t> events;
    eos_events_parse(data, size, events);
    uint32_t quality = 0;
    size_t used = 0;
    if (eos_quality_from_format(data, size, quality, used)) {
        std::vector<uint8_t> back;
        eos_format_from_quality(quality, back);
    }
    return 0;
}
