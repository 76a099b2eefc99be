// The Canon names of the PTP engine: the Canon bodies it recognises, registered under the
// Canon VendorExtensionID.
#include "velk/camera/src/mtp/mtp_canon_names.h"

namespace velk {

namespace {

const mtp_code_name_t models[] = {
    {0x10001, "600D"},
};
const mtp_code_name_t model_patterns[] = {
    {0x10001, "600D"},
};

} // namespace

const mtp_vendor_names_t mtp_canon_names = {
    .extension_id = MTP_VENDOR_Canon,
    .manufacturer = MTP_MANUFACTURER_Canon,
    .manufacturer_name = "Canon",
    .manufacturer_match = "CANON",
    .commands = {},
    .events = {},
    .responses = {},
    .properties = {},
    .models = mtp_code_names(models),
    .model_patterns = mtp_code_names(model_patterns),
};

void mtp_canon_register_names() { mtp_names_register(mtp_canon_names); }

} // namespace velk
