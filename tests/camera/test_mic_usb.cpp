// The pass-through driver's USB side through its libusb seam: a fake bus answers the
// libusb calls, so the browser, the open errors (no device, access denied, an interface
// another program holds) and the pipe are exercised without hardware. One fake device is
// backed by a simulated PTP camera, so a "real" camera is driven through the libusb
// transport end to end. Nothing here assumes a USB device exists.
//
// The bus keeps the rules of the Linux kernel and of real cameras: usbfs refuses a
// transfer past its memory budget, a transfer ends at a short packet or when its buffer
// is full (a camera that leaves out the zero-length packet runs containers together), a
// halted endpoint fails every transfer until its halt is cleared, a silent camera lets
// transfers time out, and the still-image class requests go to the control endpoint.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "camera_fixture.h"
#include "file_helpers.h"
#include "velk/camera/src/eos/eds.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mic/mic_usb.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"

using namespace velk;
using namespace velk::test_support;

namespace {

struct FakeDevice {
    uint16_t vendor = 0x04b0, product = 0x0428;
    uint8_t port = 4;
    bool still_image = true;
    bool present = true;
    int open_result = 0;
    int claim_result = 0;
    mtp_simcamera_t* camera = nullptr;            // answers the transfers when set
    std::vector<std::vector<uint8_t>> raw_events; // interrupt transfers sent before the camera's
    std::deque<std::vector<uint8_t>> stale;       // bulk-in packets left from an earlier session
    bool omit_zlp = false;       // no zero-length packet after a container filling its last one
    bool silent = false;         // answers nothing: bulk and control transfers time out
    bool class_requests = true;  // the class requests are answered (else the control pipe stalls)
    bool halt_on_cancel = false; // Cancel Request halts both bulk endpoints
    int64_t halt_in_after_bytes = -1;    // bulk-in halts after this many bytes (once)
    std::deque<uint16_t> status_answers; // Get Device Status codes given before the real one
    bool halted_in = false, halted_out = false;
    uint64_t bytes_in = 0;
    std::vector<std::string> requests; // class requests and clear-halts, in order
};

struct FakeBus {
    int init_result = 0;
    bool hotplug = false;
    std::vector<FakeDevice> devices;
    std::vector<libusb_transfer*> submitted; // event reads under way
    std::vector<libusb_transfer*> finished;  // writes done, reported at the next pump
    int writes_ahead = 0;
    int overflows = 0;
    int refused = 0;                // transfers usbfs refused for its memory budget
    unsigned long usbfs_others = 0; // usbfs memory other programs hold
    int others_end_after = -1;      // refusals after which the others' transfers end (-1 never)
    int opens = 0, claims = 0, releases = 0, closes = 0, lists = 0;
    int allocated = 0, freed = 0;
} bus;

size_t index_of(const void* p) { return reinterpret_cast<uintptr_t>(p) - 1; }
libusb_device* device_at(size_t i) { return reinterpret_cast<libusb_device*>(i + 1); }
FakeDevice& fake(const void* p) { return bus.devices[index_of(p)]; }

int fake_init(libusb_context** context) {
    *context = nullptr;
    return bus.init_result;
}
void fake_exit(libusb_context*) {}
ssize_t fake_get_device_list(libusb_context*, libusb_device*** list) {
    ++bus.lists;
    std::vector<libusb_device*> present;
    for (size_t i = 0; i < bus.devices.size(); ++i)
        if (bus.devices[i].present)
            present.push_back(device_at(i));
    *list = new libusb_device*[present.size() + 1];
    for (size_t i = 0; i < present.size(); ++i)
        (*list)[i] = present[i];
    (*list)[present.size()] = nullptr;
    return ssize_t(present.size());
}
void fake_free_device_list(libusb_device** list, int) { delete[] list; }
int fake_get_device_descriptor(libusb_device* device, libusb_device_descriptor* out) {
    *out = libusb_device_descriptor{};
    out->idVendor = fake(device).vendor;
    out->idProduct = fake(device).product;
    return 0;
}
struct FakeConfig {
    libusb_config_descriptor config{};
    libusb_interface interface {};
    libusb_interface_descriptor alt{};
    libusb_endpoint_descriptor endpoints[3]{};
};
int fake_get_active_config_descriptor(libusb_device* device, libusb_config_descriptor** out) {
    FakeConfig* c = new FakeConfig();
    const bool camera = fake(device).still_image;
    c->alt.bInterfaceClass = camera ? 6 : 8;
    c->alt.bInterfaceSubClass = camera ? 1 : 6;
    c->alt.bInterfaceProtocol = camera ? 1 : 0x50;
    c->alt.bNumEndpoints = 3;
    c->endpoints[0] = {7, 5, 0x81, LIBUSB_TRANSFER_TYPE_BULK, 512, 0, 0, 0, nullptr, 0};
    c->endpoints[1] = {7, 5, 0x02, LIBUSB_TRANSFER_TYPE_BULK, 512, 0, 0, 0, nullptr, 0};
    c->endpoints[2] = {7, 5, 0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 64, 0, 0, 0, nullptr, 0};
    c->alt.endpoint = c->endpoints;
    c->interface.altsetting = &c->alt;
    c->interface.num_altsetting = 1;
    c->config.bNumInterfaces = 1;
    c->config.interface = &c->interface;
    *out = &c->config; // the first member: the record itself
    return 0;
}
void fake_free_config_descriptor(libusb_config_descriptor* config) {
    delete reinterpret_cast<FakeConfig*>(config);
}
uint8_t fake_get_bus_number(libusb_device*) { return 1; }
int fake_get_port_numbers(libusb_device* device, uint8_t* ports, int) {
    ports[0] = fake(device).port;
    return 1;
}
libusb_device* fake_ref_device(libusb_device* device) { return device; }
void fake_unref_device(libusb_device*) {}
int fake_open(libusb_device* device, libusb_device_handle** handle) {
    ++bus.opens;
    if (fake(device).open_result == 0)
        *handle = reinterpret_cast<libusb_device_handle*>(device);
    return fake(device).open_result;
}
void fake_close(libusb_device_handle*) { ++bus.closes; }
int fake_auto_detach(libusb_device_handle*, int) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int fake_claim(libusb_device_handle* handle, int) {
    ++bus.claims;
    return fake(handle).claim_result;
}
int fake_release(libusb_device_handle*, int) {
    ++bus.releases;
    return 0;
}
int fake_string(libusb_device_handle*, uint8_t, unsigned char*, int) { return LIBUSB_ERROR_IO; }
// usbfs (Linux): every transfer under way is charged, its buffer and the kernel's records
// for it, against usbfs_memory_mb (16 MiB by default) for all programs together.
constexpr unsigned long UsbfsBudget = 16ul << 20;
constexpr unsigned long UsbfsOverhead = 512; // the kernel's records for one transfer, about
bool usbfs_charge(int length) {
    unsigned long in_use = bus.usbfs_others;
    for (libusb_transfer* transfer : bus.submitted)
        in_use += unsigned(transfer->length) + UsbfsOverhead;
    if (in_use + unsigned(length) + UsbfsOverhead > UsbfsBudget) {
        if (++bus.refused == bus.others_end_after)
            bus.usbfs_others = 0;
        return false;
    }
    return true;
}
// The next packet the camera sends on bulk-in: a stale one first, then the simulated
// camera's containers cut into 512-byte packets, the last short or followed by a
// zero-length packet (unless the camera leaves those out). False when it has none.
bool next_packet(FakeDevice& device, std::vector<unsigned char>& packet) {
    if (!device.stale.empty()) {
        packet = device.stale.front();
        device.stale.pop_front();
        return true;
    }
    if (device.camera == nullptr)
        return false;
    mtp_pipe_t pipe = mtp_simcamera_pipe(device.camera);
    for (;;) {
        packet.resize(512);
        long got = pipe.read_bulk(packet.data(), 512, 0, pipe.user_data);
        if (got < 0)
            return false;
        packet.resize(size_t(got));
        if (got > 0 || !device.omit_zlp)
            return true;
    }
}
int fake_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                  int length, int* transferred, unsigned int timeout) {
    FakeDevice& device = fake(handle);
    *transferred = 0;
    if (!device.present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (!usbfs_charge(length))
        return LIBUSB_ERROR_NO_MEM;
    if ((endpoint == 0x81 && device.halted_in) || (endpoint == 0x02 && device.halted_out))
        return LIBUSB_ERROR_PIPE;
    if (device.silent)
        return LIBUSB_ERROR_TIMEOUT;
    if (device.camera != nullptr && mtp_simcamera_is_gone(device.camera))
        return LIBUSB_ERROR_NO_DEVICE;
    if (endpoint == 0x81) {
        // As the host controller: the transfer takes whole packets until one is short or
        // the buffer is full; a packet that does not fit overflows it (its bytes are lost).
        std::vector<unsigned char> packet;
        while (*transferred < length) {
            if (device.halt_in_after_bytes >= 0 &&
                device.bytes_in >= uint64_t(device.halt_in_after_bytes)) {
                device.halt_in_after_bytes = -1;
                device.halted_in = true;
                return LIBUSB_ERROR_PIPE;
            }
            if (!next_packet(device, packet))
                return device.camera != nullptr && mtp_simcamera_is_gone(device.camera)
                           ? LIBUSB_ERROR_NO_DEVICE
                           : LIBUSB_ERROR_TIMEOUT;
            if (int(packet.size()) > length - *transferred) {
                ++bus.overflows;
                return LIBUSB_ERROR_OVERFLOW;
            }
            memcpy(data + *transferred, packet.data(), packet.size());
            *transferred += int(packet.size());
            device.bytes_in += packet.size();
            if (packet.size() < 512)
                break;
        }
        return 0;
    }
    if (device.camera == nullptr)
        return LIBUSB_ERROR_TIMEOUT;
    mtp_pipe_t pipe = mtp_simcamera_pipe(device.camera);
    long got = endpoint == 0x02
                   ? pipe.write_bulk(data, unsigned(length), timeout, pipe.user_data)
                   : pipe.read_interrupt(data, unsigned(length), timeout, pipe.user_data);
    if (got == MTP_PIPE_Timeout)
        return LIBUSB_ERROR_TIMEOUT;
    if (got < 0)
        return LIBUSB_ERROR_NO_DEVICE;
    *transferred = int(got);
    return 0;
}
int fake_clear_halt(libusb_device_handle* handle, unsigned char endpoint) {
    FakeDevice& device = fake(handle);
    device.requests.push_back("clear halt " + std::to_string(endpoint));
    if (!device.present)
        return LIBUSB_ERROR_NO_DEVICE;
    (endpoint == 0x81 ? device.halted_in : device.halted_out) = false;
    return 0;
}
int fake_has_capability(uint32_t) { return bus.hotplug ? 1 : 0; }
int fake_hotplug_register(libusb_context*, int, int, int, int, int, libusb_hotplug_callback_fn,
                          void*, libusb_hotplug_callback_handle* handle) {
    *handle = 1;
    return 0;
}
void fake_hotplug_deregister(libusb_context*, libusb_hotplug_callback_handle) {}
// Ends the event reads that have something to report: an event of the simulated camera,
// a device gone, a cancel.
int fake_handle_events(libusb_context*, struct timeval*, int*) {
    std::vector<libusb_transfer*> finished;
    finished.swap(bus.finished);
    for (libusb_transfer* transfer : finished)
        transfer->callback(transfer);
    std::vector<libusb_transfer*> pending;
    pending.swap(bus.submitted);
    for (libusb_transfer* transfer : pending) {
        FakeDevice& device = fake(transfer->dev_handle);
        long got = MTP_PIPE_Timeout;
        if (transfer->status == LIBUSB_TRANSFER_CANCELLED)
            got = MTP_PIPE_Error;
        else if (!device.present)
            transfer->status = LIBUSB_TRANSFER_NO_DEVICE;
        else if (!device.raw_events.empty()) {
            std::vector<uint8_t> event = device.raw_events.front();
            device.raw_events.erase(device.raw_events.begin());
            got = long(std::min(event.size(), size_t(transfer->length)));
            memcpy(transfer->buffer, event.data(), size_t(got));
            transfer->status = LIBUSB_TRANSFER_COMPLETED;
            transfer->actual_length = int(got);
        } else if (device.camera != nullptr) {
            mtp_pipe_t pipe = mtp_simcamera_pipe(device.camera);
            got = pipe.read_interrupt(transfer->buffer, unsigned(transfer->length), 0,
                                      pipe.user_data);
            if (got >= 0) {
                transfer->status = LIBUSB_TRANSFER_COMPLETED;
                transfer->actual_length = int(got);
            }
        }
        if (got == MTP_PIPE_Timeout && transfer->status != LIBUSB_TRANSFER_NO_DEVICE)
            bus.submitted.push_back(transfer); // still waiting
        else
            transfer->callback(transfer);
    }
    return 0;
}
libusb_transfer* fake_alloc_transfer(int) {
    ++bus.allocated;
    return static_cast<libusb_transfer*>(calloc(1, sizeof(libusb_transfer)));
}
void fake_free_transfer(libusb_transfer* transfer) {
    ++bus.freed;
    free(transfer);
}
int fake_submit_transfer(libusb_transfer* transfer) {
    transfer->status = LIBUSB_TRANSFER_ERROR; // not yet ended
    if (transfer->endpoint == 0x02) {
        // A write: the camera takes it at once; it is reported done at the next pump.
        ++bus.writes_ahead;
        int done = 0;
        int result = fake_transfer(transfer->dev_handle, transfer->endpoint, transfer->buffer,
                                   transfer->length, &done, 0);
        transfer->status = result == 0 ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_NO_DEVICE;
        transfer->actual_length = done;
        bus.finished.push_back(transfer);
        return 0;
    }
    bus.submitted.push_back(transfer);
    return 0;
}
int fake_cancel_transfer(libusb_transfer* transfer) {
    transfer->status = LIBUSB_TRANSFER_CANCELLED;
    return 0;
}
// The still-image class requests on the control endpoint, as a camera answers them.
int fake_control(libusb_device_handle* handle, uint8_t type, uint8_t request, uint16_t value,
                 uint16_t index, unsigned char* data, uint16_t length, unsigned int) {
    FakeDevice& device = fake(handle);
    if (!device.present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (device.silent)
        return LIBUSB_ERROR_TIMEOUT;
    // A request a camera does not know, or malformed, stalls the control endpoint.
    if (!device.class_requests || device.camera == nullptr || value != 0 || index != 0)
        return LIBUSB_ERROR_PIPE;
    mtp_pipe_t pipe = mtp_simcamera_pipe(device.camera);
    auto u32 = [](const unsigned char* p) {
        return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    };
    if (type == 0x21 && request == 0x64 && length == 6 && data[0] == 0x01 && data[1] == 0x40) {
        device.requests.push_back("cancel " + std::to_string(u32(data + 2)));
        if (device.halt_on_cancel)
            device.halted_in = device.halted_out = true;
        return pipe.cancel(u32(data + 2), 0, pipe.user_data) < 0 ? LIBUSB_ERROR_IO : 6;
    }
    if (type == 0x21 && request == 0x66 && length == 0) {
        device.requests.push_back("reset");
        device.stale.clear();
        device.halted_in = device.halted_out = false;
        return pipe.reset(0, pipe.user_data) < 0 ? LIBUSB_ERROR_IO : 0;
    }
    if (type == 0xA1 && request == 0x67 && length >= 4) {
        device.requests.push_back("status");
        uint16_t code = 0x2001;
        std::vector<uint8_t> halted;
        if (!device.status_answers.empty()) {
            code = device.status_answers.front();
            device.status_answers.pop_front();
        } else if (device.halted_in || device.halted_out) {
            code = 0x201F; // Transaction_Cancelled, with the endpoints it halted
            if (device.halted_in)
                halted.push_back(0x81);
            if (device.halted_out)
                halted.push_back(0x02);
        }
        uint16_t size = uint16_t(4 + 4 * halted.size());
        if (size > length)
            return LIBUSB_ERROR_OVERFLOW;
        memset(data, 0, size);
        data[0] = uint8_t(size);
        data[1] = uint8_t(size >> 8);
        data[2] = uint8_t(code);
        data[3] = uint8_t(code >> 8);
        for (size_t i = 0; i < halted.size(); ++i)
            data[4 + 4 * i] = halted[i];
        return size;
    }
    return LIBUSB_ERROR_PIPE;
}

const mic_usb_api_t fake_api = {
    fake_init,
    fake_exit,
    fake_get_device_list,
    fake_free_device_list,
    fake_get_device_descriptor,
    fake_get_active_config_descriptor,
    fake_free_config_descriptor,
    fake_get_bus_number,
    fake_get_port_numbers,
    fake_ref_device,
    fake_unref_device,
    fake_open,
    fake_close,
    fake_auto_detach,
    fake_claim,
    fake_release,
    fake_string,
    fake_transfer,
    fake_transfer,
    fake_clear_halt,
    fake_has_capability,
    fake_hotplug_register,
    fake_hotplug_deregister,
    fake_handle_events,
    fake_alloc_transfer,
    fake_free_transfer,
    fake_submit_transfer,
    fake_cancel_transfer,
    fake_control,
};

class MicUsb : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        // Updated by hand: every answer comes before the request returns.
        MICDevice::AnswerWaitMicroseconds = 10000000;
        driver->attached.clear();
        bus = FakeBus{};
        ASSERT_TRUE(SetOptions("[N]_[S]").success);
    }
    void TearDown() override {
        MICDevice::AnswerWaitMicroseconds = 0;
        // The EOS camera interface of a test that stopped part way.
        EdsTerminateSDK();
        eds_configure(eds_options_t{});
        CameraTest::TearDown();
        // Every event read was given back and freed.
        EXPECT_TRUE(bus.submitted.empty());
        EXPECT_TRUE(bus.finished.empty());
        EXPECT_EQ(bus.allocated, bus.freed);
        for (FakeDevice& device : bus.devices)
            mtp_simcamera_destroy(device.camera);
        bus = FakeBus{};
    }
    // Adds the driver on the fake bus as it stands.
    void Start() {
        mic_driver_options_t options;
        options.usb_api = &fake_api;
        mic = new MICDriver(processor, options);
        processor->AddDriver(mic);
        ASSERT_TRUE(mic->Initialise());
    }
    // A fake device answering as the built-in profile's camera, whose photos are `photo`.
    mtp_simcamera_t* SimulatedCamera(const std::string& photo = std::string(70000, 'p')) {
        std::string images = root + "/images";
        std::filesystem::create_directories(images);
        write_text(images + "/a.jpg", photo);
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        EXPECT_TRUE(mtp_profile_load(profile, view(FENNICK_PTP_PROFILES_DIR "/generic")));
        mtp_simcamera_t* camera = mtp_simcamera_create(profile, view(images));
        mtp_profile_release(profile);
        return camera;
    }
    // A fake device answering as a Canon EOS body (the built-in 5D Mark III profile).
    FakeDevice EosBody(uint8_t port) {
        FakeDevice eos;
        eos.vendor = 0x04a9;
        eos.product = 0x3250;
        eos.port = port;
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        EXPECT_TRUE(mtp_profile_load(
            profile, view(FENNICK_PTP_PROFILES_DIR "/../eos-profiles/eos-5d-mark-iii")));
        eos.camera = mtp_simcamera_create(profile, view(FENNICK_PTP_PROFILES_DIR "/../testcamera"));
        mtp_profile_release(profile);
        return eos;
    }
    // Starts the EOS camera interface on the fake bus.
    void StartEos() {
        eds_options_t options;
        options.usb_api = &fake_api;
        eds_configure(options);
        ASSERT_EQ(EdsInitializeSDK(), EDS_ERR_OK);
    }
    // The first camera the EOS camera interface lists now (one count), or null.
    EdsCameraRef FirstEosCamera() {
        EdsCameraListRef list = nullptr;
        EdsCameraRef camera = nullptr;
        if (EdsGetCameraList(&list) == EDS_ERR_OK && EdsGetChildAtIndex(list, 0, &camera) != 0)
            camera = nullptr;
        EdsRelease(list);
        return camera;
    }
    // The one photo saved, as bytes.
    std::string Saved() {
        std::vector<std::string> files = Files(downloads);
        return files.size() == 1 ? Read(downloads + "/" + files[0]) : std::string();
    }
    void ClearDownloads() {
        for (const std::string& file : Files(downloads))
            std::filesystem::remove(downloads + "/" + file);
    }
    MICDevice& Device() { return *static_cast<MICDevice*>(processor->GetDevices()[0]); }
    // A transaction of the connected camera through its link: GetDeviceInfo, with data.
    mtp_response_t GetDeviceInfo() {
        mtp_buffer_t data;
        mtp_buffer_initialise(data);
        mtp_response_t response = mic_link_transaction(Device().link, MTP_COMMAND_GetDeviceInfo,
                                                       nullptr, 0, &data, nullptr);
        mtp_buffer_release(data);
        return response;
    }

    MICDriver* mic = nullptr;
};

