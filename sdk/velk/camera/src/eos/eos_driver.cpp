// The EOS driver: starts the EOS camera interface, lists its cameras and recognises each
// model; a camera plugged in later makes the service run a detection pass.
#include "velk/camera/src/eos/eos_driver.h"

#include <cctype>
#include <string>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/message/message_queue.h"

namespace velk {

std::vector<std::string> EosDriver::Simulated;

CameraDriver* eos_driver_create(CameraProcessor* processor) {
    eds_options_t options;
    options.usb = true;
    options.simulated = EosDriver::Simulated;
    return new EosDriver(processor, options);
}

EosDriver::EosDriver(CameraProcessor* owner, const eds_options_t& driverOptions)
    : CameraDriver(owner, "Canon"), MessageProcessor("velk::EosDriver", false),
      options(driverOptions) {}

EosDriver::~EosDriver() {
    if (GetQueue() != nullptr)
        GetQueue()->Unregister(this);
}

bool EosDriver::Initialise() {
    eds_configure(options);
    initialised = EosSdk::InitializeSDK();
    if (initialised) {
        EosSdk::SetCameraAddedHandler(&EosDriver::CameraAddedHandler, this);
        // One USB camera, one driver: the Canon bodies the interface drives are its own.
        MICDriver::ClaimedElsewhere = eds_claims_usb_camera;
    }
    // The service joins its queue only after its drivers initialised; the driver then joins
    // the same queue at its first update.
    if (GetQueue() == nullptr && GetProcessor()->GetQueue() != nullptr)
        GetProcessor()->GetQueue()->Register(this);
    return initialised;
}

void EosDriver::Release() {
    if (GetQueue() != nullptr)
        GetQueue()->Unregister(this);
    if (initialised) {
        if (MICDriver::ClaimedElsewhere == eds_claims_usb_camera)
            MICDriver::ClaimedElsewhere = nullptr;
        EosSdk::SetCameraAddedHandler(nullptr, nullptr, true);
        EosSdk::TerminateSDK();
    }
    initialised = false;
}

void EosDriver::Update() {
    if (GetQueue() == nullptr && GetProcessor()->GetQueue() != nullptr)
        GetProcessor()->GetQueue()->Register(this);
    // The interface delivers its callbacks only from inside the pump, on this thread.
    if (initialised)
        EosSdk::PumpEvents();
}

void EosDriver::DetectCameras() {
    if (!initialised)
        return;
    EdsCameraListRef list = nullptr;
    if (!EosSdk::GetCameraList(&list))
        return;
    EdsUInt32 count = 0;
    EosSdk::GetChildCount(list, &count);
    log_writef(LEVEL_Info, log_camera, "Canon EOS camera list size: %d", int(count));
    for (EdsUInt32 i = 0; i < count; ++i) {
        EdsCameraRef camera = nullptr;
        if (!EosSdk::GetChildAtIndex(list, EdsInt32(i), &camera))
            continue;
        EdsDeviceInfo info = {};
        if (!EosSdk::GetDeviceInfo(camera, &info)) {
            EosSdk::Release(camera);
            continue;
        }
        info.portName[EDS_MAX_NAME - 1] = 0;
        info.description[EDS_MAX_NAME - 1] = 0;
        const EosSdk::Model model = EosSdk::GetModel(info.description);
        const int n = int(i);
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: PortName = %s", n, info.portName);
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: Description = %s", n,
                   info.description);
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: SubType = %d", n,
                   int(info.subType));
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: Reserved = 0x%x", n,
                   unsigned(info.reserved));
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: Model = %s", n,
                   EosSdk::GetCStr(model));
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: Type1 = %s", n,
                   EosSdk::IsType1(model) ? "true" : "false");
        log_writef(LEVEL_Info, log_camera, "Canon EOS camera %d: SupportsAutoFocus = %s", n,
                   EosSdk::SupportsAutoFocus(model) ? "true" : "false");
        GetProcessor()->AddDevice(new EosDevice(this, camera));
        // The device holds a count of its own.
        EosSdk::Release(camera);
    }
    EosSdk::Release(list);
}

bool EosDriver::HasNativeSupport(const string_t& make, const string_t& model) {
    std::string upper(make.text, make.length);
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    if (upper.find("CANON") == std::string::npos)
        return false;
    const std::string description(model.text, model.length);
    return EosSdk::GetModel(description.c_str()) != EosSdk::Model_Unknown;
}

void EosDriver::Receive(const Message& message) {
    // Only the driver's own note that a camera was plugged in, never a broadcast to all.
    const MessageHeader& header = message.GetHeader();
    if (header.dstId != GetLocationId() || header.srcId != GetLocationId())
        return;
    GetProcessor()->BroadcastInformation(string_make("New camera detected..."));
    GetProcessor()->SetDetectPending();
}

EdsError EosDriver::CameraAddedHandler(EdsVoid* context) {
    log_writef(LEVEL_Info, log_camera, "Canon EOS camera added");
    EosDriver* driver = static_cast<EosDriver*>(context);
    MessageEncoder* encoder = driver != nullptr ? driver->GetEncoder() : nullptr;
    if (encoder == nullptr || !encoder->Begin())
        return EDS_ERR_OK;
    Message message = encoder->End();
    driver->SendEvent(message, driver->GetLocationId());
    return EDS_ERR_OK;
}

} // namespace velk
