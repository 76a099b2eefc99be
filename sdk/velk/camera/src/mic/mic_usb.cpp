// The USB browser and transport on libusb-1.0.
#include "velk/camera/src/mic/mic_usb.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mic/mic_link.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"

namespace velk {

// State shared by the browser functions and every USB transport made from it. The libusb context
// is pumped both by mic_usb_update and by the transports' own event loops, so completion callbacks
// can run on either thread; `attached` is the list that the transports' IsAttached and
// mic_usb_is_attached check, and only a scan refreshes it.
struct mic_usb_t {
    const mic_usb_api_t* api = nullptr;
    libusb_context* context = nullptr;
    bool hotplug = false;
    libusb_hotplug_callback_handle hotplug_handle = 0;
    // A hotplug notice came: the list is to be read again. Set by libusb's callback on
    // whichever thread handles events (a camera's worker, in the middle of a transfer).
    std::atomic<bool> changed{false};
    // Set by mic_usb_update when a rescan finds a location that the scan before it lacked; cleared
    // when the update returns it.
    bool arrived = false; // a camera arrived since the last update
    // In timer_now units (microseconds, as the deadlines below use them); compared with
    // MIC_UsbScanMilliseconds * 1000 when there is no hotplug.
    uint64_t last_scan = 0;
    // Locations as location_of builds them. Only a scan that could list the bus replaces them, so
    // a failed listing keeps the previous list.
    std::vector<std::string> attached; // locations of the last scan
};

namespace {

// An interface matches only when class, subclass and protocol all equal these.
constexpr uint8_t StillImageClass = 6, StillImageSubclass = 1, StillImageProtocol = 1;
constexpr unsigned long MaxTransfer = MIC_UsbMaxTransfer;
// The still-image class requests: class, to the interface, out or in.
constexpr uint8_t RequestOut = 0x21, RequestIn = 0xA1;
constexpr uint8_t RequestCancel = 0x64, RequestDeviceReset = 0x66, RequestGetDeviceStatus = 0x67;
// Sent as the first two bytes of the cancel request's data, low byte first.
constexpr uint16_t CancelCode = 0x4001;

// Bus number, then the port path: bus 1 with ports {4, 2} gives "1-4.2". A negative count from
// get_port_numbers skips the loop and leaves the bus number alone.
std::string location_of(const mic_usb_api_t& api, libusb_device* device) {
    uint8_t ports[8];
    int count = api.get_port_numbers(device, ports, 8);
    std::string location = std::to_string(api.get_bus_number(device));
    for (int i = 0; i < count; ++i)
        location += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return location;
}

// The still-image interface of a device with its three endpoints; false when it has none.
bool find_interface(const mic_usb_api_t& api, libusb_device* device, mic_usb_camera_t& out) {
    // The descriptor is read first so a failure there returns before any config descriptor is held
    // and needs freeing.
    libusb_device_descriptor descriptor{};
    if (api.get_device_descriptor(device, &descriptor) != 0)
        return false;
    libusb_config_descriptor* config = nullptr;
    if (api.get_active_config_descriptor(device, &config) != 0 || config == nullptr)
        return false;
    bool found = false;
    // The first alternate setting that matches and has both bulk endpoints wins; `found` stops
    // both loops after it.
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && !found; ++a) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            if (alt.bInterfaceClass != StillImageClass ||
                alt.bInterfaceSubClass != StillImageSubclass ||
                alt.bInterfaceProtocol != StillImageProtocol)
                continue;
            // A fresh camera for each alternate setting, so endpoints from a rejected setting do
            // not leak into the next.
            mic_usb_camera_t camera;
            camera.vendor = descriptor.idVendor;
            camera.product = descriptor.idProduct;
            camera.interface_number = alt.bInterfaceNumber;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                // Of several endpoints with the same type and direction, the last one listed is
                // kept.
                const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
                const bool in =
                    (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
                if (type == LIBUSB_TRANSFER_TYPE_BULK && in) {
                    camera.endpoint_in = ep.bEndpointAddress;
                    // A zero wMaxPacketSize leaves the packet size at mic_usb_camera_t's own
                    // default.
                    if (ep.wMaxPacketSize > 0)
                        camera.packet_size = ep.wMaxPacketSize;
                } else if (type == LIBUSB_TRANSFER_TYPE_BULK) {
                    camera.endpoint_out = ep.bEndpointAddress;
                } else if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
                    camera.endpoint_interrupt = ep.bEndpointAddress;
                }
            }
            // The interrupt endpoint is optional (0 means none); without both bulk endpoints no
            // transaction could run.
            if (camera.endpoint_in == 0 || camera.endpoint_out == 0) {
                log_writef(LEVEL_Warning, log_camera,
                           "USB still-image interface %04x:%04x without bulk endpoints ignored",
                           camera.vendor, camera.product);
                continue;
            }
            // The location is only built for an interface that is kept.
            camera.location = location_of(api, device);
            out = camera;
            found = true;
        }
    }
    // Reached on every path that got a config descriptor, found or not.
    api.free_config_descriptor(config);
    return found;
}