// A photo whose bytes differ from place to place, so a byte lost or repeated shows.
std::string Pattern(size_t size) {
    std::string bytes(size, 'x');
    for (size_t i = 0; i < size; i += 4099)
        bytes[i] = char(i >> 12);
    return bytes;
}

TEST_F(MicUsb, WithoutUsbTheDriverStartsAndOffersNoCamera) {
    bus.init_result = LIBUSB_ERROR_OTHER;
    Start();
    ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
    EXPECT_TRUE(processor->GetDevices().empty());
    EXPECT_TRUE(log.Contains("USB not available"));
}

TEST_F(MicUsb, ListsOnlyStillImageInterfaces) {
    FakeDevice storage;
    storage.still_image = false;
    storage.port = 2;
    bus.devices = {storage, FakeDevice{}};
    Start();
    ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
    ASSERT_EQ(processor->GetDevices().size(), 1u);
    EXPECT_NE(std::string(processor->GetDevices()[0]->camera.name.text).find("04b0:0428"),
              std::string::npos);
    // Detected again, the same camera stays one device.
    ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
    EXPECT_EQ(processor->GetDevices().size(), 1u);
}

// A driver that drives Canon cameras natively claims them, as the EOS driver does.
static bool claims_canon(const mic_usb_camera_t& camera) { return camera.vendor == 0x04a9; }

