// The Canon names of the PTP engine (mtp_names.h): the bodies it recognises by their
// DeviceInfo, under the Canon VendorExtensionID.
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

constexpr uint32_t MTP_VENDOR_Canon = 0x0000000B;

extern const mtp_vendor_names_t mtp_canon_names;

// Registers the Canon names with the engine; registering again changes nothing. Call
// before the first camera is identified.
void mtp_canon_register_names();

} // namespace velk