// Scans the bus; `found` gets every still-image interface, `devices` (when given) the
// matching libusb devices with a reference each.
void scan(mic_usb_t& usb, std::vector<mic_usb_camera_t>& found,
          std::vector<libusb_device*>* devices) {
    // Cleared first, so a failed listing hands back an empty list.
    found.clear();
    libusb_device** list = nullptr;
    // The count is libusb's device count or a negative libusb error code.
    ssize_t count = usb.api->get_device_list(usb.context, &list);
    if (count < 0) {
        log_writef(LEVEL_Error, log_camera, "Cannot list USB devices: %s",
                   libusb_error_name(int(count)));
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        mic_usb_camera_t camera;
        // Devices without a still-image interface, such as hubs and keyboards, are skipped here.
        if (!find_interface(*usb.api, list[i], camera))
            continue;
        found.push_back(camera);
        // The extra reference keeps the device alive after free_device_list below; whoever passed
        // `devices` must unreference each one, as Open does.
        if (devices != nullptr)
            devices->push_back(usb.api->ref_device(list[i]));
    }
    // The 1 makes libusb drop the list's own reference to each device.
    usb.api->free_device_list(list, 1);
    usb.attached.clear();
    for (const mic_usb_camera_t& camera : found)
        usb.attached.push_back(camera.location);
    // Also restarts the period of the periodic scan, whoever asked for this scan.
    usb.last_scan = timer_now();
}

// Any device coming or going: the bus is read again at the next update, which tells
// cameras from other devices.
int on_hotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* user_data) {
    // An atomic store, because the callback runs in whichever thread is handling libusb events at
    // that moment.
    static_cast<mic_usb_t*>(user_data)->changed = true;
    // A non-zero return would deregister the callback.
    return 0; // stay registered
}

// One camera's still-image interface as a MICTransport. Synchronous bulk transfers carry the
// transactions, an asynchronous interrupt read stays submitted for events, and an optional
// asynchronous write (SendAhead) lets a command go out before the next pipe operation waits for
// it. The bulk read, bulk write and close paths first complete that pending write, which keeps the
// bytes on the bus in order.
class MICUsbTransport final : public MICTransport {
  public:
    // The camera is copied; the description reads like "USB 1-4, " followed by vendor and product
    // in hex.
    MICUsbTransport(mic_usb_t* usb, const mic_usb_camera_t& camera) : usb(usb), camera(camera) {
        snprintf(description, sizeof(description), "USB %s, %04x:%04x", camera.location.c_str(),
                 camera.vendor, camera.product);
    }
    // Closing here releases the interface and drops the pending transfers before the handle goes
    // away.
    ~MICUsbTransport() override { Close(); }