TEST_F(MicUsb, ACameraAnotherDriverDrivesNativelyIsLeftToIt) {
    FakeDevice canon;
    canon.vendor = 0x04a9;
    canon.port = 3;
    bus.devices = {canon, FakeDevice{}};
    MICDriver::ClaimedElsewhere = claims_canon;
    Start();
    const bool detected = Request(REQUEST_DetectCameras).success;
    MICDriver::ClaimedElsewhere = nullptr;
    ASSERT_TRUE(detected);
    ASSERT_EQ(processor->GetDevices().size(), 1u);
    EXPECT_NE(std::string(processor->GetDevices()[0]->camera.name.text).find("04b0:"),
              std::string::npos);
    EXPECT_TRUE(log.Contains("Ignoring MIC device 0 as it has native driver support"));
}

// The EOS camera interface claims a Canon body whose DeviceInfo speaks the EOS extension
// (and lists it), and leaves a Canon camera without the extension, like any other camera, to
// the pass-through driver.
TEST_F(MicUsb, TheEosInterfaceClaimsOnlyCanonBodiesThatSpeakTheExtension) {
    FakeDevice eos = EosBody(3), plain, other;
    plain.vendor = 0x04a9;
    plain.port = 5;
    plain.camera = SimulatedCamera();
    other.port = 6;
    other.camera = SimulatedCamera();
    bus.devices = {eos, plain, other};
    StartEos();
    MICDriver::ClaimedElsewhere = eds_claims_usb_camera;
    Start();
    const bool detected = Request(REQUEST_DetectCameras).success;
    MICDriver::ClaimedElsewhere = nullptr;
    EdsCameraListRef list = nullptr;
    EdsUInt32 count = 0;
    EdsCameraRef camera = nullptr;
    EdsDeviceInfo info = {};
    uint32_t av = 0;
    EXPECT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    EXPECT_EQ(EdsGetChildCount(list, &count), EDS_ERR_OK);
    if (count > 0 && EdsGetChildAtIndex(list, 0, &camera) == EDS_ERR_OK) {
        EdsGetDeviceInfo(camera, &info);
        // Its session runs through the libusb pipe like the pass-through driver's.
        EXPECT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
        EXPECT_EQ(EdsGetPropertyData(camera, kEdsPropID_Av, 0, sizeof(av), &av), EDS_ERR_OK);
        EXPECT_EQ(EdsCloseSession(camera), EDS_ERR_OK);
        EdsRelease(camera);
    }
    EdsRelease(list);
    EdsTerminateSDK();
    eds_configure(eds_options_t{});
    ASSERT_TRUE(detected);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(info.portName), "USB 1-3");
    EXPECT_EQ(std::string(info.description), "Canon EOS 5D Mark III");
    EXPECT_EQ(info.reserved, 0x04a93250u);
    EXPECT_EQ(av, 0x30u);
    ASSERT_EQ(processor->GetDevices().size(), 2u);
    for (CameraDevice* device : processor->GetDevices())
        EXPECT_EQ(std::string(device->camera.name.text).find("04a9:3250"), std::string::npos);
    EXPECT_TRUE(log.Contains("Ignoring MIC device 0 as it has native driver support"));
    // Not running, the interface claims nothing.
    mic_usb_camera_t found;
    found.vendor = 0x04a9;
    found.location = "1-3";
    EXPECT_FALSE(eds_claims_usb_camera(found));
}

