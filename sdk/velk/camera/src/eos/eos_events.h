// The event stream of the EOS extension: the data of one EOS_OP_GetEvent turned into a list
// of records (eos_ptp.h gives the layouts), and the image-format values of
// EOS_PROP_ImageFormat packed into the interface's quality codes and back.
//
// The bytes come from a camera and are not trusted: every record is checked against the
// bytes of the poll and of the record itself before a field is read. A record that cannot
// be read ends the parse of its poll with one log line; the records before it are kept.
// Plain functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velk {

// The object record of EOS_EVENT_ObjectAddedEx and EOS_EVENT_RequestObjectTransfer.
struct eos_object_record_t {
    uint32_t handle = 0;
    uint32_t storage_id = 0;
    uint16_t format = 0; // EOS_FORMAT_*
    uint32_t group_id = 0;
    uint32_t size = 0;
    uint32_t parent = 0;
    std::string name; // "IMG_0001.CR2"
};

// One record of a poll. Which fields are set depends on the type.
struct eos_event_t {
    uint32_t type = 0; // EOS_EVENT_*
    // PropValueChanged, AvailListChanged: the property code. ObjectRemoved,
    // RequestCancelTransfer: the handle. CameraStatusChanged: the status.
    // ShutdownTimerUpdated, BulbExposureTime: the first word of the payload (0 without one).
    uint32_t code = 0;
    uint32_t data_type = 0;        // AvailListChanged: EOS_TYPE_*
    std::vector<uint8_t> value;    // PropValueChanged: the value's bytes as sent
    std::vector<uint32_t> allowed; // AvailListChanged: the values (quality codes for
                                   // EOS_PROP_ImageFormat), in the camera's order
    eos_object_record_t object;    // ObjectAddedEx, RequestObjectTransfer
};

// Most allowed values one record gives; the rest are dropped (with a log line).
constexpr uint32_t EOS_MaxAllowedValues = 1024;

// Appends the records of one poll's data to `out`; types this stack does not use
// (RequestGetEvent, StorageInfoChanged, unknown codes) are skipped. Returns false when a
// record could not be read (its size below 8 or past the data, a count no poll could hold,
// a payload too short for its layout, a file name not ended within its record): the parse
// stopped there, "EOS event poll damaged at byte %u: %s" was logged and the records before
// it are in `out`. Data that ends without a terminator is complete.
bool eos_events_parse(const uint8_t* data, size_t length, std::vector<eos_event_t>& out);

// The quality code of one image-format value at `data` (a count of 1 or 2, then per image
// a 16-byte entry: size, kind, image size, compression). False when the value is not
// whole within `length` or its count is not 1 or 2. `used` is the value's length in bytes.
bool eos_quality_from_format(const uint8_t* data, size_t length, uint32_t& quality, size_t& used);
// The image-format value of a quality code, as the camera takes it in
// EOS_OP_SetDevicePropValueEx (replacing `out`). A second image of 0xFF0F is left out.
void eos_format_from_quality(uint32_t quality, std::vector<uint8_t>& out);

} // namespace velk