    bool Open(mic_open_problem_t& problem, std::string& detail) override {
        // A reopen first drops any handle it still holds and clears `gone`, so an earlier unplug
        // does not stick to a new attempt.
        Close();
        gone = false;
        const mic_usb_api_t& api = *usb->api;
        std::vector<mic_usb_camera_t> found;
        std::vector<libusb_device*> devices;
        // A fresh scan, since the device must be found again by location, vendor and product; a
        // camera moved to another port counts as not found here.
        scan(*usb, found, &devices);
        libusb_device* device = nullptr;
        for (size_t i = 0; i < found.size(); ++i)
            if (found[i].location == camera.location && found[i].vendor == camera.vendor &&
                found[i].product == camera.product)
                device = devices[i];
        problem = MIC_OPEN_Ok;
        // An unfound device becomes LIBUSB_ERROR_NO_DEVICE, so it maps to MIC_OPEN_Gone below like
        // a device that vanished during opening.
        int result = device == nullptr ? LIBUSB_ERROR_NO_DEVICE : api.open(device, &handle);
        if (result == 0) {
            // Lets libusb detach a kernel driver bound to the interface when claiming it; its
            // result is not checked.
            api.set_auto_detach_kernel_driver(handle, 1);
            result = api.claim_interface(handle, camera.interface_number);
            // A claim refused by another holder returns LIBUSB_ERROR_BUSY, which maps to
            // MIC_OPEN_Busy below, and the handle is closed again.
            if (result != 0) {
                api.close(handle);
                handle = nullptr;
            }
        } else {
            handle = nullptr;
        }
        // The scan's references are dropped whether or not opening worked.
        for (libusb_device* d : devices)
            api.unref_device(d);
        if (result == 0) {
            // Events are only read once the interface is claimed.
            StartEventRead();
            return true;
        }
        detail = libusb_error_name(result);
        problem = result == LIBUSB_ERROR_ACCESS      ? MIC_OPEN_AccessDenied
                  : result == LIBUSB_ERROR_BUSY      ? MIC_OPEN_Busy
                  : result == LIBUSB_ERROR_NO_DEVICE ? MIC_OPEN_Gone
                                                     : MIC_OPEN_Failed;
        // `gone` is set only for a device that is not there; access and busy problems leave it
        // attached.
        gone = problem == MIC_OPEN_Gone;
        return false;
    }

    void Close() override {
        // The spill is dropped even when nothing is open, so bytes of one session never reach the
        // next.
        spill_length = spill_at = 0;
        if (handle == nullptr)
            return;
        // The pending write is cancelled and waited for before the interface is released, so its
        // transfer does not outlive the handle.
        FinishAhead(true);
        StopEventRead();
        usb->api->release_interface(handle, camera.interface_number);
        usb->api->close(handle);
        handle = nullptr;
    }

    mtp_pipe_t Pipe() override {
        mtp_pipe_t pipe;
        pipe.write_bulk = write_bulk;
        pipe.read_bulk = read_bulk;
        // No interrupt endpoint means no read_interrupt, and the link then offers no event reads
        // either.
        pipe.read_interrupt = camera.endpoint_interrupt != 0 ? read_interrupt : nullptr;
        pipe.cancel = cancel;
        pipe.get_status = get_status;
        pipe.reset = reset;
        pipe.clear_halt = clear_halt;
        pipe.user_data = this;
        // read_bulk below uses this packet size to cut reads to whole packets.
        pipe.packet_size = camera.packet_size;
        return pipe;
    }

    // Answers from the browser's last scan plus this transport's own failures. A camera unplugged
    // since the scan still counts as attached until a transfer reports it gone or a rescan drops
    // its location.
    bool IsAttached() const override {
        return !gone && std::find(usb->attached.begin(), usb->attached.end(), camera.location) !=
                            usb->attached.end();
    }

    // The interface number is not compared; the location with vendor and product identifies the
    // device.
    bool IsSame(const MICTransport& other) const override {
        const MICUsbTransport* that = dynamic_cast<const MICUsbTransport*>(&other);
        return that != nullptr && that->camera.location == camera.location &&
               that->camera.vendor == camera.vendor && that->camera.product == camera.product;
    }

    const char* Describe() const override { return description; }

  private:
    // A libusb result as a pipe result; the device gone is remembered.
    long Result(int result, int transferred, unsigned char endpoint) {
        // A success returns the byte count, which can be short or zero.
        if (result == 0)
            return transferred;
        // A time-out that moved bytes counts as a short transfer, and the bytes are not lost; one
        // that moved none reports MTP_PIPE_Timeout without logging.
        if (result == LIBUSB_ERROR_TIMEOUT)
            return transferred > 0 ? transferred : MTP_PIPE_Timeout;
        if (result == LIBUSB_ERROR_NO_DEVICE)
            gone = true;
        else if (result == LIBUSB_ERROR_PIPE && handle != nullptr)
            usb->api->clear_halt(handle, endpoint); // a stalled endpoint is made usable again
        log_writef(LEVEL_Error, log_camera, "USB transfer failed on %s: %s", description,
                   libusb_error_name(result));
        // Every other failure is logged and reported as MTP_PIPE_Error, after a stall is cleared
        // or the device is marked gone.
        return MTP_PIPE_Error;
    }