// A camera unplugged while its session is open leaves the list, but the caller may still
// hold it: the interface's end closes it before the USB state goes, and its last release
// later touches nothing.
TEST_F(MicUsb, TheEosInterfaceEndClosesACameraOnlyTheCallerStillHolds) {
    bus.devices = {EosBody(3)};
    StartEos();
    EdsCameraRef camera = FirstEosCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(EdsOpenSession(camera), EDS_ERR_OK);
    bus.devices[0].present = false;
    EXPECT_EQ(FirstEosCamera(), nullptr);
    EXPECT_EQ(EdsTerminateSDK(), EDS_ERR_OK);
    EXPECT_EQ(bus.releases, bus.claims);
    EXPECT_EQ(bus.closes, bus.opens);
    EXPECT_EQ(bus.allocated, bus.freed);
    const int closes = bus.closes;
    EXPECT_EQ(EdsRelease(camera), 0u);
    EXPECT_EQ(bus.closes, closes);
    EXPECT_EQ(EdsOpenSession(camera), EDS_ERR_INVALID_HANDLE);
}

// A body that drops off the bus and comes back in its socket between two scans (or whose
// pipe fails) is lost, but still attached: the next listing offers it as a new camera.
TEST_F(MicUsb, AnEosCameraLostWithoutLeavingTheBusIsListedAfresh) {
    bus.devices = {EosBody(3)};
    StartEos();
    EdsCameraRef lost = FirstEosCamera();
    ASSERT_NE(lost, nullptr);
    ASSERT_EQ(EdsOpenSession(lost), EDS_ERR_OK);
    bus.devices[0].present = false;
    EXPECT_EQ(EdsSendCommand(lost, kEdsCameraCommand_ExtendShutDownTimer, 0),
              EDS_ERR_COMM_DISCONNECTED);
    bus.devices[0].present = true;
    EdsCameraRef again = FirstEosCamera();
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, lost);
    uint32_t av = 0;
    EXPECT_EQ(EdsOpenSession(again), EDS_ERR_OK);
    EXPECT_EQ(EdsGetPropertyData(again, kEdsPropID_Av, 0, sizeof(av), &av), EDS_ERR_OK);
    EXPECT_EQ(av, 0x30u);
    EXPECT_EQ(EdsCloseSession(again), EDS_ERR_OK);
    EdsRelease(again);
    EdsCloseSession(lost);
    EdsRelease(lost);
    // Listed once: the lost camera is not offered beside it.
    EdsCameraListRef list = nullptr;
    EdsUInt32 count = 0;
    ASSERT_EQ(EdsGetCameraList(&list), EDS_ERR_OK);
    EXPECT_EQ(EdsGetChildCount(list, &count), EDS_ERR_OK);
    EXPECT_EQ(count, 1u);
    EdsRelease(list);
}

