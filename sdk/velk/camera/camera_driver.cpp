// The base classes of the driver model.
#include "velk/camera/camera_driver.h"

#include "velk/camera/camera_processor.h"

namespace velk {

CameraDriver::CameraDriver(CameraProcessor* owner, const char* driver_name) : processor(owner) {
    // The destructor drops the reference this takes and blanks the id.
    stringid_resolve(name, string_make(driver_name));
}

CameraDriver::~CameraDriver() {
    stringid_remove_reference(name);
    name = stringid_t{};
}

CameraDevice::CameraDevice(CameraDriver* owner, CameraSettings* store)
    : driver(owner), settings(store) {
    camera_record_clear(camera);
    // The make is the driver's name id, with a reference of its own added.
    if (driver != nullptr) {
        camera.make = driver->name;
        stringid_add_reference(camera.make);
    }
    if (settings != nullptr)
        settings->SetDevice(*this);
}

CameraDevice::~CameraDevice() {
    // The device owns its settings.
    delete settings;
    camera_record_release(camera);
}

bool CameraDevice::IsCapturing() const {
    // Only a pending TakePhoto or Reshoot counts; focus, live-view and other requests do not.
    return pendingTracker != nullptr &&
           (pendingTracker->kind == REQUEST_TakePhoto || pendingTracker->kind == REQUEST_Reshoot);
}

CameraProcessor* CameraDevice::GetProcessor() const {
    // Null for a device without a driver.
    return driver != nullptr ? driver->GetProcessor() : nullptr;
}

} // namespace velk