    // An asynchronous write: submitted, not waited for, so many cameras get their command
    // in the time it takes to submit the transfers.
    long SendAhead(const unsigned char* data, unsigned long count, unsigned timeout_ms) override {
        // Only one write can be pending, and only a container that fits in ahead_buffer (the
        // header and up to five parameters) is accepted.
        if (handle == nullptr || ahead != nullptr || count > sizeof(ahead_buffer))
            return MTP_PIPE_Error;
        ahead = usb->api->alloc_transfer(0);
        if (ahead == nullptr)
            return MTP_PIPE_Error;
        // The bytes are copied because libusb reads the buffer until the transfer completes, which
        // is after this call returns.
        memcpy(ahead_buffer, data, count);
        libusb_fill_bulk_transfer(ahead, handle, camera.endpoint_out, ahead_buffer, int(count),
                                  on_ahead, this, timeout_ms);
        ahead_done = false;
        int result = usb->api->submit_transfer(ahead);
        if (result != 0) {
            usb->api->free_transfer(ahead);
            ahead = nullptr;
            return Result(result, 0, camera.endpoint_out);
        }
        // Success means submitted, not delivered; FinishAhead learns whether the write completed.
        return long(count);
    }

    // Runs inside whichever thread's libusb event handling completes the transfer, hence the
    // atomic flag.
    static void LIBUSB_CALL on_ahead(libusb_transfer* transfer) {
        static_cast<MICUsbTransport*>(transfer->user_data)->ahead_done = true;
    }

    // Waits (bounded by the transfer's own time-out) for a write sent ahead to complete;
    // false when it failed. `cancel` gives it up instead.
    bool FinishAhead(bool cancel) {
        // Nothing pending counts as success, so bulk reads and writes can call this every time.
        if (ahead == nullptr)
            return true;
        if (cancel && !ahead_done)
            usb->api->cancel_transfer(ahead);
        // The wait lasts the transfer's own time-out plus 100 ms, counted in microseconds; a 5000
        // ms transfer gives up after 5.1 s.
        const uint64_t deadline = timer_now() + uint64_t(ahead->timeout + 100) * 1000;
        while (!ahead_done && timer_now() < deadline) {
            // Each 10 ms slice lets libusb complete transfers and run on_ahead.
            timeval wait{0, 10000};
            usb->api->handle_events_timeout_completed(usb->context, &wait, nullptr);
        }
        if (!ahead_done) {
            log_writef(LEVEL_Warning, log_camera, "A command sent to %s did not end", description);
            // The pointer is dropped without freeing, since libusb may still use the transfer; a
            // new SendAhead can then go ahead.
            ahead = nullptr; // left to libusb rather than freed under its feet
            return false;
        }
        // The status is read before the transfer is freed.
        const libusb_transfer_status status = ahead->status;
        usb->api->free_transfer(ahead);
        ahead = nullptr;
        if (status == LIBUSB_TRANSFER_COMPLETED)
            return true;
        if (status == LIBUSB_TRANSFER_NO_DEVICE)
            gone = true;
        log_writef(LEVEL_Error, log_camera, "USB command to %s failed (status %d)", description,
                   int(status));
        return false;
    }

    // A synchronous bulk transfer. One that usbfs refused for its memory budget moved no
    // byte, so it is asked again after a pause while other transfers end (bounded by the
    // time-out and MIC_UsbBudgetRetries); a budget that never frees fails it.
    int Bulk(unsigned char endpoint, unsigned char* data, int length, int* transferred,
             unsigned timeout_ms) {
        // The request is retried only when usbfs refused for memory and no byte moved, so no data
        // is sent or read twice.
        int result =
            usb->api->bulk_transfer(handle, endpoint, data, length, transferred, timeout_ms);
        unsigned waited_ms = 0;
        // The time spent pausing is checked before each retry, so the pauses can overrun
        // timeout_ms by at most one pause.
        for (int retry = 0; result == LIBUSB_ERROR_NO_MEM && *transferred == 0 &&
                            retry < MIC_UsbBudgetRetries && waited_ms < timeout_ms;
             ++retry) {
            if (retry == 0)
                log_writef(LEVEL_Warning, log_camera,
                           "USB memory of the system (usbfs) exhausted for %s: waiting for it",
                           description);
            // Blocks this thread, giving other transfers time to end and free their memory.
            thread_sleep(MIC_UsbBudgetPauseMs, TIMER_Milliseconds);
            waited_ms += MIC_UsbBudgetPauseMs;
            result =
                usb->api->bulk_transfer(handle, endpoint, data, length, transferred, timeout_ms);
        }
        return result;
    }