TEST_F(MicUsb, ACameraThatCannotBeOpenedGetsOneEntryWithWhatToDo) {
    struct case_t {
        const char* name;
        int open_result, claim_result;
        bool present;
        const char* advice;
    } cases[] = {
        {"access denied", LIBUSB_ERROR_ACCESS, 0, true, "udev rule"},
        {"interface held", 0, LIBUSB_ERROR_BUSY, true, "gvfs-gphoto2-volume-monitor"},
        {"unplugged before the open", LIBUSB_ERROR_NO_DEVICE, 0, true, "unplugged"},
        {"gone from the bus", 0, 0, false, "unplugged"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bus.devices = {FakeDevice{}};
        bus.devices[0].open_result = c.open_result;
        bus.devices[0].claim_result = c.claim_result;
        Start();
        ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
        ASSERT_EQ(processor->GetDevices().size(), 1u);
        bus.devices[0].present = c.present;
        log.Clear();
        EXPECT_FALSE(CameraRequest(REQUEST_Connect, Id(0)).success);
        std::string text = log.Text();
        size_t first = text.find("Cannot open MIC camera");
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find("Cannot open MIC camera", first + 1), std::string::npos);
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        // Nothing retries by itself: updates leave the camera alone.
        int opens = bus.opens;
        for (int i = 0; i < 20; ++i)
            processor->ProcessorUpdate();
        EXPECT_EQ(bus.opens, opens);
        // A handle that was opened is closed again; an interface never claimed is not
        // released.
        EXPECT_EQ(bus.closes, c.claim_result != 0 ? 1 : 0);
        EXPECT_EQ(bus.releases, 0);
    }
}

