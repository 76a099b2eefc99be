// The pass-through driver's USB side through its libusb seam: a fake bus answers the
// libusb calls, so the browser, the open errors (no device, access denied, an interface
// another program holds) and the pipe are exercised without hardware. One fake device is
// backed by a simulated PTP camera, so a "real" camera is driven through the libusb
// transport end to end. Nothing here assumes a USB device exists.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera_fixture.h"
#include "file_helpers.h"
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
};

struct FakeBus {
    int init_result = 0;
    bool hotplug = false;
    std::vector<FakeDevice> devices;
    std::vector<libusb_transfer*> submitted; // event reads under way
    std::vector<libusb_transfer*> finished;  // writes done, reported at the next pump
    int writes_ahead = 0;
    int overflows = 0;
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
int fake_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                  int length, int* transferred, unsigned int timeout) {
    FakeDevice& device = fake(handle);
    *transferred = 0;
    if (!device.present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (device.camera == nullptr)
        return LIBUSB_ERROR_TIMEOUT;
    mtp_pipe_t pipe = mtp_simcamera_pipe(device.camera);
    long got = 0;
    if (endpoint == 0x81) {
        // As the host controller: the device sends whole 512-byte packets, and one that
        // does not fit the request overflows it (its bytes are lost).
        std::vector<unsigned char> packets((size_t(length) + 511) / 512 * 512);
        got = pipe.read_bulk(packets.data(), unsigned(packets.size()), timeout, pipe.user_data);
        if (got > length) {
            ++bus.overflows;
            return LIBUSB_ERROR_OVERFLOW;
        }
        if (got > 0)
            memcpy(data, packets.data(), size_t(got));
    } else {
        got = endpoint == 0x02
                  ? pipe.write_bulk(data, unsigned(length), timeout, pipe.user_data)
                  : pipe.read_interrupt(data, unsigned(length), timeout, pipe.user_data);
    }
    if (got == MTP_PIPE_Timeout)
        return LIBUSB_ERROR_TIMEOUT;
    if (got < 0)
        return LIBUSB_ERROR_NO_DEVICE;
    *transferred = int(got);
    return 0;
}
int fake_clear_halt(libusb_device_handle*, unsigned char) { return 0; }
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
    // A fake device answering as the built-in profile's camera, with photos from `images`.
    mtp_simcamera_t* SimulatedCamera() {
        std::string images = root + "/images";
        std::filesystem::create_directories(images);
        write_text(images + "/a.jpg", std::string(70000, 'p'));
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        EXPECT_TRUE(mtp_profile_load(profile, view(FENNICK_PTP_PROFILES_DIR "/generic")));
        mtp_simcamera_t* camera = mtp_simcamera_create(profile, view(images));
        mtp_profile_release(profile);
        return camera;
    }

    MICDriver* mic = nullptr;
};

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

// A driver that drives Canon cameras natively, as the EOS driver does.
class NativeCanonDriver final : public CameraDriver {
  public:
    explicit NativeCanonDriver(CameraProcessor* processor) : CameraDriver(processor, "EOS") {}
    bool Initialise() override { return true; }
    void Release() override {}
    void Update() override {}
    void DetectCameras() override {}
    bool HasNativeSupport(const string_t& make, const string_t&) override {
        return string_equal(make, string_make("CANON"));
    }
};

TEST_F(MicUsb, ACameraAnotherDriverDrivesNativelyIsLeftToIt) {
    FakeDevice canon;
    canon.vendor = 0x04a9;
    canon.port = 3;
    bus.devices = {canon, FakeDevice{}};
    processor->AddDriver(new NativeCanonDriver(processor));
    Start();
    ASSERT_TRUE(Request(REQUEST_DetectCameras).success);
    ASSERT_EQ(processor->GetDevices().size(), 1u);
    EXPECT_NE(std::string(processor->GetDevices()[0]->camera.name.text).find("04b0:"),
              std::string::npos);
    EXPECT_TRUE(log.Contains("Ignoring MIC device 0 as it has native driver support"));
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

TEST_F(MicUsb, APhotoLargerThanTheFramingsChunkIsReadInWholePackets) {
    // Past the framing's first chunk its reads no longer end on a packet boundary; the
    // transport must not let the device overflow them.
    bus.devices = {FakeDevice{}};
    std::string images = root + "/images";
    std::filesystem::create_directories(images);
    std::string big(size_t(MTP_FramingChunk) + 5001, 'x');
    for (size_t i = 0; i < big.size(); i += 4099)
        big[i] = char(i >> 12);
    write_text(images + "/big.jpg", big);
    mtp_profile_t profile;
    mtp_profile_initialise(profile);
    ASSERT_TRUE(mtp_profile_load(profile, view(FENNICK_PTP_PROFILES_DIR "/generic")));
    bus.devices[0].camera = mtp_simcamera_create(profile, view(images));
    mtp_profile_release(profile);
    Start();
    DetectAndConnectAll();
    ASSERT_TRUE(CameraRequest(REQUEST_TakePhoto, Id(0)).success);
    EXPECT_EQ(bus.overflows, 0);
    ASSERT_EQ(Files(downloads).size(), 1u);
    EXPECT_TRUE(Read(downloads + "/" + Files(downloads)[0]) == big);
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
