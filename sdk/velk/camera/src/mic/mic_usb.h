// The USB side of the pass-through driver, on libusb-1.0: a browser that lists the
// still-image interfaces (class 6, subclass 1, protocol 1) of attached devices and hears
// of arrivals and removals (hotplug where libusb supports it, a periodic scan otherwise),
// and the transport that opens one interface and implements the three-operation pipe on
// its bulk-out, bulk-in and interrupt-in endpoints, each with a time-out, with the
// still-image class requests (Cancel Request, Get Device Status, Device Reset) on the
// control endpoint. The interrupt endpoint always has one asynchronous read under way, so
// polling it for events never waits. No transfer asks for more than MIC_UsbMaxTransfer.
//
// Every libusb call goes through a table (mic_usb_api_t), so tests put a fake bus behind
// it: no device, access denied, an interface another program holds. Everything runs on
// the "CAMERA" thread; libusb's callbacks arrive while mic_usb_update pumps its events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libusb.h>

namespace velk {

class MICTransport;

// The libusb calls the driver makes, with libusb's own meaning and results.
struct mic_usb_api_t {
    int (*init)(libusb_context** context);
    void (*exit)(libusb_context* context);
    ssize_t (*get_device_list)(libusb_context* context, libusb_device*** list);
    void (*free_device_list)(libusb_device** list, int unref);
    int (*get_device_descriptor)(libusb_device* device, libusb_device_descriptor* out);
    int (*get_active_config_descriptor)(libusb_device* device, libusb_config_descriptor** out);
    void (*free_config_descriptor)(libusb_config_descriptor* config);
    uint8_t (*get_bus_number)(libusb_device* device);
    int (*get_port_numbers)(libusb_device* device, uint8_t* ports, int length);
    libusb_device* (*ref_device)(libusb_device* device);
    void (*unref_device)(libusb_device* device);
    int (*open)(libusb_device* device, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*set_auto_detach_kernel_driver)(libusb_device_handle* handle, int enable);
    int (*claim_interface)(libusb_device_handle* handle, int interface_number);
    int (*release_interface)(libusb_device_handle* handle, int interface_number);
    int (*get_string_descriptor_ascii)(libusb_device_handle* handle, uint8_t index,
                                       unsigned char* data, int length);
    int (*bulk_transfer)(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout);
    int (*interrupt_transfer)(libusb_device_handle* handle, unsigned char endpoint,
                              unsigned char* data, int length, int* transferred,
                              unsigned int timeout);
    int (*clear_halt)(libusb_device_handle* handle, unsigned char endpoint);
    int (*has_capability)(uint32_t capability);
    int (*hotplug_register_callback)(libusb_context* context, int events, int flags, int vendor_id,
                                     int product_id, int device_class,
                                     libusb_hotplug_callback_fn callback, void* user_data,
                                     libusb_hotplug_callback_handle* handle);
    void (*hotplug_deregister_callback)(libusb_context* context,
                                        libusb_hotplug_callback_handle handle);
    int (*handle_events_timeout_completed)(libusb_context* context, struct timeval* tv,
                                           int* completed);
    libusb_transfer* (*alloc_transfer)(int iso_packets);
    void (*free_transfer)(libusb_transfer* transfer);
    int (*submit_transfer)(libusb_transfer* transfer);
    int (*cancel_transfer)(libusb_transfer* transfer);
    int (*control_transfer)(libusb_device_handle* handle, uint8_t request_type, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int timeout);
};

// The table of the real libusb.
const mic_usb_api_t& mic_usb_libusb_api();

// One still-image interface found on the bus.
struct mic_usb_camera_t {
    std::string location; // "bus-port.port" (stable while the camera stays in its socket)
    uint16_t vendor = 0, product = 0;
    uint8_t interface_number = 0;
    uint8_t endpoint_out = 0, endpoint_in = 0, endpoint_interrupt = 0;
    uint16_t packet_size = 512;
};

struct mic_usb_t;

// Starts libusb and the hotplug notices (or the periodic scan). Null when libusb cannot
// start (logged once: real cameras are then not offered; simulated ones still are).
mic_usb_t* mic_usb_create(const mic_usb_api_t& api);
void mic_usb_destroy(mic_usb_t* usb);
// Pumps libusb's events without waiting and, without hotplug, rescans every two seconds.
// True when a camera arrived since the previous call.
bool mic_usb_update(mic_usb_t* usb);
// The still-image interfaces attached now (a fresh scan).
std::vector<mic_usb_camera_t> mic_usb_cameras(mic_usb_t* usb);
// Whether the camera at `location` is still attached (from the last scan or notice).
bool mic_usb_is_attached(const mic_usb_t* usb, const std::string& location);
// A transport for one camera found by mic_usb_cameras; the browser must outlive it.
MICTransport* mic_usb_transport_create(mic_usb_t* usb, const mic_usb_camera_t& camera);

// How many times closing a transport pumps libusb's events (10 ms each) for its event
// read to end before it gives up on it.
constexpr int MIC_UsbCancelPumps = 50;
// The largest single bulk transfer asked of libusb. Linux's usbfs charges every transfer
// under way, with its overhead, against one budget shared by every program on the machine
// that drives USB devices from user space (usbfs_memory_mb, 16 MiB by default), and
// refuses a request past it (LIBUSB_ERROR_NO_MEM). Each camera has one bulk transfer
// under way at a time (on its own worker), beside one 64-byte event read, so at 512 KiB
// even 16 cameras downloading at once take half the budget and leave the rest to other
// programs; at USB 3 speed a transfer still takes a millisecond or more to fill, so the
// cost per transfer is lost in the transfer.
constexpr unsigned long MIC_UsbMaxTransfer = 512ul << 10;
// A transfer usbfs refused for its budget has moved no byte: it is asked again after a
// pause, while the transfers of others end, within the transfer's time-out and at most
// this many times.
constexpr int MIC_UsbBudgetRetries = 100;
constexpr unsigned MIC_UsbBudgetPauseMs = 10;
// Rescan period without hotplug.
constexpr uint64_t MIC_UsbScanMilliseconds = 2000;

} // namespace velk