TEST_F(MicUsb, DrivesACameraThroughTheLibusbPipeUntilItIsUnplugged) {
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera();
    Start();
    DetectAndConnectAll();
    ASSERT_EQ(processor->GetDevices().size(), 1u);
    EXPECT_TRUE(processor->GetDevices()[0]->camera.connected);
    EXPECT_EQ(bus.claims, 1);
    // The events of the capture come in through the asynchronous event read.
    ASSERT_EQ(bus.submitted.size(), 1u);
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    ASSERT_EQ(Files(downloads).size(), 1u);
    EXPECT_EQ(Read(downloads + "/" + Files(downloads)[0]), std::string(70000, 'p'));
    // An all-cameras shot submits the shutter command as an asynchronous transfer; the
    // capture then only collects the answer.
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0), true).success);
    EXPECT_EQ(bus.writes_ahead, 1);
    EXPECT_EQ(Files(downloads).size(), 2u);

    // Unplugged: the transfers fail with "no device", the next scan misses it, and the
    // next update reports the camera gone; the photos saved before stay.
    bus.devices[0].present = false;
    mic->Update(); // without hotplug the bus is scanned again after a while; here at once
    processor->ProcessorUpdate();
    processor->ProcessorUpdate();
    // Reported gone, the camera is detected again, is not found, and is removed.
    EXPECT_TRUE(processor->GetDevices().empty());
    EXPECT_EQ(Files(downloads).size(), 2u);
    EXPECT_EQ(bus.releases, 1);
}