    static long write_bulk(const unsigned char* data, unsigned long count, unsigned timeout_ms,
                           void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        // A pending write must finish first so the commands reach the camera in order; if it
        // failed, this write is not attempted.
        if (self.handle == nullptr || !self.FinishAhead(false))
            return MTP_PIPE_Error;
        unsigned long done = 0;
        // A do-while, so a count of 0 still makes one zero-length transfer.
        do {
            // Parts of at most MaxTransfer bytes: a count of 2.5 × MaxTransfer goes out as two
            // full parts and a half one.
            unsigned long part = count - done < MaxTransfer ? count - done : MaxTransfer;
            int transferred = 0;
            int result =
                self.Bulk(self.camera.endpoint_out, const_cast<unsigned char*>(data + done),
                          int(part), &transferred, timeout_ms);
            long got = self.Result(result, transferred, self.camera.endpoint_out);
            if (got < 0)
                return done > 0 ? long(done) : got;
            done += static_cast<unsigned long>(got);
            // A short part means the camera took no more, and the loop stops there.
            if (static_cast<unsigned long>(got) < part)
                break;
        } while (done < count);
        return long(done);
    }

    // A read asks the host controller for whole packets only: a device that sends a full
    // packet into a smaller request overflows it and its bytes are lost. So the request is
    // cut to whole packets, and one smaller than a packet reads a packet into the spill
    // buffer and hands it out over this and the following reads.
    static long read_bulk(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                          void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        // Bytes left from an earlier packet are handed out before any transfer is made, even when
        // they do not fill the request.
        if (self.spill_at < self.spill_length) {
            unsigned long n = self.spill_length - self.spill_at;
            if (n > capacity)
                n = capacity;
            memcpy(data, self.spill + self.spill_at, n);
            self.spill_at += n;
            return long(n);
        }
        if (self.handle == nullptr || !self.FinishAhead(false))
            return MTP_PIPE_Error;
        // A packet size of 0 or larger than the spill buffer is treated as the buffer's size, so
        // one packet always fits in the spill.
        const unsigned long packet =
            self.camera.packet_size > 0 && self.camera.packet_size <= sizeof(self.spill)
                ? self.camera.packet_size
                : sizeof(self.spill);
        // The cap to MaxTransfer comes before the rounding, so the request stays a whole number of
        // packets.
        if (capacity > MaxTransfer)
            capacity = MaxTransfer;
        int transferred = 0;
        if (capacity >= packet) {
            // Rounded down to whole packets: with 512-byte packets a capacity of 1300 asks for
            // 1024.
            capacity -= capacity % packet;
            int result =
                self.Bulk(self.camera.endpoint_in, data, int(capacity), &transferred, timeout_ms);
            return self.Result(result, transferred, self.camera.endpoint_in);
        }
        // A request smaller than a packet (say 12 bytes with 512-byte packets) reads one whole
        // packet into the spill, hands out 12 bytes and keeps the rest for the following reads.
        int result =
            self.Bulk(self.camera.endpoint_in, self.spill, int(packet), &transferred, timeout_ms);
        long got = self.Result(result, transferred, self.camera.endpoint_in);
        // An error or an empty read leaves the spill empty.
        if (got <= 0)
            return got;
        unsigned long n = static_cast<unsigned long>(got) < capacity ? got : capacity;
        memcpy(data, self.spill, n);
        self.spill_length = static_cast<unsigned long>(got);
        self.spill_at = n;
        return long(n);
    }

    // A class request on the control endpoint: the bytes moved, or a negative pipe result.
    long Control(uint8_t type, uint8_t request, unsigned char* data, uint16_t length,
                 unsigned timeout_ms) {
        if (handle == nullptr)
            return MTP_PIPE_Error;
        // wValue is 0 and wIndex is the interface number.
        int result = usb->api->control_transfer(handle, type, request, 0, camera.interface_number,
                                                data, length, timeout_ms);
        if (result >= 0)
            return result;
        // A time-out is not logged, unlike the other failures.
        if (result == LIBUSB_ERROR_TIMEOUT)
            return MTP_PIPE_Timeout;
        if (result == LIBUSB_ERROR_NO_DEVICE)
            gone = true;
        // A camera without the request stalls the control endpoint; the next request
        // clears that by itself.
        log_writef(LEVEL_Warning, log_camera, "USB class request %02x to %s failed: %s", request,
                   description, libusb_error_name(result));
        return MTP_PIPE_Error;
    }

