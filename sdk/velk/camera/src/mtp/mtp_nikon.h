// The Nikon vendor module of the PTP engine: the hooks and camera-property slots the
// engine installs for a camera whose manufacturer is Nikon. It polls the camera's events
// with Nikon_GetEvent behind the Nikon_DeviceReady gate, captures into the camera's
// memory or card (capture v1 and v2), runs bulb exposures, autofocus and manual focus,
// streams live view (the Nikon live-view object: a header and a JPEG), records movies and
// maps shutter speed, focus mode and storage in the Nikon way.
//
// Like the engine, every function runs on the camera thread of its device. The module's
// per-camera state lives in the device's vendor_data (made by connect, freed by
// disconnect or mtp_device_release).
#pragma once

#include <cstdint>

#include "velk/camera/src/mtp/mtp_device.h"
#include "velk/camera/src/mtp/mtp_names.h"

namespace velk {

// The VendorExtensionID of Nikon's DeviceInfo, under which the module's names are
// registered (mtp_nikon_names.cpp).
constexpr uint32_t MTP_VENDOR_Nikon = 0x0000000A;
extern const mtp_vendor_names_t mtp_nikon_names;

// Nikon codes the module uses by name.
constexpr mtp_command_t MTP_NIKON_InitiateCaptureRecInSdram = static_cast<mtp_command_t>(0x90C0);
constexpr mtp_command_t MTP_NIKON_AfDrive = static_cast<mtp_command_t>(0x90C1);
constexpr mtp_command_t MTP_NIKON_ChangeCameraMode = static_cast<mtp_command_t>(0x90C2);
constexpr mtp_command_t MTP_NIKON_GetEvent = static_cast<mtp_command_t>(0x90C7);
constexpr mtp_command_t MTP_NIKON_DeviceReady = static_cast<mtp_command_t>(0x90C8);
constexpr mtp_command_t MTP_NIKON_GetVendorPropCodes = static_cast<mtp_command_t>(0x90CA);
constexpr mtp_command_t MTP_NIKON_StartLiveView = static_cast<mtp_command_t>(0x9201);
constexpr mtp_command_t MTP_NIKON_EndLiveView = static_cast<mtp_command_t>(0x9202);
constexpr mtp_command_t MTP_NIKON_GetLiveViewImage = static_cast<mtp_command_t>(0x9203);
constexpr mtp_command_t MTP_NIKON_MfDrive = static_cast<mtp_command_t>(0x9204);
constexpr mtp_command_t MTP_NIKON_ChangeAfArea = static_cast<mtp_command_t>(0x9205);
constexpr mtp_command_t MTP_NIKON_InitiateCaptureRecInMedia = static_cast<mtp_command_t>(0x9207);
constexpr mtp_command_t MTP_NIKON_StartMovieRecInCard = static_cast<mtp_command_t>(0x920A);
constexpr mtp_command_t MTP_NIKON_EndMovieRec = static_cast<mtp_command_t>(0x920B);
constexpr mtp_command_t MTP_NIKON_TerminateCapture = static_cast<mtp_command_t>(0x920C);
constexpr mtp_event_t MTP_NIKON_ObjectAddedInSdram = static_cast<mtp_event_t>(0xC101);
constexpr mtp_event_t MTP_NIKON_CaptureCompleteRecInSdram = static_cast<mtp_event_t>(0xC102);
constexpr mtp_response_t MTP_NIKON_Bulb_Release_Busy = static_cast<mtp_response_t>(0xA200);
constexpr mtp_property_t MTP_NIKON_ShutterSpeed = static_cast<mtp_property_t>(0xD100);
constexpr mtp_property_t MTP_NIKON_ExternalDCIN = static_cast<mtp_property_t>(0xD101);
constexpr mtp_property_t MTP_NIKON_RecordingMedia = static_cast<mtp_property_t>(0xD10B);
constexpr mtp_property_t MTP_NIKON_USBSpeed = static_cast<mtp_property_t>(0xD10C);
constexpr mtp_property_t MTP_NIKON_AFModeSelect = static_cast<mtp_property_t>(0xD161);
constexpr mtp_property_t MTP_NIKON_LiveViewStatus = static_cast<mtp_property_t>(0xD1A2);
constexpr mtp_property_t MTP_NIKON_LiveViewImageZoomRatio = static_cast<mtp_property_t>(0xD1A3);
constexpr mtp_property_t MTP_NIKON_LiveViewImageSize = static_cast<mtp_property_t>(0xD1AC);
constexpr mtp_property_t MTP_NIKON_ApplicationMode = static_cast<mtp_property_t>(0xD1F0);

// Bytes of the live-view header kept from each live-view object.
constexpr uint32_t MTP_NikonLiveViewHeader = 42;
// How long a pending capture, autofocus or movie start waits for a camera that keeps
// answering Nikon_DeviceReady with a busy response before it ends as failed.
constexpr uint64_t MTP_NikonBusyTimeoutMs = 90000;

struct mtp_nikon_state_t {
    int jpeg_offset = -1;
    int header_offset = 0;
    bool liveview_for_video = false;
    bool liveview_started = false;
    int storage_selected = -1;
    int media = 3; // Nikon_RecordingMedia: 0 card, 1 SDRAM, 2 both, 3 unknown
    // The camera records to its memory only, so its file names mean nothing.
    bool photos_in_sdram = false;
    mtp_response_t device_state = MTP_RESPONSE_OK;
    uint8_t zoom_ratio = 255;
    uint8_t liveview_header[MTP_NikonLiveViewHeader] = {};
    // The busy bound: when the camera first answered busy while something was pending.
    uint64_t busy_timeout_ms = MTP_NikonBusyTimeoutMs;
    bool busy_waiting = false;
    timer_t busy_timer;
};

// The fields of a live-view header the module uses (big-endian in the object).
struct mtp_nikon_liveview_t {
    uint16_t width = 0, height = 0;           // the whole image
    uint16_t area_width = 0, area_height = 0; // the displayed area
    uint16_t centre_x = 0, centre_y = 0;      // the displayed area's centre
};

// Installs the module for Nikon cameras (mtp_device_register_vendor) and registers its
// names with the engine (mtp_names_register); registering again changes nothing. Call
// before the first device is initialised.
void mtp_nikon_register();
// The set-up run by the engine after each DeviceInfo read of a Nikon camera.
bool mtp_nikon_read_deviceinfo(mtp_device_t& device);
// The module's state of a device, or null before connect.
mtp_nikon_state_t* mtp_nikon_state(mtp_device_t& device);

// Reads the header at `header_offset` of a live-view object of `len` bytes. False (the
// output unchanged) when the object is too short for the header or the header gives a
// whole image without width or height.
bool mtp_nikon_parse_liveview_header(const unsigned char* data, uint32_t len,
                                     uint32_t header_offset, mtp_nikon_liveview_t& out);
// Reads the records of a Nikon_GetEvent reply from record `first` on, into at most
// `capacity` events. A count that disagrees with the records really there is logged (when
// `first` is 0), and only whole records within both are taken. Returns the number read.
int mtp_nikon_parse_events(const mtp_buffer_t& buffer, uint32_t first, mtp_device_event_t* events,
                           int capacity);

// Hooks.
bool mtp_nikon_connect(mtp_device_t& device);
void mtp_nikon_disconnect(mtp_device_t& device);
// The Nikon_DeviceReady gate: true when the camera is ready for the next poll or frame.
// Ends pending operations on camera errors and on a busy time past the bound.
bool mtp_nikon_check_deviceready(mtp_device_t& device);
void mtp_nikon_poll(mtp_device_t& device);
// Object events hand new photos and movies over as the storage setting says (one in the
// camera's memory always downloaded); CaptureComplete ends the capture it belongs to.
void mtp_nikon_handle_event(mtp_device_t& device, const mtp_device_event_t& event);
// ObjectAdded and ObjectAddedInSdram: the events a flooded queue keeps.
bool mtp_nikon_is_object_event(mtp_event_t event);
bool mtp_nikon_add_object(mtp_device_t& device, uint32_t handle, bool download);
bool mtp_nikon_photos_in_memory(mtp_device_t& device);
// Whether the handle is one of the camera's memory (0xFFFF0001 and its neighbours).
bool mtp_nikon_object_in_memory(mtp_device_t& device, uint32_t handle);
bool mtp_nikon_capture_v1(mtp_device_t& device);
bool mtp_nikon_capture_v2(mtp_device_t& device);
bool mtp_nikon_bulb_start(mtp_device_t& device);
bool mtp_nikon_bulb_stop(mtp_device_t& device);
bool mtp_nikon_focus(mtp_device_t& device);
void mtp_nikon_check_battery(mtp_device_t& device);
bool mtp_nikon_enable_liveview(mtp_device_t& device, bool enable);
void mtp_nikon_update_liveview(mtp_device_t& device);
bool mtp_nikon_zoom_liveview(mtp_device_t& device, bool zoom);
bool mtp_nikon_move_liveview(mtp_device_t& device, int dx, int dy);
bool mtp_nikon_focus_liveview(mtp_device_t& device, int steps);
bool mtp_nikon_enable_video(mtp_device_t& device, bool record);
void mtp_nikon_update_video(mtp_device_t& device);

// The normal poll rate (fast = false; from the power source) or the fast one (20 ms, on
// every body) while a capture, autofocus or movie start is pending. The engine restarts
// the poll countdown when the rate becomes faster.
void mtp_nikon_set_poll_rate(mtp_device_t& device, bool fast);

// Camera-property slots.
bool mtp_nikon_get_shutterspeed(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_nikon_set_shutterspeed(mtp_device_t& device, mtp_cameraproperty_t& slot, int index);
bool mtp_nikon_get_focusmode(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_nikon_get_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot);
bool mtp_nikon_set_storagemode(mtp_device_t& device, mtp_cameraproperty_t& slot, int index);
void mtp_nikon_compute_property_str(stringbuffer_t& out, const mtp_datavalue_t& value,
                                    mtp_property_t code);

} // namespace velk