TEST_F(MicUsb, ARawSizedPhotoDownloadsByteExactWithinTheUsbfsBudget) {
    // 60 MB: far past usbfs's 16 MiB budget and the framing's chunk. No transfer may ask
    // for more than the budget, and past the first chunk the framing's reads no longer end
    // on a packet boundary, which the transport must not let the device overflow.
    const std::string raw = Pattern(60u << 20 | 5001);
    bus.usbfs_others = 12u << 20; // other cameras' and programs' transfers under way
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera(raw);
    Start();
    DetectAndConnectAll();
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(bus.refused, 0);
    EXPECT_EQ(bus.overflows, 0);
    EXPECT_TRUE(Saved() == raw);
}

TEST_F(MicUsb, ATransferRefusedForTheUsbfsBudgetWaitsForItToFree) {
    // Other programs (or other cameras' workers) hold the whole budget for a while: the
    // refused transfers moved nothing and are asked again once theirs end.
    const std::string photo = Pattern(3u << 20);
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera(photo);
    Start();
    DetectAndConnectAll();
    bus.usbfs_others = 16u << 20;
    bus.others_end_after = 5;
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_TRUE(Saved() == photo);
    EXPECT_EQ(bus.refused, 5);
    EXPECT_TRUE(log.Contains("usbfs) exhausted"));
    EXPECT_FALSE(log.Contains("Bringing the camera back in step"));
    // A budget that never frees fails the transfer within its bound, and the camera is
    // brought back in step once it does.
    ClearDownloads();
    bus.usbfs_others = 16u << 20;
    bus.others_end_after = -1;
    EXPECT_FALSE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    bus.usbfs_others = 0;
    log.Clear();
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success) << log.Text();
    EXPECT_TRUE(Saved() == photo);
}

TEST_F(MicUsb, AZeroLengthPacketLeftOutDoesNotJoinTwoContainers) {
    // A 500-byte photo is a data container of exactly one packet: without the zero-length
    // packet after it, the response runs on in the same transfer.
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera(Pattern(500));
    bus.devices[0].omit_zlp = true;
    Start();
    DetectAndConnectAll();
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(Saved(), Pattern(500));
    EXPECT_EQ(GetDeviceInfo(), MTP_RESPONSE_OK);
}

TEST_F(MicUsb, ADownloadAbortedMidwayIsRecoveredAndTheNextCaptureWorks) {
    // The camera halts bulk-in 3 MB into the photo, with the rest still queued: without
    // recovery the next transactions read photo bytes as containers.
    const std::string photo = Pattern(8u << 20);
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera(photo);
    Start();
    DetectAndConnectAll();
    bus.devices[0].halt_in_after_bytes = int64_t(bus.devices[0].bytes_in) + (3 << 20);
    CameraRequest(REQUEST_TakePhoto, Id(0));
    EXPECT_NE(Saved(), photo);
    EXPECT_TRUE(log.Contains("Bringing the camera back in step"));
    // The recovery's drain ended on a read that timed out. Between jobs that is no
    // silence: an idle camera is not declared gone for it.
    const uint64_t bound = MICDevice::SilentTimeoutMicroseconds;
    MICDevice::SilentTimeoutMicroseconds = 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    processor->ProcessorUpdate();
    MICDevice::SilentTimeoutMicroseconds = bound;
    EXPECT_FALSE(log.Contains("stopped answering"));
    ClearDownloads();
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_TRUE(Saved() == photo);
    EXPECT_TRUE(Device().camera.connected);
}