    static long cancel(uint32_t transaction_id, unsigned timeout_ms, void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        // The cancel data is six bytes: the cancel code, then the transaction id, each low byte
        // first.
        unsigned char data[6] = {uint8_t(CancelCode),           uint8_t(CancelCode >> 8),
                                 uint8_t(transaction_id),       uint8_t(transaction_id >> 8),
                                 uint8_t(transaction_id >> 16), uint8_t(transaction_id >> 24)};
        long result = self.Control(RequestOut, RequestCancel, data, sizeof(data), timeout_ms);
        // A success reports 0, not the byte count.
        return result < 0 ? result : 0;
    }

    // The status data: its length and a response code (two bytes each), then one
    // parameter of four bytes for each endpoint the camera halted.
    static long get_status(uint16_t& code, uint8_t* endpoints, int capacity, int& count,
                           unsigned timeout_ms, void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        // Room for the header and up to eight endpoint parameters.
        unsigned char data[4 + 4 * 8] = {};
        long got = self.Control(RequestIn, RequestGetDeviceStatus, data, sizeof(data), timeout_ms);
        if (got < 0)
            return got;
        const long length = data[0] | (data[1] << 8);
        // The length the camera states must cover at least the header and no more than was
        // received: a length of 12 with 12 bytes received passes, a length of 12 with 8 bytes
        // received does not.
        if (got < 4 || length < 4 || length > got) {
            log_writef(LEVEL_Error, log_camera,
                       "Device status from %s malformed (length %ld, %ld bytes)", self.description,
                       length, got);
            return MTP_PIPE_Error;
        }
        code = static_cast<uint16_t>(data[2] | (data[3] << 8));
        count = 0;
        // Only the low byte of each parameter is taken as the endpoint address: a length of 12
        // gives data[4] and data[8]. The list is cut at `capacity`.
        for (long at = 4; at + 4 <= length && count < capacity; at += 4)
            endpoints[count++] = data[at];
        return 0;
    }

    static long reset(unsigned timeout_ms, void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        // Spilled bytes belong to the transfer the reset abandons, so they are dropped.
        self.spill_length = self.spill_at = 0;
        long result = self.Control(RequestOut, RequestDeviceReset, nullptr, 0, timeout_ms);
        return result < 0 ? result : 0;
    }

    static long clear_halt(uint8_t endpoint, void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        if (self.handle == nullptr)
            return MTP_PIPE_Error;
        // Only this interface's bulk endpoints: the address comes from the camera.
        if (endpoint != self.camera.endpoint_in && endpoint != self.camera.endpoint_out)
            return MTP_PIPE_Error;
        // Clearing bulk-in discards spilled bytes read before the stall.
        if (endpoint == self.camera.endpoint_in)
            self.spill_length = self.spill_at = 0;
        int result = self.usb->api->clear_halt(self.handle, endpoint);
        if (result == LIBUSB_ERROR_NO_DEVICE)
            self.gone = true;
        return result == 0 ? 0 : MTP_PIPE_Error;
    }

    // Reads an event the asynchronous read has brought in, if any; with a time-out of 0
    // it never waits.
    static long read_interrupt(unsigned char* data, unsigned long capacity, unsigned timeout_ms,
                               void* user_data) {
        MICUsbTransport& self = *static_cast<MICUsbTransport*>(user_data);
        if (self.handle == nullptr || self.event == nullptr)
            return MTP_PIPE_Error;
        // With a time-out of 0 the deadline is already reached, so the loop runs once with a zero
        // wait and only collects a read that is already done.
        const uint64_t deadline = timer_now() + uint64_t(timeout_ms) * 1000;
        do {
            timeval wait{0, 0};
            if (timeout_ms > 0) {
                uint64_t now = timer_now();
                uint64_t left = deadline > now ? deadline - now : 0;
                wait.tv_sec = time_t(left / 1000000);
                wait.tv_usec = suseconds_t(left % 1000000);
            }
            // Pumping events runs on_event when the read completes; another thread's event
            // handling can complete it too, which the atomic flag covers.
            self.usb->api->handle_events_timeout_completed(self.usb->context, &wait, nullptr);
            if (self.event_done)
                return self.TakeEvent(data, capacity);
        } while (timer_now() < deadline);
        return MTP_PIPE_Timeout;
    }

    static void LIBUSB_CALL on_event(libusb_transfer* transfer) {
        static_cast<MICUsbTransport*>(transfer->user_data)->event_done = true;
    }

