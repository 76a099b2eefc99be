// The PTP code enumerations: operations, events, responses, device properties, data
// types and dataset forms, with the codes the engine uses by name. Every enumeration is a
// 32-bit integer holding the 16-bit PTP code, so any code a camera sends fits.
#pragma once

#include <cstdint>

namespace velk {

enum mtp_command_t : int32_t {
    MTP_COMMAND_Undefined = 0x1000,
    MTP_COMMAND_GetDeviceInfo = 0x1001,
    MTP_COMMAND_OpenSession = 0x1002,
    MTP_COMMAND_CloseSession = 0x1003,
    MTP_COMMAND_GetStorageIDs = 0x1004,
    MTP_COMMAND_GetStorageInfo = 0x1005,
    MTP_COMMAND_GetNumObjects = 0x1006,
    MTP_COMMAND_GetObjectHandles = 0x1007,
    MTP_COMMAND_GetObjectInfo = 0x1008,
    MTP_COMMAND_GetObject = 0x1009,
    MTP_COMMAND_GetThumb = 0x100A,
    MTP_COMMAND_DeleteObject = 0x100B,
    MTP_COMMAND_InitiateCapture = 0x100E,
    MTP_COMMAND_GetDevicePropDesc = 0x1014,
    MTP_COMMAND_GetDevicePropValue = 0x1015,
    MTP_COMMAND_SetDevicePropValue = 0x1016,
    MTP_COMMAND_TerminateOpenCapture = 0x1018,
    MTP_COMMAND_InitiateOpenCapture = 0x101C,
};

enum mtp_event_t : int32_t {
    MTP_EVENT_Undefined = 0x4000,
    MTP_EVENT_CancelTransaction = 0x4001,
    MTP_EVENT_ObjectAdded = 0x4002,
    MTP_EVENT_ObjectRemoved = 0x4003,
    MTP_EVENT_DevicePropChanged = 0x4006,
    MTP_EVENT_DeviceInfoChanged = 0x4008,
    MTP_EVENT_StoreFull = 0x400A,
    MTP_EVENT_CaptureComplete = 0x400D,
};

enum mtp_response_t : int32_t {
    MTP_RESPONSE_Undefined = 0x2000,
    MTP_RESPONSE_OK = 0x2001,
    MTP_RESPONSE_GeneralError = 0x2002,
    MTP_RESPONSE_SessionNotOpen = 0x2003,
    MTP_RESPONSE_InvalidTransactionID = 0x2004,
    MTP_RESPONSE_OperationNotSupported = 0x2005,
    MTP_RESPONSE_ParameterNotSupported = 0x2006,
    MTP_RESPONSE_IncompleteTransfer = 0x2007,
    MTP_RESPONSE_InvalidStorageID = 0x2008,
    MTP_RESPONSE_InvalidObjectHandle = 0x2009,
    MTP_RESPONSE_DevicePropNotSupported = 0x200A,
    MTP_RESPONSE_NoThumbnailPresent = 0x2010,
    MTP_RESPONSE_DeviceBusy = 0x2019,
    MTP_RESPONSE_InvalidDevicePropFormat = 0x201B,
    MTP_RESPONSE_InvalidDevicePropValue = 0x201C,
    MTP_RESPONSE_InvalidParameter = 0x201D,
    MTP_RESPONSE_SessionAlreadyOpen = 0x201E,
};

enum mtp_property_t : int32_t {
    MTP_PROPERTY_Undefined = 0x5000,
    MTP_PROPERTY_BatteryLevel = 0x5001,
    MTP_PROPERTY_ImageSize = 0x5003,
    MTP_PROPERTY_CompressionSetting = 0x5004,
    MTP_PROPERTY_WhiteBalance = 0x5005,
    MTP_PROPERTY_FNumber = 0x5007,
    MTP_PROPERTY_FocusMode = 0x500A,
    MTP_PROPERTY_ExposureMeteringMode = 0x500B,
    MTP_PROPERTY_ExposureTime = 0x500D,
    MTP_PROPERTY_ExposureProgramMode = 0x500E,
    MTP_PROPERTY_ExposureIndex = 0x500F,
    MTP_PROPERTY_ExposureBiasCompensation = 0x5010,
};

enum mtp_datatype_t : int32_t {
    MTP_TYPE_Undefined = 0x0000,
    MTP_TYPE_INT8 = 0x0001,
    MTP_TYPE_UINT8 = 0x0002,
    MTP_TYPE_INT16 = 0x0003,
    MTP_TYPE_UINT16 = 0x0004,
    MTP_TYPE_INT32 = 0x0005,
    MTP_TYPE_UINT32 = 0x0006,
    MTP_TYPE_INT64 = 0x0007,
    MTP_TYPE_UINT64 = 0x0008,
    MTP_TYPE_INT128 = 0x0009,
    MTP_TYPE_UINT128 = 0x000A,
    MTP_TYPE_AINT8 = 0x4001,
    MTP_TYPE_AUINT8 = 0x4002,
    MTP_TYPE_AINT16 = 0x4003,
    MTP_TYPE_AUINT16 = 0x4004,
    MTP_TYPE_AINT32 = 0x4005,
    MTP_TYPE_AUINT32 = 0x4006,
    MTP_TYPE_AINT64 = 0x4007,
    MTP_TYPE_AUINT64 = 0x4008,
    MTP_TYPE_AINT128 = 0x4009,
    MTP_TYPE_AUINT128 = 0x400A,
    MTP_TYPE_ASTR = 0x4FFF,
    MTP_TYPE_STR = 0xFFFF,
};

enum mtp_datasetform_t : int32_t {
    MTP_FORM_None = 0,
    MTP_FORM_Range = 1,
    MTP_FORM_Enumeration = 2,
};

// Object format codes the engine names in code; every other format is a plain integer.
constexpr int32_t MTP_FORMAT_Undefined = 0x3000;
constexpr int32_t MTP_FORMAT_Association = 0x3001;
constexpr int32_t MTP_FORMAT_EXIF_JPEG = 0x3801;

// Manufacturer and model codes. A model code is the manufacturer code shifted left by 16
// bits, combined with an index; the vendors' tables name them (mtp_names.h).
constexpr int MTP_MANUFACTURER_Canon = 1;
constexpr int MTP_MANUFACTURER_Nikon = 2;
constexpr int MTP_MANUFACTURER_Unknown = 3;
constexpr int MTP_MODEL_Unknown = 0x2001D;

// The type codes of the integer types 1 to 8.
inline bool mtp_datatype_is_integer(int32_t type) { return type >= 1 && type <= 8; }
// True when bit 14 is set and the type is not STR.
inline bool mtp_datatype_is_array(int32_t type) { return (type & 0x4000) != 0 && type != 0xFFFF; }
// 0 for 0, ASTR for STR, otherwise the type with bit 14 set.
inline int32_t mtp_datatype_to_array(int32_t type) {
    return type == 0 ? 0 : type == MTP_TYPE_STR ? MTP_TYPE_ASTR : (type | 0x4000);
}
// 0 for 0, STR for ASTR, otherwise the type with bit 14 cleared.
inline int32_t mtp_datatype_from_array(int32_t type) {
    return type == 0 ? 0 : type == MTP_TYPE_ASTR ? MTP_TYPE_STR : (type & ~0x4000);
}
// Bytes of one integer of types 1 to 8 (0 for every other type).
inline unsigned mtp_datatype_size(int32_t type) {
    switch (type) {
    case MTP_TYPE_INT8:
    case MTP_TYPE_UINT8: return 1;
    case MTP_TYPE_INT16:
    case MTP_TYPE_UINT16: return 2;
    case MTP_TYPE_INT32:
    case MTP_TYPE_UINT32: return 4;
    case MTP_TYPE_INT64:
    case MTP_TYPE_UINT64: return 8;
    default: return 0;
    }
}
// Signed integer types: the odd codes 1, 3, 5, 7.
inline bool mtp_datatype_is_signed(int32_t type) {
    return mtp_datatype_is_integer(type) && (type & 1) != 0;
}

} // namespace velk