TEST_F(MicUsb, ACameraLeftInASessionByACrashedRunIsOpened) {
    // The crashed run opened a session and asked for DeviceInfo, and never read the
    // answer: the camera is in session 1 and its answer waits on bulk-in.
    struct case_t {
        const char* name;
        bool read_answer;           // the crashed run read the answer
        std::vector<uint8_t> stale; // the end of a data phase left from an earlier session
    } cases[] = {
        {"session open, its answer unread", false, {}},
        {"session open, clean pipe", true, {}},
        {"stale bytes of a data phase", true, std::vector<uint8_t>(200, 0xAB)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bus.devices = {FakeDevice{}};
        bus.devices[0].camera = SimulatedCamera();
        mtp_pipe_t pipe = mtp_simcamera_pipe(bus.devices[0].camera);
        const unsigned char open[16] = {16, 0, 0, 0, 1, 0, 0x02, 0x10, 0, 0, 0, 0, 1, 0, 0, 0};
        const unsigned char info[12] = {12, 0, 0, 0, 1, 0, 0x01, 0x10, 1, 0, 0, 0};
        pipe.write_bulk(open, sizeof(open), 0, pipe.user_data);
        pipe.write_bulk(info, sizeof(info), 0, pipe.user_data);
        if (c.read_answer) {
            std::vector<unsigned char> scratch(1 << 16);
            while (pipe.read_bulk(scratch.data(), scratch.size(), 0, pipe.user_data) >= 0) {
            }
        }
        if (!c.stale.empty())
            bus.devices[0].stale.push_back(c.stale);
        ASSERT_TRUE(mtp_simcamera_session_open(bus.devices[0].camera));
        Start();
        DetectAndConnectAll();
        EXPECT_TRUE(Device().camera.connected);
        EXPECT_EQ(GetDeviceInfo(), MTP_RESPONSE_OK);
        ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
        EXPECT_EQ(Saved(), std::string(70000, 'p'));
    }
}

TEST_F(MicUsb, RecoveryStepsFollowTheCamerasAnswers) {
    // GetDeviceInfo fails with bulk-in halted as its data phase begins, its data and
    // response still queued in the camera. The steps are the class requests and halt
    // clearings the camera sees; the transport clears a halt it meets at once.
    const std::vector<uint16_t> busy(3, 0x2019);
    const std::vector<uint16_t> never_ready(MTP_FramingStatusPolls, 0x2019);
    struct case_t {
        const char* name;
        bool class_requests;
        bool halt_on_cancel;
        std::vector<uint16_t> status_answers;
        std::vector<std::string> steps; // after "clear halt 129" and "cancel <id>"
    } cases[] = {
        {"ready at once", true, false, {}, {"status"}},
        {"busy three times", true, false, busy, {"status", "status", "status", "status"}},
        {"both bulk endpoints halted by the cancel",
         true,
         true,
         {},
         {"status", "clear halt 129", "clear halt 2", "status"}},
        {"never ready: reset, and the session opened again", true, false, never_ready,
         std::vector<std::string>(size_t(MTP_FramingStatusPolls), "status")},
        {"no class requests: the drain alone", false, false, {}, {}},
    };
    cases[3].steps.push_back("reset");
    cases[3].steps.push_back("status");
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        bus.devices = {FakeDevice{}};
        bus.devices[0].camera = SimulatedCamera();
        Start();
        DetectAndConnectAll();
        FakeDevice& device = bus.devices[0];
        device.class_requests = c.class_requests;
        device.halt_on_cancel = c.halt_on_cancel;
        device.status_answers.assign(c.status_answers.begin(), c.status_answers.end());
        device.halt_in_after_bytes = int64_t(device.bytes_in);
        device.requests.clear();
        const uint32_t id = Device().link.framing.transaction_id;
        EXPECT_NE(GetDeviceInfo(), MTP_RESPONSE_OK);
        std::vector<std::string> steps = {"clear halt 129"};
        if (c.class_requests)
            steps.push_back("cancel " + std::to_string(id));
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        EXPECT_EQ(device.requests, steps);
        // In step again: the next transactions are accepted.
        EXPECT_EQ(GetDeviceInfo(), MTP_RESPONSE_OK);
        EXPECT_EQ(GetDeviceInfo(), MTP_RESPONSE_OK);
    }
}

TEST_F(MicUsb, ACameraThatStopsAnsweringIsTakenUpAgainWhenItAnswers) {
    // Silent, the camera never gets the command: the transaction's id was not used and is
    // used again, as a strict camera expects.
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera();
    Start();
    DetectAndConnectAll();
    bus.devices[0].silent = true;
    EXPECT_NE(GetDeviceInfo(), MTP_RESPONSE_OK);
    bus.devices[0].silent = false;
    EXPECT_EQ(GetDeviceInfo(), MTP_RESPONSE_OK);
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(Saved(), std::string(70000, 'p'));
}

TEST_F(MicUsb, EventParametersAreBoundedByTheBytesReceived) {
    bus.devices = {FakeDevice{}};
    bus.devices[0].camera = SimulatedCamera();
    Start();
    DetectAndConnectAll();
    MICDevice* device = static_cast<MICDevice*>(processor->GetDevices()[0]);
    // Event containers as the interrupt endpoint delivers them: length, type 4, code,
    // transaction id, parameters.
    auto event = [](uint32_t length, uint16_t code, std::vector<uint32_t> params) {
        std::vector<uint8_t> bytes;
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes.push_back(uint8_t(v >> (8 * i)));
        };
        put(length, 4);
        put(4, 2);
        put(code, 2);
        put(0, 4);
        for (uint32_t p : params)
            put(p, 4);
        return bytes;
    };
    struct case_t {
        const char* name;
        std::vector<uint8_t> bytes;
        int handled;
    } cases[] = {
        {"three parameters claimed, one sent", event(24, 0x4006, {0x5007}), 0},
        {"length far past the bytes", event(0xFFFFFFFF, 0x4002, {7}), 0},
        {"shorter than a header", {8, 0, 0, 0, 4, 0}, 0},
        {"whole", event(16, 0x4006, {0x5007}), 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bus.devices[0].raw_events = {c.bytes};
        EXPECT_EQ(mic_link_pump_events(device->link, device->mtp, "test"), c.handled);
        EXPECT_TRUE(bus.devices[0].raw_events.empty());
        EXPECT_TRUE(device->camera.connected);
    }
}

TEST(MicUsbLibusb, TheRealBusIsBrowsedWithoutAssumingAnyDevice) {
    // libusb may be missing (a container without /dev/bus/usb): then null, logged.
    LogCapture log;
    mic_usb_t* usb = mic_usb_create(mic_usb_libusb_api());
    if (usb != nullptr) {
        for (const mic_usb_camera_t& camera : mic_usb_cameras(usb)) {
            EXPECT_NE(camera.endpoint_in, 0);
            EXPECT_NE(camera.endpoint_out, 0);
        }
        mic_usb_update(usb);
    } else {
        EXPECT_TRUE(log.Contains("USB not available"));
    }
    mic_usb_destroy(usb);
}

} // namespace