    // Keeps one read of the interrupt endpoint under way.
    void StartEventRead() {
        if (camera.endpoint_interrupt == 0)
            return;
        if (event == nullptr)
            event = usb->api->alloc_transfer(0);
        if (event == nullptr)
            return;
        // A time-out of 0 leaves the read without one in libusb, so it stays submitted until an
        // event arrives or it is cancelled. The transfer and its buffer are reused for each read.
        libusb_fill_interrupt_transfer(event, handle, camera.endpoint_interrupt, event_buffer,
                                       sizeof(event_buffer), on_event, this, 0);
        event_done = false;
        // A failed submit leaves events off until the next Open.
        event_submitted = usb->api->submit_transfer(event) == 0;
        if (!event_submitted)
            log_writef(LEVEL_Warning, log_camera, "No camera events from %s", description);
    }

    // The finished read: its event (when it brought one), and the next read started.
    long TakeEvent(unsigned char* data, unsigned long capacity) {
        // Both flags are cleared before the next read is submitted.
        event_submitted = false;
        event_done = false;
        const libusb_transfer_status status = event->status;
        // A read that ended without data, for example cancelled or timed out, reports a time-out,
        // so the caller sees no event.
        long result = MTP_PIPE_Timeout;
        if (status == LIBUSB_TRANSFER_COMPLETED) {
            // The event is cut to `capacity` when longer.
            unsigned long length = event->actual_length > 0 ? unsigned(event->actual_length) : 0;
            if (length > capacity)
                length = capacity;
            memcpy(data, event_buffer, length);
            result = long(length);
        } else if (status == LIBUSB_TRANSFER_NO_DEVICE) {
            // An unplugged device does not get a new read.
            gone = true;
            return MTP_PIPE_Error;
        } else if (status == LIBUSB_TRANSFER_STALL && handle != nullptr) {
            // The stall is cleared so the read submitted next can succeed.
            usb->api->clear_halt(handle, camera.endpoint_interrupt);
        }
        StartEventRead();
        return result;
    }

    // Cancels the read under way and waits for libusb to give it back (bounded); a read
    // that never comes back is left allocated rather than freed under libusb's feet.
    void StopEventRead() {
        if (event == nullptr)
            return;
        // Only a read still under way needs cancelling; one already done is freed at once.
        if (event_submitted && !event_done) {
            usb->api->cancel_transfer(event);
            // Each pass pumps events for 10 ms, so the wait ends after MIC_UsbCancelPumps passes
            // even when libusb never gives the transfer back.
            for (int i = 0; i < MIC_UsbCancelPumps && !event_done; ++i) {
                timeval wait{0, 10000};
                usb->api->handle_events_timeout_completed(usb->context, &wait, nullptr);
            }
        }
        if (event_submitted && !event_done) {
            log_writef(LEVEL_Warning, log_camera, "The event read of %s did not end", description);
        } else {
            usb->api->free_transfer(event);
        }
        // Cleared either way, so a later StartEventRead allocates a fresh transfer.
        event = nullptr;
        event_submitted = event_done = false;
    }

    mic_usb_t* usb;
    mic_usb_camera_t camera;
    libusb_device_handle* handle = nullptr;
    bool gone = false;
    // Sized to hold the largest packet read_bulk reads into it, since packet sizes above it are
    // capped to it.
    unsigned char spill[1024]; // a packet read for a request smaller than a packet
    unsigned long spill_length = 0, spill_at = 0;
    libusb_transfer* ahead = nullptr;    // a command written ahead (SendAhead), until done
    std::atomic<bool> ahead_done{false}; // set by libusb's callback, on any thread
    unsigned char ahead_buffer[MTP_ContainerHeader + 5 * 4];
    libusb_transfer* event = nullptr; // the read of the interrupt endpoint under way
    bool event_submitted = false;
    std::atomic<bool> event_done{false}; // set by libusb's callback, on any thread
    unsigned char event_buffer[64];
    char description[64];
};

} // namespace

