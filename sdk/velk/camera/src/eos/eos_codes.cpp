// The log names of the EOS camera interface's codes: errors, property ids and the state,
// object and property events, under the identifiers the interface gives them.
#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eos_names.h"
#include "velk/camera/src/eos/eos_sdk.h"
#include "velk/core/log.h"

namespace velk {

namespace {

// The interface's own codes by their constants; beside them the rest of the well-known
// codes of its error space, and the masks that split a code into its parts. The stream
// write and end-of-stream errors sit where the interface (eds.h) puts them.
const eos_name_t error_names[] = {
    {0x80000000, "EDS_ISSPECIFIC_MASK"},
    {0x7F000000, "EDS_COMPONENTID_MASK"},
    {0x00FF0000, "EDS_RESERVED_MASK"},
    {0xFFFF, "EDS_ERRORID_MASK"},
    {0x01000000, "EDS_CMP_ID_CLIENT_COMPONENTID"},
    {0x02000000, "EDS_CMP_ID_LLSDK_COMPONENTID"},
    {0x03000000, "EDS_CMP_ID_HLSDK_COMPONENTID"},
    {EDS_ERR_OK, "EDS_ERR_OK"},
    {EDS_ERR_UNIMPLEMENTED, "EDS_ERR_UNIMPLEMENTED"},
    {EDS_ERR_INTERNAL_ERROR, "EDS_ERR_INTERNAL_ERROR"},
    {EDS_ERR_MEM_ALLOC_FAILED, "EDS_ERR_MEM_ALLOC_FAILED"},
    {0x0004, "EDS_ERR_MEM_FREE_FAILED"},
    {EDS_ERR_OPERATION_CANCELLED, "EDS_ERR_OPERATION_CANCELLED"},
    {0x0006, "EDS_ERR_INCOMPATIBLE_VERSION"},
    {EDS_ERR_NOT_SUPPORTED, "EDS_ERR_NOT_SUPPORTED"},
    {0x0008, "EDS_ERR_UNEXPECTED_EXCEPTION"},
    {0x0009, "EDS_ERR_PROTECTION_VIOLATION"},
    {0x000A, "EDS_ERR_MISSING_SUBCOMPONENT"},
    {0x000B, "EDS_ERR_SELECTION_UNAVAILABLE"},
    {0x0020, "EDS_ERR_FILE_IO_ERROR"},
    {0x0021, "EDS_ERR_FILE_TOO_MANY_OPEN"},
    {0x0022, "EDS_ERR_FILE_NOT_FOUND"},
    {0x0023, "EDS_ERR_FILE_OPEN_ERROR"},
    {0x0024, "EDS_ERR_FILE_CLOSE_ERROR"},
    {0x0025, "EDS_ERR_FILE_SEEK_ERROR"},
    {0x0026, "EDS_ERR_FILE_TELL_ERROR"},
    {0x0027, "EDS_ERR_FILE_READ_ERROR"},
    {0x0028, "EDS_ERR_FILE_WRITE_ERROR"},
    {0x0029, "EDS_ERR_FILE_PERMISSION_ERROR"},
    {0x002A, "EDS_ERR_FILE_DISK_FULL_ERROR"},
    {0x002B, "EDS_ERR_FILE_ALREADY_EXISTS"},
    {0x002C, "EDS_ERR_FILE_FORMAT_UNRECOGNIZED"},
    {0x002D, "EDS_ERR_FILE_DATA_CORRUPT"},
    {0x002E, "EDS_ERR_FILE_NAMING_NA"},
    {0x0040, "EDS_ERR_DIR_NOT_FOUND"},
    {0x0041, "EDS_ERR_DIR_IO_ERROR"},
    {0x0042, "EDS_ERR_DIR_ENTRY_NOT_FOUND"},
    {0x0043, "EDS_ERR_DIR_ENTRY_EXISTS"},
    {0x0044, "EDS_ERR_DIR_NOT_EMPTY"},
    {EDS_ERR_PROPERTIES_UNAVAILABLE, "EDS_ERR_PROPERTIES_UNAVAILABLE"},
    {0x0051, "EDS_ERR_PROPERTIES_MISMATCH"},
    {0x0053, "EDS_ERR_PROPERTIES_NOT_LOADED"},
    {EDS_ERR_INVALID_PARAMETER, "EDS_ERR_INVALID_PARAMETER"},
    {EDS_ERR_INVALID_HANDLE, "EDS_ERR_INVALID_HANDLE"},
    {EDS_ERR_INVALID_POINTER, "EDS_ERR_INVALID_POINTER"},
    {EDS_ERR_INVALID_INDEX, "EDS_ERR_INVALID_INDEX"},
    {EDS_ERR_INVALID_LENGTH, "EDS_ERR_INVALID_LENGTH"},
    {0x0065, "EDS_ERR_INVALID_FN_POINTER"},
    {0x0066, "EDS_ERR_INVALID_SORT_FN"},
    {EDS_ERR_DEVICE_NOT_FOUND, "EDS_ERR_DEVICE_NOT_FOUND"},
    {EDS_ERR_DEVICE_BUSY, "EDS_ERR_DEVICE_BUSY"},
    {EDS_ERR_DEVICE_INVALID, "EDS_ERR_DEVICE_INVALID"},
    {0x0083, "EDS_ERR_DEVICE_EMERGENCY"},
    {EDS_ERR_DEVICE_MEMORY_FULL, "EDS_ERR_DEVICE_MEMORY_FULL"},
    {EDS_ERR_DEVICE_INTERNAL_ERROR, "EDS_ERR_DEVICE_INTERNAL_ERROR"},
    {EDS_ERR_DEVICE_INVALID_PARAMETER, "EDS_ERR_DEVICE_INVALID_PARAMETER"},
    {0x0087, "EDS_ERR_DEVICE_NO_DISK"},
    {0x0088, "EDS_ERR_DEVICE_DISK_ERROR"},
    {0x0089, "EDS_ERR_DEVICE_CF_GATE_CHANGED"},
    {0x008A, "EDS_ERR_DEVICE_DIAL_CHANGED"},
    {0x008B, "EDS_ERR_DEVICE_NOT_INSTALLED"},
    {0x008C, "EDS_ERR_DEVICE_STAY_AWAKE"},
    {EDS_ERR_DEVICE_NOT_RELEASED, "EDS_ERR_DEVICE_NOT_RELEASED"},
    {0x00A0, "EDS_ERR_STREAM_IO_ERROR"},
    {0x00A1, "EDS_ERR_STREAM_NOT_OPEN"},
    {0x00A2, "EDS_ERR_STREAM_ALREADY_OPEN"},
    {0x00A3, "EDS_ERR_STREAM_OPEN_ERROR"},
    {0x00A4, "EDS_ERR_STREAM_CLOSE_ERROR"},
    {0x00A5, "EDS_ERR_STREAM_SEEK_ERROR"},
    {0x00A6, "EDS_ERR_STREAM_TELL_ERROR"},
    {0x00A7, "EDS_ERR_STREAM_READ_ERROR"},
    {EDS_ERR_STREAM_WRITE_ERROR, "EDS_ERR_STREAM_WRITE_ERROR"},
    {0x00A9, "EDS_ERR_STREAM_PERMISSION_ERROR"},
    {0x00AA, "EDS_ERR_STREAM_COULDNT_BEGIN_THREAD"},
    {0x00AB, "EDS_ERR_STREAM_BAD_OPTIONS"},
    {EDS_ERR_STREAM_END_OF_STREAM, "EDS_ERR_STREAM_END_OF_STREAM"},
    {EDS_ERR_COMM_PORT_IS_IN_USE, "EDS_ERR_COMM_PORT_IS_IN_USE"},
    {EDS_ERR_COMM_DISCONNECTED, "EDS_ERR_COMM_DISCONNECTED"},
    {EDS_ERR_COMM_DEVICE_INCOMPATIBLE, "EDS_ERR_COMM_DEVICE_INCOMPATIBLE"},
    {0x00C3, "EDS_ERR_COMM_BUFFER_FULL"},
    {0x00C4, "EDS_ERR_COMM_USB_BUS_ERR"},
    {0x00D0, "EDS_ERR_USB_DEVICE_LOCK_ERROR"},
    {0x00D1, "EDS_ERR_USB_DEVICE_UNLOCK_ERROR"},
    {0x00E0, "EDS_ERR_STI_UNKNOWN_ERROR"},
    {0x00E1, "EDS_ERR_STI_INTERNAL_ERROR"},
    {0x00E2, "EDS_ERR_STI_DEVICE_CREATE_ERROR"},
    {0x00E3, "EDS_ERR_STI_DEVICE_RELEASE_ERROR"},
    {0x00E4, "EDS_ERR_DEVICE_NOT_LAUNCHED"},
    {0x00F0, "EDS_ERR_ENUM_NA"},
    {0x00F1, "EDS_ERR_INVALID_FN_CALL"},
    {0x00F2, "EDS_ERR_HANDLE_NOT_FOUND"},
    {0x00F3, "EDS_ERR_INVALID_ID"},
    {0x00F4, "EDS_ERR_WAIT_TIMEOUT_ERROR"},
    {0x00F5, "EDS_ERR_LAST_GENERIC_ERROR_PLUS_ONE"},
    {EDS_ERR_SESSION_NOT_OPEN, "EDS_ERR_SESSION_NOT_OPEN"},
    {EDS_ERR_INVALID_TRANSACTIONID, "EDS_ERR_INVALID_TRANSACTIONID"},
    {EDS_ERR_INCOMPLETE_TRANSFER, "EDS_ERR_INCOMPLETE_TRANSFER"},
    {0x2008, "EDS_ERR_INVALID_STRAGEID"},
    {EDS_ERR_DEVICEPROP_NOT_SUPPORTED, "EDS_ERR_DEVICEPROP_NOT_SUPPORTED"},
    {0x200B, "EDS_ERR_INVALID_OBJECTFORMATCODE"},
    {0x2011, "EDS_ERR_SELF_TEST_FAILED"},
    {0x2012, "EDS_ERR_PARTIAL_DELETION"},
    {0x2014, "EDS_ERR_SPECIFICATION_BY_FORMAT_UNSUPPORTED"},
    {0x2015, "EDS_ERR_NO_VALID_OBJECTINFO"},
    {0x2016, "EDS_ERR_INVALID_CODE_FORMAT"},
    {0x2017, "EDS_ERR_UNKNOWN_VENDOR_CODE"},
    {0x2018, "EDS_ERR_CAPTURE_ALREADY_TERMINATED"},
    {EDS_ERR_PTP_DEVICE_BUSY, "EDS_ERR_PTP_DEVICE_BUSY"},
    {0x201A, "EDS_ERR_INVALID_PARENTOBJECT"},
    {0x201B, "EDS_ERR_INVALID_DEVICEPROP_FORMAT"},
    {EDS_ERR_INVALID_DEVICEPROP_VALUE, "EDS_ERR_INVALID_DEVICEPROP_VALUE"},
    {EDS_ERR_SESSION_ALREADY_OPEN, "EDS_ERR_SESSION_ALREADY_OPEN"},
    {0x201F, "EDS_ERR_TRANSACTION_CANCELLED"},
    {0x2020, "EDS_ERR_SPECIFICATION_OF_DESTINATION_UNSUPPORTED"},
    {0x2021, "EDS_ERR_NOT_CAMERA_SUPPORT_SDK_VERSION"},
    {0xA001, "EDS_ERR_UNKNOWN_COMMAND"},
    {0xA005, "EDS_ERR_OPERATION_REFUSED"},
    {0xA006, "EDS_ERR_LENS_COVER_CLOSE"},
    {0xA101, "EDS_ERR_LOW_BATTERY"},
    {EDS_ERR_OBJECT_NOTREADY, "EDS_ERR_OBJECT_NOTREADY"},
    {0xA104, "EDS_ERR_CANNOT_MAKE_OBJECT"},
    {0xA106, "EDS_ERR_MEMORYSTATUS_NOTREADY"},
    {EDS_ERR_TAKE_PICTURE_AF_NG, "EDS_ERR_TAKE_PICTURE_AF_NG"},
    {0x8D02, "EDS_ERR_TAKE_PICTURE_RESERVED"},
    {0x8D03, "EDS_ERR_TAKE_PICTURE_MIRROR_UP_NG"},
    {0x8D04, "EDS_ERR_TAKE_PICTURE_SENSOR_CLEANING_NG"},
    {0x8D05, "EDS_ERR_TAKE_PICTURE_SILENCE_NG"},
    {0x8D06, "EDS_ERR_TAKE_PICTURE_NO_CARD_NG"},
    {0x8D07, "EDS_ERR_TAKE_PICTURE_CARD_NG"},
    {0x8D08, "EDS_ERR_TAKE_PICTURE_CARD_PROTECT_NG"},
};

// Names for property ids, used by GetPropertyIdString when the device's property handler logs a
// change. Ids with a constant in eos_sdk.h appear by that constant and the rest by number; both
// forms make the same kind of entry, so either can be added. Each value should appear only once,
// otherwise which name a lookup returns depends on eos_name_find. The last entry shares its value
// with EDS_ISSPECIFIC_MASK in error_names, which does not matter because each getter searches only
// its own table.
const eos_name_t property_id_names[] = {
    {kEdsPropID_ProductName, "kEdsPropID_ProductName"},
    {kEdsPropID_OwnerName, "kEdsPropID_OwnerName"},
    {0x0005, "kEdsPropID_MakerName"},
    {kEdsPropID_DateTime, "kEdsPropID_DateTime"},
    {kEdsPropID_FirmwareVersion, "kEdsPropID_FirmwareVersion"},
    {kEdsPropID_BatteryLevel, "kEdsPropID_BatteryLevel"},
    {0x0009, "kEdsPropID_CFn"},
    {kEdsPropID_SaveTo, "kEdsPropID_SaveTo"},
    {0x000C, "kEdsPropID_CurrentStorage"},
    {0x000D, "kEdsPropID_CurrentFolder"},
    {0x000E, "kEdsPropID_MyMenu"},
    {0x0010, "kEdsPropID_BatteryQuality"},
    {kEdsPropID_BodyIDEx, "kEdsPropID_BodyIDEx"},
    {0x0020, "kEdsPropID_HDDirectoryStructure"},
    {kEdsPropID_ImageQuality, "kEdsPropID_ImageQuality"},
    {0x0101, "kEdsPropID_JpegQuality"},
    {0x0102, "kEdsPropID_Orientation"},
    {0x0103, "kEdsPropID_ICCProfile"},
    {kEdsPropID_FocusInfo, "kEdsPropID_FocusInfo"},
    {0x0105, "kEdsPropID_DigitalExposure"},
    {kEdsPropID_WhiteBalance, "kEdsPropID_WhiteBalance"},
    {0x0107, "kEdsPropID_ColorTemperature"},
    {0x0108, "kEdsPropID_WhiteBalanceShift"},
    {0x0109, "kEdsPropID_Contrast"},
    {0x010A, "kEdsPropID_ColorSaturation"},
    {0x010B, "kEdsPropID_ColorTone"},
    {0x010C, "kEdsPropID_Sharpness"},
    {0x010D, "kEdsPropID_ColorSpace"},
    {0x010E, "kEdsPropID_ToneCurve"},
    {0x010F, "kEdsPropID_PhotoEffect"},
    {0x0110, "kEdsPropID_FilterEffect"},
    {0x0111, "kEdsPropID_ToningEffect"},
    {0x0112, "kEdsPropID_ParameterSet"},
    {0x0113, "kEdsPropID_ColorMatrix"},
    {0x0114, "kEdsPropID_PictureStyle"},
    {0x0115, "kEdsPropID_PictureStyleDesc"},
    {0x0200, "kEdsPropID_PictureStyleCaption"},
    {0x0300, "kEdsPropID_Linear"},
    {0x0301, "kEdsPropID_ClickWBPoint"},
    {0x0302, "kEdsPropID_WBCoeffs"},
    {kEdsPropID_AEMode, "kEdsPropID_AEMode"},
    {kEdsPropID_DriveMode, "kEdsPropID_DriveMode"},
    {kEdsPropID_ISOSpeed, "kEdsPropID_ISOSpeed"},
    {kEdsPropID_MeteringMode, "kEdsPropID_MeteringMode"},
    {kEdsPropID_AFMode, "kEdsPropID_AFMode"},
    {kEdsPropID_Av, "kEdsPropID_Av"},
    {kEdsPropID_Tv, "kEdsPropID_Tv"},
    {kEdsPropID_ExposureCompensation, "kEdsPropID_ExposureCompensation"},
    {0x0408, "kEdsPropID_FlashCompensation"},
    {0x0409, "kEdsPropID_FocalLength"},
    {kEdsPropID_AvailableShots, "kEdsPropID_AvailableShots"},
    {0x040B, "kEdsPropID_Bracket"},
    {0x040C, "kEdsPropID_WhiteBalanceBracket"},
    {0x040D, "kEdsPropID_LensName"},
    {0x040E, "kEdsPropID_AEBracket"},
    {0x040F, "kEdsPropID_FEBracket"},
    {0x0410, "kEdsPropID_ISOBracket"},
    {0x0411, "kEdsPropID_NoiseReduction"},
    {0x0412, "kEdsPropID_FlashOn"},
    {0x0413, "kEdsPropID_RedEye"},
    {0x0414, "kEdsPropID_FlashMode"},
    {0x0416, "kEdsPropID_LensStatus"},
    {kEdsPropID_Artist, "kEdsPropID_Artist"},
    {0x0419, "kEdsPropID_Copyright"},
    {0x041B, "kEdsPropID_DepthOfField"},
    {0x041E, "kEdsPropID_EFCompensation"},
    {0x0436, "kEdsPropID_AEModeSelect"},
    {kEdsPropID_Evf_OutputDevice, "kEdsPropID_Evf_OutputDevice"},
    {0x0501, "kEdsPropID_Evf_Mode"},
    {0x0502, "kEdsPropID_Evf_WhiteBalance"},
    {0x0503, "kEdsPropID_Evf_ColorTemperature"},
    {kEdsPropID_Evf_DepthOfFieldPreview, "kEdsPropID_Evf_DepthOfFieldPreview"},
    {kEdsPropID_Evf_Zoom, "kEdsPropID_Evf_Zoom"},
    {kEdsPropID_Evf_ZoomPosition, "kEdsPropID_Evf_ZoomPosition"},
    {0x0509, "kEdsPropID_Evf_FocusAid"},
    {0x050A, "kEdsPropID_Evf_Histogram"},
    {0x050B, "kEdsPropID_Evf_ImagePosition"},
    {0x050C, "kEdsPropID_Evf_HistogramStatus"},
    {0x050E, "kEdsPropID_Evf_AFMode"},
    {kEdsPropID_Record, "kEdsPropID_Record"},
    {0x0515, "kEdsPropID_Evf_HistogramY"},
    {0x0516, "kEdsPropID_Evf_HistogramR"},
    {0x0517, "kEdsPropID_Evf_HistogramG"},
    {0x0518, "kEdsPropID_Evf_HistogramB"},
    {kEdsPropID_Evf_CoordinateSystem, "kEdsPropID_Evf_CoordinateSystem"},
    {kEdsPropID_Evf_ZoomRect, "kEdsPropID_Evf_ZoomRect"},
    {0x0545, "kEdsPropID_Evf_ImageClipRect"},
    {0x0800, "kEdsPropID_GPSVersionID"},
    {0x0801, "kEdsPropID_GPSLatitudeRef"},
    {0x0802, "kEdsPropID_GPSLatitude"},
    {0x0803, "kEdsPropID_GPSLongitudeRef"},
    {0x0804, "kEdsPropID_GPSLongitude"},
    {0x0805, "kEdsPropID_GPSAltitudeRef"},
    {0x0806, "kEdsPropID_GPSAltitude"},
    {0x0807, "kEdsPropID_GPSTimeStamp"},
    {0x0808, "kEdsPropID_GPSSatellites"},
    {0x0809, "kEdsPropID_GPSStatus"},
    {0x0812, "kEdsPropID_GPSMapDatum"},
    {0x081D, "kEdsPropID_GPSDateStamp"},
    {kEdsPropID_Unknown, "kEdsPropID_Unknown"},
    {0x80000000, "kEdsPropID_AtCapture_Flag"},
};

// Names for state events. StateEventHandler logs every event through this table before its switch
// decides what to post. An event missing here still reaches that switch, but its log line shows
// "unknown" after a warning.
const eos_name_t state_event_names[] = {
    {kEdsStateEvent_All, "kEdsStateEvent_All"},
    {kEdsStateEvent_Shutdown, "kEdsStateEvent_Shutdown"},
    {kEdsStateEvent_JobStatusChanged, "kEdsStateEvent_JobStatusChanged"},
    {kEdsStateEvent_WillSoonShutDown, "kEdsStateEvent_WillSoonShutDown"},
    {kEdsStateEvent_ShutDownTimerUpdate, "kEdsStateEvent_ShutDownTimerUpdate"},
    {kEdsStateEvent_CaptureError, "kEdsStateEvent_CaptureError"},
    {kEdsStateEvent_InternalError, "kEdsStateEvent_InternalError"},
    {kEdsStateEvent_AfResult, "kEdsStateEvent_AfResult"},
    {kEdsStateEvent_BulbExposureTime, "kEdsStateEvent_BulbExposureTime"},
};

// Names for object events. ObjectEventHandler consults this table only for codes that
// known_object_event accepts; it logs any other code as a number, so those codes never reach this
// table.
const eos_name_t object_event_names[] = {
    {kEdsObjectEvent_All, "kEdsObjectEvent_All"},
    {kEdsObjectEvent_VolumeInfoChanged, "kEdsObjectEvent_VolumeInfoChanged"},
    {kEdsObjectEvent_VolumeUpdateItems, "kEdsObjectEvent_VolumeUpdateItems"},
    {kEdsObjectEvent_FolderUpdateItems, "kEdsObjectEvent_FolderUpdateItems"},
    {kEdsObjectEvent_DirItemCreated, "kEdsObjectEvent_DirItemCreated"},
    {kEdsObjectEvent_DirItemRemoved, "kEdsObjectEvent_DirItemRemoved"},
    {kEdsObjectEvent_DirItemInfoChanged, "kEdsObjectEvent_DirItemInfoChanged"},
    {kEdsObjectEvent_DirItemContentChanged, "kEdsObjectEvent_DirItemContentChanged"},
    {kEdsObjectEvent_DirItemRequestTransfer, "kEdsObjectEvent_DirItemRequestTransfer"},
    {kEdsObjectEvent_DirItemRequestTransferDT, "kEdsObjectEvent_DirItemRequestTransferDT"},
    {kEdsObjectEvent_DirItemCancelTransferDT, "kEdsObjectEvent_DirItemCancelTransferDT"},
    {kEdsObjectEvent_VolumeAdded, "kEdsObjectEvent_VolumeAdded"},
    {kEdsObjectEvent_VolumeRemoved, "kEdsObjectEvent_VolumeRemoved"},
};

// Names for property events. PropertyEventHandler looks up every event it receives, so an unlisted
// event costs one warning plus an info line that shows "unknown".
const eos_name_t property_event_names[] = {
    {kEdsPropertyEvent_All, "kEdsPropertyEvent_All"},
    {kEdsPropertyEvent_PropertyChanged, "kEdsPropertyEvent_PropertyChanged"},
    {kEdsPropertyEvent_PropertyDescChanged, "kEdsPropertyEvent_PropertyDescChanged"},
};

} // namespace

// Every getter here follows one pattern: look the code up in its own table and return the name, or
// log a warning with the code in hex and return "unknown". The result is never null, so callers
// pass it straight to a %s format. Example: an error of 0xA101 is listed, so it comes back as
// "EDS_ERR_LOW_BATTERY".
const char* EosSdk::GetErrorString(EdsError error) {
    // The name is scoped to the if; a null result from eos_name_find counts as no entry.
    if (const char* text = eos_name_find(error_names, error))
        return text;
    // The warning is written on every miss, so an unknown code that keeps arriving is logged each
    // time, at LEVEL_Warning on log_camera.
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Error: 0x%x", error);
    // A string literal has static storage, so the returned pointer stays valid for the caller just
    // like the names in the tables.
    return "unknown";
}

// Called from PropertyEventHandler for every property event, so a missed id logs this warning just
// before the handler's own info line.
const char* EosSdk::GetPropertyIdString(EdsPropertyID id) {
    if (const char* text = eos_name_find(property_id_names, id))
        return text;
    // The id is printed in hex, the same way the tables write their numeric entries, so a missing
    // id can be added under the value shown.
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Property ID: 0x%x", id);
    return "unknown";
}

// Called by StateEventHandler ahead of its switch; the result only feeds the log line and never
// changes which message is posted.
const char* EosSdk::GetStateString(EdsStateEvent event) {
    if (const char* text = eos_name_find(state_event_names, event))
        return text;
    // Only the warning marks an unmapped state event; the handler still returns EDS_ERR_OK for it.
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS State event: 0x%x", event);
    return "unknown";
}

// The device's object handler calls this only for codes known_object_event accepts, and logs any
// other code itself with the same warning text, so an unknown object event is warned about once.
const char* EosSdk::GetObjectString(EdsObjectEvent event) {
    if (const char* text = eos_name_find(object_event_names, event))
        return text;
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Object event: 0x%x", event);
    return "unknown";
}

// PropertyEventHandler passes every event here, including kEdsPropertyEvent_All, which has its own
// entry, should it arrive.
const char* EosSdk::GetPropertyString(EdsPropertyEvent event) {
    if (const char* text = eos_name_find(property_event_names, event))
        return text;
    log_writef(LEVEL_Warning, log_camera, "Failed to map EOS Property event: 0x%x", event);
    return "unknown";
}

} // namespace velk