// The table fills mic_usb_api_t in the order its members are declared, so the two must stay in
// step. Its static lifetime keeps the pointer that mic_usb_create stores valid.
const mic_usb_api_t& mic_usb_libusb_api() {
    static const mic_usb_api_t api = {
        libusb_init,
        libusb_exit,
        libusb_get_device_list,
        libusb_free_device_list,
        libusb_get_device_descriptor,
        libusb_get_active_config_descriptor,
        libusb_free_config_descriptor,
        libusb_get_bus_number,
        libusb_get_port_numbers,
        libusb_ref_device,
        libusb_unref_device,
        libusb_open,
        libusb_close,
        libusb_set_auto_detach_kernel_driver,
        libusb_claim_interface,
        libusb_release_interface,
        libusb_get_string_descriptor_ascii,
        libusb_bulk_transfer,
        libusb_interrupt_transfer,
        libusb_clear_halt,
        libusb_has_capability,
        libusb_hotplug_register_callback,
        libusb_hotplug_deregister_callback,
        libusb_handle_events_timeout_completed,
        libusb_alloc_transfer,
        libusb_free_transfer,
        libusb_submit_transfer,
        libusb_cancel_transfer,
        libusb_control_transfer,
    };
    return api;
}

mic_usb_t* mic_usb_create(const mic_usb_api_t& api) {
    // Owned by the caller until mic_usb_destroy.
    mic_usb_t* usb = new mic_usb_t();
    usb->api = &api;
    int result = api.init(&usb->context);
    // Without a libusb context there is no browser: the caller gets nullptr, which the other
    // functions accept and treat as no cameras.
    if (result != 0) {
        log_writef(LEVEL_Warning, log_camera,
                   "USB not available (%s): real PTP cameras are not offered",
                   libusb_error_name(result));
        delete usb;
        return nullptr;
    }
    // Without hotplug support, or when registration fails, mic_usb_update falls back to a periodic
    // scan.
    if (api.has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        result = api.hotplug_register_callback(
            usb->context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, on_hotplug, usb, &usb->hotplug_handle);
        usb->hotplug = result == 0;
    }
    log_writef(LEVEL_Info, log_camera, "USB camera browser started (%s)",
               usb->hotplug ? "hotplug" : "periodic scan");
    std::vector<mic_usb_camera_t> found;
    // The first scan fills `attached`, which is the baseline later arrivals are measured against,
    // so cameras present at start are not reported as arrivals.
    scan(*usb, found, nullptr);
    usb->arrived = false;
    return usb;
}

void mic_usb_destroy(mic_usb_t* usb) {
    if (usb == nullptr)
        return;
    // The callback is removed before the context it belongs to is ended.
    if (usb->hotplug)
        usb->api->hotplug_deregister_callback(usb->context, usb->hotplug_handle);
    usb->api->exit(usb->context);
    delete usb;
}

// Called periodically: returns true when a rescan found a location not present before. Departures
// are not reported here; they show through IsAttached and mic_usb_is_attached.
bool mic_usb_update(mic_usb_t* usb) {
    if (usb == nullptr)
        return false;
    timeval zero{0, 0};
    // A zero wait only runs what is ready, including hotplug callbacks and transfer completions.
    usb->api->handle_events_timeout_completed(usb->context, &zero, nullptr);
    if (usb->changed ||
        (!usb->hotplug && timer_now() - usb->last_scan >= MIC_UsbScanMilliseconds * 1000)) {
        // Cleared before scanning, so a notice that arrives during the scan brings another scan on
        // the next update.
        usb->changed = false;
        std::vector<std::string> previous = usb->attached;
        std::vector<mic_usb_camera_t> found;
        scan(*usb, found, nullptr);
        for (const std::string& location : usb->attached)
            if (std::find(previous.begin(), previous.end(), location) == previous.end())
                usb->arrived = true;
    }
    // Read and cleared together, so each arrival is reported once.
    bool arrived = usb->arrived;
    usb->arrived = false;
    return arrived;
}

// Each call scans the bus again, which also refreshes `attached` and restarts the periodic-scan
// timer.
std::vector<mic_usb_camera_t> mic_usb_cameras(mic_usb_t* usb) {
    std::vector<mic_usb_camera_t> found;
    if (usb != nullptr)
        scan(*usb, found, nullptr);
    return found;
}

// Reads the last scan's list, without scanning.
bool mic_usb_is_attached(const mic_usb_t* usb, const std::string& location) {
    return usb != nullptr &&
           std::find(usb->attached.begin(), usb->attached.end(), location) != usb->attached.end();
}

// The transport is returned unopened and holds the browser pointer; the caller owns it
// (mic_link_initialise takes it over).
MICTransport* mic_usb_transport_create(mic_usb_t* usb, const mic_usb_camera_t& camera) {
    return new MICUsbTransport(usb, camera);
}

} // namespace velk
