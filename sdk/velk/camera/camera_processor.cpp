// The camera processor: drivers, devices, detection and the request handlers.
#include "velk/camera/camera_processor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "velk/core/thread.h"
#include "velk/message/location.h"

namespace velk {

// ProcessorInitialise asks a family's factory only while its flag is true. A family that is wanted
// but has a null factory is logged as unavailable and does not fail initialisation.
bool CameraProcessor::SupportPTP = true;
bool CameraProcessor::SupportCanonEOS = true;
// These stay zero until the constructor looks them up from the event and live-view channels. Being
// static, every construction overwrites them.
uint16_t CameraProcessor::BroadcastEventId = 0;
uint16_t CameraProcessor::BroadcastLiveViewId = 0;
// Null until the program sets them. A null factory is treated like a factory that returns no
// driver.
CameraProcessor::driver_factory_t CameraProcessor::CreatePTPDriver = nullptr;
CameraProcessor::driver_factory_t CameraProcessor::CreateEOSDriver = nullptr;
// 10,000,000 microseconds is the 10-second bound; WaitForTakenPhotos logs it as "10.0 s".
uint64_t CameraProcessor::ShutdownPhotoWaitMicroseconds = 10000000;

namespace {

// This is the key function of m_cameraNames. It turns a stored entry into the address of its
// serial, which the table then hashes with stringid_hash and compares with stringid_compare_key.
const void* serial_key(const void* entry) {
    return &static_cast<const camera_serial_entry_t*>(entry)->serial;
}

} // namespace

// The subscription ids are looked up here so they are set before anything broadcasts. Each buffer
// is initialised before the defaults are set into it.
CameraProcessor::CameraProcessor() : MessageProcessor(CAMERA_ProcessorLocation, true) {
    BroadcastEventId = Location::GetSubscriptionId(CAMERA_EventChannel);
    BroadcastLiveViewId = Location::GetSubscriptionId(CAMERA_LiveViewChannel);
    pathname_initialise(m_downloadPath);
    pathname_initialise(m_liveViewPath);
    stringbuffer_initialise(m_filenameExpression);
    stringbuffer_initialise(m_filenameValidation);
    stringbuffer_initialise(m_applicationName);
    stringbuffer_initialise(m_uniqueTag);
    stringbuffer_initialise(m_defaultStorage);
    // With the default expression, a photo's name is "FNK_" followed by its sequence number (the
    // [S] token), then "." and the file type, as camera_compute_filename builds it.
    stringbuffer_set(m_filenameExpression, string_make("FNK_[S]"));
    stringbuffer_set(m_applicationName, string_make("Group1"));
    stringbuffer_set(m_uniqueTag, string_make("Custom1"));
    memorybuffer_initialise(m_downloadBuffer);
    // The table is keyed by the camera serial through serial_key and maps each serial to the name
    // StoreName gave it.
    hashtable_initialise(m_cameraNames, 100, stringid_hash, serial_key, stringid_compare_key);
}

// ProcessorRelease runs here only if it has not run already, so the devices, photos and drivers
// are gone before the names and buffers. The filename validation and default storage buffers are
// released by ProcessorRelease, not here.
CameraProcessor::~CameraProcessor() {
    if (!m_released)
        ProcessorRelease();
    ReleaseNames();
    hashtable_release(m_cameraNames);
    stringbuffer_release(m_filenameExpression);
    stringbuffer_release(m_applicationName);
    stringbuffer_release(m_uniqueTag);
}

// Each entry gives back its serial reference and its name buffer.
void CameraProcessor::ReleaseNames() {
    hashtable_for_each(m_cameraNames, [](camera_serial_entry_t& entry) {
        stringid_remove_reference(entry.serial);
        stringbuffer_release(entry.name);
    });
    // The buckets are emptied after the walk so the table holds no entry whose serial or name was
    // just released. The table itself stays allocated until hashtable_release.
    for (uint32_t b = 0; b < m_cameraNames.buckets.count; ++b)
        vector_clear(m_cameraNames.buckets.items[b]);
}

// Drivers added earlier through AddDriver are already in m_drivers. They are initialised and
// updated before the ones the factories create here.
bool CameraProcessor::ProcessorInitialise() {
    log_register_module(log_camera);
    log_enable(LEVEL_Info, log_camera, true);
    struct family_t {
        bool wanted;
        driver_factory_t create;
        const char* name;
    } families[] = {{SupportPTP, CreatePTPDriver, "PTP"},
                    {SupportCanonEOS, CreateEOSDriver, "EOS"}};
    for (const family_t& family : families) {
        if (!family.wanted)
            continue;
        // Each factory receives this processor as the driver's owner.
        CameraDriver* driver = family.create != nullptr ? family.create(this) : nullptr;
        if (driver != nullptr)
            m_drivers.push_back(driver);
        else
            log_writef(LEVEL_Info, log_camera, "%s camera driver not available in this build",
                       family.name);
    }
    for (CameraDriver* driver : m_drivers) {
        // The first driver that fails stops initialisation and makes it return false. Drivers
        // after it in the list are not initialised, but they stay in m_drivers.
        if (!driver->Initialise()) {
            log_writef(LEVEL_Error, log_camera, "Failed to initialise driver: %s",
                       driver->name.text);
            log_writef(LEVEL_Error, log_camera, "Failed to initialise CameraProcessor");
            return false;
        }
        log_writef(LEVEL_Info, log_camera, "Initialised driver: %s", driver->name.text);
    }
    log_writef(LEVEL_Info, log_camera, "CameraProcessor initialised");
    return true;
}

void CameraProcessor::ProcessorRelease() {
    // The wait happens only on the first call. m_released is set afterwards, so the destructor
    // does not call this again.
    if (!m_released)
        WaitForTakenPhotos();
    m_released = true;
    // Devices first: a device still holding a request answers it before it goes, and a
    // device may still refer to photos while it disconnects.
    while (!m_devices.empty()) {
        // Taking the last device each time means RemoveDevice never shifts an index that is still
        // to be visited. Disconnect comes before RemoveDevice answers the device's pending request
        // and deletes the device.
        m_devices.back()->Disconnect();
        RemoveDevice(m_devices.size() - 1);
    }
    // Requests nobody will finish any more are answered as failed.
    while (!m_trackers.empty()) {
        // The loop ends only because notifying a tracker takes it out of m_trackers through
        // TrackerFreed. Forcing references to 1 makes this single notify final, however many
        // fan-out calls the tracker still counted.
        cameratracker_t* tracker = *m_trackers.begin();
        tracker->references = 1;
        cameratracker_notify(tracker, false, nullptr);
    }
    // The queue holds raw pointers to photos, so it is emptied before those photos are deleted.
    m_pendingDownloads.clear();
    for (CameraPhoto* photo : m_photos)
        delete photo;
    m_photos.clear();
    // Drivers go last because the devices they created are already gone. The driver's name is
    // logged before it is deleted.
    for (CameraDriver* driver : m_drivers) {
        driver->Release();
        log_writef(LEVEL_Info, log_camera, "Released driver: %s", driver->name.text);
        delete driver;
    }
    m_drivers.clear();
    memorybuffer_release(m_downloadBuffer);
    // Frees the compiled validation pattern and leaves m_pattern null.
    SetPattern(nullptr);
    pathname_release(m_downloadPath);
    pathname_release(m_liveViewPath);
    stringbuffer_release(m_filenameValidation);
    stringbuffer_release(m_defaultStorage);
    log_writef(LEVEL_Info, log_camera, "CameraProcessor released");
}

void CameraProcessor::ProcessorUpdate() {
    // A detection requested through SetDetectPending runs once, on the next update. It runs before
    // the devices update, so devices found now get their first Update in the same pass.
    if (m_detectPending) {
        m_detectPending = false;
        DetectCameras();
    }
    UpdateDevices();
}

void CameraProcessor::UpdateDevices() {
    // The whole queue is drained on every update. A photo that is already downloaded, orphaned or
    // deleted, or whose owner is no longer found, is dropped from the queue and not retried.
    // Announcing "downloading" before Download means listeners see it before any result.
    while (!m_pendingDownloads.empty()) {
        CameraPhoto* photo = m_pendingDownloads.front();
        m_pendingDownloads.pop_front();
        CameraDevice* owner = nullptr;
        if (photo->photo.downloaded || photo->photo.orphaned || photo->photo.deleted ||
            !FindDevice(photo->photo.owner, owner))
            continue;
        BroadcastPhotoDownloading(photo);
        owner->Download(photo);
    }
    // Indexing re-reads the size on every pass.
    for (size_t i = 0; i < m_devices.size(); ++i)
        m_devices[i]->Update();
    for (CameraDriver* driver : m_drivers)
        driver->Update();
}

void CameraProcessor::WaitForTakenPhotos() {
    // Counts the devices still capturing. When names is given, it also collects their names joined
    // by ", ", for example "Left, Right".
    auto capturing = [this](std::string* names) {
        int count = 0;
        for (const CameraDevice* device : m_devices) {
            if (!device->IsCapturing())
                continue;
            ++count;
            if (names != nullptr)
                names->append(names->empty() ? "" : ", ").append(device->camera.name.text);
        }
        return count;
    };
    std::string names;
    int count = capturing(&names);
    if (count == 0)
        return;
    // The bound is in microseconds, so the default 10000000 is logged as 10.0 s.
    const uint64_t bound = ShutdownPhotoWaitMicroseconds;
    log_writef(LEVEL_Info, log_camera,
               "Shutting down: waiting up to %.1f s for the photos of %d capture%s under way (%s)",
               double(bound) / 1000000.0, count, count == 1 ? "" : "s", names.c_str());
    // No new detection on the way down: only the cameras already here finish their work.
    m_detectPending = false;
    const uint64_t start = timer_now();
    // Only UpdateDevices runs here, never ProcessorUpdate, so no detection can start. The loop
    // sleeps FastUpdateMicroseconds (1 ms) only while a capture is still under way, so a capture
    // that just finished ends the loop without an extra sleep. The last pass can overrun the bound
    // by one update plus one sleep.
    while (capturing(nullptr) > 0 && timer_now() - start < bound) {
        UpdateDevices();
        if (capturing(nullptr) > 0)
            thread_sleep(FastUpdateMicroseconds, TIMER_Microseconds);
    }
    names.clear();
    // Counted again after the loop, so the log names exactly the cameras that were given up on.
    count = capturing(&names);
    if (count == 0)
        log_writef(LEVEL_Info, log_camera, "Shutting down: the photos of every capture arrived");
    else
        log_writef(LEVEL_Error, log_camera,
                   "Shutting down: gave up waiting for the photos of %d capture%s (%s)", count,
                   count == 1 ? "" : "s", names.c_str());
}

uint64_t CameraProcessor::ProcessorUpdateInterval() const {
    // The first device that wants fast updates is enough. Returning 0 leaves the thread on its own
    // cycle.
    for (const CameraDevice* device : m_devices)
        if (device->WantsFastUpdate())
            return FastUpdateMicroseconds;
    return 0;
}

void CameraProcessor::AddDriver(CameraDriver* driver) {
    // The driver is not initialised here. ProcessorInitialise initialises it together with the
    // factory drivers, so it must be added before then.
    if (driver == nullptr)
        return;
    driver->SetProcessor(this);
    m_drivers.push_back(driver);
}

void CameraProcessor::RemoveDevice(size_t index) {
    CameraDevice* device = m_devices[index];
    // After the erase, the id.index of every later device is stale. DetectCameras renumbers them
    // right after its removals.
    m_devices.erase(m_devices.begin() + long(index));
    // Requests that still refer to the device forget it; the one it holds is answered.
    for (cameratracker_t* tracker : m_trackers)
        if (tracker->device == device)
            tracker->device = nullptr;
    // pendingTracker is cleared before the notify, so the device no longer refers to a request
    // that has been answered.
    if (device->pendingTracker != nullptr) {
        cameratracker_t* pending = device->pendingTracker;
        device->pendingTracker = nullptr;
        cameratracker_notify(pending, false, nullptr);
    }
    delete device;
}

void CameraProcessor::AddDevice(CameraDevice* device) {
    if (device == nullptr)
        return;
    // An invalid device is simply dropped.
    if (!device->camera.valid) {
        delete device;
        return;
    }
    for (CameraDevice* existing : m_devices) {
        // For a camera that is already known, only the existing device survives. Marking it valid
        // keeps it through the second removal pass of DetectCameras.
        if (existing->IsEqual(*device)) {
            existing->camera.valid = true;
            delete device;
            return;
        }
    }
    // Camera numbers come from a counter that only grows and is never reused. An id kept from a
    // removed camera therefore never matches a later one in FindDevice.
    device->camera.id.number = m_nextCameraNumber++;
    device->camera.id.index = uint32_t(m_devices.size());
    m_devices.push_back(device);
    ApplyStoredName(device);
}

void CameraProcessor::DetectCameras() {
    BroadcastInformation(string_make("Detecting cameras..."));
    // This first pass removes devices that were already marked invalid before detection starts.
    for (size_t i = m_devices.size(); i-- > 0;)
        if (!m_devices[i]->camera.valid)
            RemoveDevice(i);
    for (CameraDevice* device : m_devices)
        device->camera.valid = false;
    // Drivers report what they find through AddDevice, which marks the cameras found again as
    // valid. The reverse loops below remove entries without skipping any.
    for (CameraDriver* driver : m_drivers)
        driver->DetectCameras();
    for (size_t i = m_devices.size(); i-- > 0;)
        if (!m_devices[i]->camera.valid)
            RemoveDevice(i);
    // Example: devices A, B and C have index and number 0/0, 1/1 and 2/2. If B is not found, C
    // becomes index 1 but keeps number 2. A request naming {1, 2} then finds C, while {2, 2}
    // fails.
    for (size_t i = 0; i < m_devices.size(); ++i)
        m_devices[i]->camera.id.index = uint32_t(i);
    if (m_autoConnect)
        for (size_t i = 0; i < m_devices.size(); ++i)
            m_devices[i]->Connect();
    BroadcastStatus();
    BroadcastCamerasDetected();
}

bool CameraProcessor::FindDevice(const cameraid_t& id, CameraDevice*& out) const {
    // Both the position and the number must match. A negative number, an index past the end, or a
    // device that moved to another slot all return false.
    if (id.number < 0 || id.index >= m_devices.size() ||
        m_devices[id.index]->camera.id.number != id.number)
        return false;
    out = m_devices[id.index];
    return true;
}

bool CameraProcessor::FindPhoto(const photoid_t& id, CameraPhoto*& out) const {
    // A photo id is its index in m_photos. A negative id, or one past the end, is rejected.
    if (id < 0 || size_t(id) >= m_photos.size())
        return false;
    out = m_photos[size_t(id)];
    return true;
}

bool CameraProcessor::HasNativeSupport(const string_t& make, const string_t& model) const {
    // Drivers receive the make and model upper-cased, so they can compare against upper-case names
    // only. The string_t views point into these local strings and are valid only during this call.
    std::string upper_make(make.text, make.length), upper_model(model.text, model.length);
    for (char& c : upper_make)
        c = char(toupper(static_cast<unsigned char>(c)));
    for (char& c : upper_model)
        c = char(toupper(static_cast<unsigned char>(c)));
    string_t m = string_make(upper_make.c_str()), n = string_make(upper_model.c_str());
    // The first driver that claims the camera is enough.
    for (CameraDriver* driver : m_drivers)
        if (driver->HasNativeSupport(m, n))
            return true;
    return false;
}

void CameraProcessor::SetAllBatchNums(int32_t batchNum) {
    // Overwrites the batch number of every device; no device keeps a batch number of its own.
    for (CameraDevice* device : m_devices)
        device->camera.batchNum = batchNum;
}

void CameraProcessor::ApplyStoredName(CameraDevice* device) {
    // A camera without a serial never takes a stored name, so such cameras do not share one.
    if (device->camera.serial.length == 0)
        return;
    camera_serial_entry_t* entry = hashtable_find(m_cameraNames, device->camera.serial);
    if (entry != nullptr)
        stringid_resolve(device->camera.name, entry->name.view);
}

// Updates a name that is already stored in place. A new entry takes its own reference on the
// serial, so the caller may drop its own, as HandleSetName does.
void CameraProcessor::StoreName(const stringid_t& serial, const char* name) {
    camera_serial_entry_t* entry = hashtable_find(m_cameraNames, serial);
    if (entry != nullptr) {
        stringbuffer_set(entry->name, string_make(name));
        return;
    }
    camera_serial_entry_t fresh;
    fresh.serial = serial;
    stringid_add_reference(fresh.serial);
    stringbuffer_initialise(fresh.name);
    stringbuffer_set(fresh.name, string_make(name));
    // If the insert fails, the reference and the buffer taken above are undone.
    if (!hashtable_insert(m_cameraNames, fresh)) {
        stringid_remove_reference(fresh.serial);
        stringbuffer_release(fresh.name);
    }
}

void CameraProcessor::SetPattern(const char* pattern) {
    // The previous pattern is always freed first. A null or empty pattern leaves no pattern, and
    // ValidateFilename then accepts every name.
    camera_pattern_free(m_pattern);
    m_pattern = nullptr;
    if (pattern == nullptr || pattern[0] == 0)
        return;
    int error = 0;
    m_pattern = camera_pattern_compile(pattern, error);
    if (m_pattern == nullptr) {
        log_writef(LEVEL_Warning, log_camera, "Failed to compile filename validation (%d): %s",
                   error, pattern);
        // The stored text is cleared so it never names a pattern that is not in force.
        stringbuffer_clear(m_filenameValidation);
    }
}

void CameraProcessor::ReceiveRequest(const Message& request) {
    int kind = 0;
    // A tracker is made only for a message that carries FIELD_Request. Anything else, or a request
    // the tracker cannot be made for, is answered as unknown.
    cameratracker_t* tracker =
        request.GetInt(FIELD_Request, kind) ? cameratracker_create(*this, request) : nullptr;
    if (tracker == nullptr) {
        NotifyUnknownRequest(request.GetHeader());
    } else {
        // The counter is post-incremented, so the first request is logged as number 0. Only
        // recognised requests are counted.
        log_writef(LEVEL_Info, log_camera, "Processing camera request %d: %s", m_requestCount++,
                   camera_request_name(kind));
        cameratracker_handle(tracker, request);
    }
    // Updating right after each request means work it queued, such as a DownloadAll or a pending
    // detection, starts before the next request is read.
    thread_yield();
    ProcessorUpdate();
}

template <typename F>
bool CameraProcessor::FanOut(cameratracker_t* tracker, const Message& request, bool all_devices,
                             F call) {
    // Without a first device, the request fails with nothing called. The first device is called
    // whether or not it is connected. Each call is preceded by its own reference, so every
    // device's later answer releases one.
    CameraDevice* first = tracker->device;
    if (first == nullptr)
        return false;
    cameratracker_add_reference(tracker);
    call(first);
    bool all = false;
    request.GetBool(FIELD_AllCameras, all);
    if (!all)
        return true;
    // A device list snapshot: the calls never add or remove devices, but stay safe if
    // one reports synchronously.
    std::vector<CameraDevice*> others(m_devices.begin(), m_devices.end());
    for (CameraDevice* device : others) {
        // Example: there are three devices, AllCameras is set, all_devices is false, one other
        // device is connected and one is not. Two calls are made and two references are added.
        if (device == first || (!all_devices && !device->camera.connected))
            continue;
        cameratracker_add_reference(tracker);
        call(device);
    }
    return true;
}

bool CameraProcessor::HandleConnect(cameratracker_t* tracker, const Message& request,
                                    bool connect) {
    BroadcastInformation(string_make(connect ? "Connecting camera..." : "Disconnecting camera..."));
    if (connect)
        return FanOut(tracker, request, true, [&](CameraDevice* d) { d->Connect(tracker); });
    return FanOut(tracker, request, true, [&](CameraDevice* d) { d->Disconnect(tracker); });
}

namespace {

// The bulb time of a capture request in seconds (0 without one); false for a time that
// is not a number, negative, or longer than any exposure a camera makes.
bool read_bulb_time(const Message& request, float& bulb) {
    bulb = 0.0f;
    // A missing field leaves 0, which is accepted. A NaN fails both comparisons, so it is refused.
    request.GetFloat(FIELD_BulbTime, bulb);
    if (bulb >= 0.0f && bulb <= CAMERA_MaxBulbSeconds)
        return true;
    log_writef(LEVEL_Warning, log_camera, "Bulb time refused: %g seconds", double(bulb));
    return false;
}

void read_origin(const Message& request, cameratracker_t* tracker) {
    const char* origin = nullptr;
    // Without the field, the tracker's origin stays as it was.
    if (request.GetString(FIELD_Origin, origin))
        stringid_resolve(tracker->origin, string_make(origin));
}

bool read_on_off(const Message& request, int field) {
    // A missing field means off.
    bool on = false;
    request.GetBool(field, on);
    return on;
}

} // namespace

bool CameraProcessor::HandleTakePhoto(cameratracker_t* tracker, const Message& request) {
    BroadcastInformation(string_make("Taking photo..."));
    float bulb = 0.0f;
    // The bulb time is checked before any device is prepared, so a refused time sends no shutter
    // command to any camera.
    if (tracker->device == nullptr || !read_bulb_time(request, bulb))
        return false;
    read_origin(request, tracker);
    bool all = false;
    request.GetBool(FIELD_AllCameras, all);
    if (all) {
        // Every camera gets its shutter command before any answer is waited for: the
        // devices that can send it ahead do so here, in the order FanOut then asks them.
        tracker->device->PrepareTakePhoto(bulb);
        // This filter matches FanOut's with all_devices false: the first device whatever its
        // state, then only the connected others.
        for (CameraDevice* device : m_devices)
            if (device != tracker->device && device->camera.connected)
                device->PrepareTakePhoto(bulb);
    }
    return FanOut(tracker, request, false, [&](CameraDevice* d) { d->TakePhoto(tracker, bulb); });
}

bool CameraProcessor::HandleReshoot(cameratracker_t* tracker, const Message& request) {
    BroadcastInformation(string_make("Reshooting photo..."));
    CameraDevice* owner = nullptr;
    float bulb = 0.0f;
    if (tracker->photo == nullptr || !FindDevice(tracker->photo->photo.owner, owner) ||
        !read_bulb_time(request, bulb))
        return false;
    // A reshoot always goes to the camera that took the photo, whatever camera the request named.
    // device_id is updated so the answer reports that camera.
    tracker->device = owner;
    tracker->device_id = owner->camera.id;
    read_origin(request, tracker);
    // One reference is added for the single device call.
    cameratracker_add_reference(tracker);
    owner->TakePhoto(tracker, bulb);
    return true;
}

bool CameraProcessor::HandleDownload(cameratracker_t* tracker) {
    BroadcastPhotoDownloading(nullptr);
    CameraPhoto* photo = tracker->photo;
    if (photo == nullptr || photo->photo.deleted || photo->photo.orphaned)
        return false;
    // Saved already, unless its file is gone or another one now: then it is saved again.
    if (photo->CheckOwnFile())
        return true;
    // The download goes to the photo's owner, not to the camera the request named.
    CameraDevice* owner = nullptr;
    if (!FindDevice(photo->photo.owner, owner))
        return false;
    tracker->device = owner;
    tracker->device_id = owner->camera.id;
    cameratracker_add_reference(tracker);
    owner->Download(tracker, photo);
    return true;
}

bool CameraProcessor::HandleDownloadAll() {
    BroadcastInformation(string_make("Downloading all photos..."));
    // This only queues the photos. The next UpdateDevices starts the downloads, and ReceiveRequest
    // runs it right away. The request succeeds even when nothing was queued.
    for (CameraPhoto* photo : m_photos)
        if (!photo->photo.downloaded && !photo->photo.orphaned && !photo->photo.deleted)
            m_pendingDownloads.push_back(photo);
    return true;
}

bool CameraProcessor::HandleRename(cameratracker_t* tracker, const Message& request) {
    const char* name = nullptr;
    if (tracker->photo == nullptr || !request.GetString(FIELD_PhotoName, name))
        return false;
    // A rejected name leaves the photo as it was.
    if (!ValidateFilename(name))
        return false;
    return tracker->photo->Rename(string_make(name));
}

bool CameraProcessor::HandleDelete(cameratracker_t* tracker) {
    if (tracker->photo == nullptr)
        return false;
    return tracker->photo->Delete();
}

bool CameraProcessor::HandleLiveViewRecord(const Message& request) {
    bool record = false;
    // Without the field, the flag keeps its value and only the folder check runs.
    if (request.GetBool(FIELD_LiveViewRecord, record))
        m_liveViewRecord = record;
    // The folder is created only while recording is on and a live-view path is set. The result of
    // path_create is not checked.
    if (m_liveViewRecord && m_liveViewPath.path.view.length > 0 &&
        !path_exists(m_liveViewPath.path.view))
        path_create(m_liveViewPath.path.view);
    return true;
}

bool CameraProcessor::HandleSetProperty(cameratracker_t* tracker, const Message& request) {
    uint32_t type = 0, value = 0;
    CameraDevice* device = tracker->device;
    // Both the type and the value are read as 4-byte elements.
    if (device == nullptr ||
        !camera_read_element(request, FIELD_PropertyType, sizeof(uint32_t), &type) ||
        !camera_read_element(request, FIELD_PropertyValue, sizeof(uint32_t), &value))
        return false;
    const CameraProperty::Type property = CameraProperty::Type(type);
    // The value is an index into the addressed camera's own list.
    if (!CameraSettings::IsValid(property) || device->settings == nullptr ||
        value >= device->settings->GetRange(property).names.size()) {
        log_writef(LEVEL_Warning, log_camera, "SetProperty refused: property %u value %u", type,
                   value);
        return false;
    }
    // The other cameras are matched by this text, not by the index. Example: the first camera's
    // list is [A, B, C] and value 1 gives "B". A camera whose list is [B, C] then gets index 0.
    const stringid_t text = device->settings->GetRange(property).names[value];
    cameratracker_add_reference(tracker);
    device->SetProperty(tracker, property, value);
    bool all = false;
    request.GetBool(FIELD_AllCameras, all);
    if (!all)
        return true;
    bool ok = true;
    std::vector<CameraDevice*> others(m_devices.begin(), m_devices.end());
    for (CameraDevice* other : others) {
        if (other == device || !other->camera.connected || other->settings == nullptr)
            continue;
        const std::vector<stringid_t>& names = other->settings->GetRange(property).names;
        auto match = std::find(names.begin(), names.end(), text);
        // A connected camera that lacks the text is skipped and makes the result false. The
        // cameras that do have it still get it.
        if (names.empty() || match == names.end()) {
            ok = false;
            continue;
        }
        cameratracker_add_reference(tracker);
        other->SetProperty(tracker, property, static_cast<unsigned long>(match - names.begin()));
    }
    return ok;
}

bool CameraProcessor::HandleSetName(cameratracker_t* tracker, const Message& request) {
    const char* name = nullptr;
    const char* serial = nullptr;
    // Both the name and the serial are required.
    if (!request.GetString(FIELD_CameraName, name) ||
        !request.GetString(FIELD_CameraSerial, serial))
        return false;
    // The camera is renamed only when the request names a device. The serial's name is stored
    // either way, so a camera with that serial found later takes it through ApplyStoredName.
    if (tracker->device != nullptr)
        stringid_resolve(tracker->device->camera.name, string_make(name));
    stringid_t id;
    stringid_resolve(id, string_make(serial));
    if (id.length > 0)
        StoreName(id, name);
    // StoreName took its own reference, so the one taken here is dropped.
    stringid_remove_reference(id);
    return true;
}

bool CameraProcessor::HandleSetOptions(const Message& request) {
    int number = 0;
    bool flag = false;
    const char* text = nullptr;
    // Each option changes only when its field is present. A request without a field leaves that
    // option as it was.
    if (request.GetInt(FIELD_SequenceNum, number))
        m_sequenceNum = number;
    if (request.GetInt(FIELD_LiveViewLimit, number))
        m_liveViewDataLimit = number;
    if (request.GetBool(FIELD_GenerateFilename, flag))
        m_generateFilename = flag;
    if (request.GetBool(FIELD_AutoConnect, flag))
        m_autoConnect = flag;
    if (request.GetBool(FIELD_ScanSequenceNum, flag))
        m_scanSequenceNum = flag;
    if (request.GetBool(FIELD_ScanBatchNum, flag))
        m_scanBatchNum = flag;
    if (request.GetInt(FIELD_BatchNum, number)) {
        m_batchNum = number;
        // A new batch number also overwrites every device's batch number.
        SetAllBatchNums(number);
    }
    if (request.GetString(FIELD_DownloadPath, text)) {
        // The old path is copied so that it can be compared after the change.
        pathname_t previous;
        pathname_initialise(previous);
        pathname_set(previous, m_downloadPath);
        // An empty text removes the download folder; per its header, ResolvePhotoPath then fails
        // for every name.
        if (text[0] == 0)
            pathname_release(m_downloadPath);
        else
            pathname_set(m_downloadPath, string_make(text));
        // Only another folder is scanned afresh; the same options sent again are not.
        if (!string_equal(previous.path.view, m_downloadPath.path.view)) {
            m_downloadFolderScanned = false;
            ReportLeftoverTemporaries();
        }
        pathname_release(previous);
    }
    if (request.GetString(FIELD_LiveViewPath, text)) {
        if (text[0] == 0)
            pathname_release(m_liveViewPath);
        else
            pathname_set(m_liveViewPath, string_make(text));
    }
    if (request.GetString(FIELD_FilenameExpression, text))
        stringbuffer_set(m_filenameExpression, string_make(text));
    // The text is stored first, then compiled from the stored copy. An empty text turns validation
    // off.
    if (request.GetString(FIELD_FilenameValidation, text)) {
        stringbuffer_set(m_filenameValidation, string_make(text));
        SetPattern(m_filenameValidation.view.text);
    }
    if (request.GetString(FIELD_ApplicationName, text))
        stringbuffer_set(m_applicationName, string_make(text));
    if (request.GetString(FIELD_UniqueTag, text))
        stringbuffer_set(m_uniqueTag, string_make(text));
    if (request.GetString(FIELD_DefaultStorage, text))
        stringbuffer_set(m_defaultStorage, string_make(text));
    return true;
}

bool CameraProcessor::HandleRollback(cameratracker_t* tracker) {
    BroadcastInformation(string_make("Rolling back photos..."));
    CameraPhoto* photo = tracker->photo;
    // Without a photo, the request fails and nothing is changed.
    if (photo == nullptr)
        return false;
    // A photo that was never named carries -1: numbering never goes below 1.
    int32_t sequence = std::max(1, photo->photo.sequenceNum);
    int32_t batch = std::max(1, photo->photo.batchNum);
    log_writef(LEVEL_Info, log_camera, "Photo sequence number reset from %d to: %d", m_sequenceNum,
               sequence);
    log_writef(LEVEL_Info, log_camera, "Photo batch number reset from %d to: %d", m_batchNum,
               batch);
    m_sequenceNum = sequence;
    m_batchNum = batch;
    SetAllBatchNums(batch);
    // Every photo from this one to the end is deleted, this one included. The loop relies on a
    // photo's id being its index. Example: a photo with sequence 5 and batch 2 is id 7 of 10. The
    // numbers become 5 and 2, and photos 7, 8 and 9 are deleted.
    for (size_t i = size_t(photo->photo.id); i < m_photos.size(); ++i)
        m_photos[i]->Delete();
    return true;
}

bool CameraProcessor::Handle(cameratracker_t* tracker, const Message& request) {
    // A handler returning false fails the request. An unknown kind takes the default and fails it
    // too.
    switch (tracker->kind) {
    case REQUEST_Synchronise:
        BroadcastInformation(string_make("Synchronising status..."));
        BroadcastStatus();
        BroadcastInformation(string_make("Synchronised"));
        return true;
    case REQUEST_DetectCameras: DetectCameras(); return true;
    case REQUEST_Connect: return HandleConnect(tracker, request, true);
    case REQUEST_Disconnect: return HandleConnect(tracker, request, false);
    case REQUEST_TakePhoto: return HandleTakePhoto(tracker, request);
    case REQUEST_Reshoot: return HandleReshoot(tracker, request);
    case REQUEST_AutoFocus:
        BroadcastInformation(string_make("Focusing..."));
        return FanOut(tracker, request, false, [&](CameraDevice* d) { d->AutoFocus(tracker); });
    case REQUEST_Download: return HandleDownload(tracker);
    case REQUEST_DownloadAll: return HandleDownloadAll();
    case REQUEST_Rename: return HandleRename(tracker, request);
    case REQUEST_Delete: return HandleDelete(tracker);
    case REQUEST_EnableLiveView: {
        bool on = read_on_off(request, FIELD_LiveView);
        return FanOut(tracker, request, false,
                      [&](CameraDevice* d) { d->EnableLiveView(tracker, on); });
    }
    case REQUEST_LiveViewZoom: {
        bool on = read_on_off(request, FIELD_LiveViewZoom);
        return FanOut(tracker, request, false,
                      [&](CameraDevice* d) { d->EnableLiveViewZoom(tracker, on); });
    }
    case REQUEST_LiveViewRecord: return HandleLiveViewRecord(request);
    case REQUEST_LiveViewFocus: {
        int step = 0;
        if (tracker->device == nullptr || !request.GetInt(FIELD_LiveViewFocus, step))
            return false;
        return FanOut(tracker, request, false,
                      [&](CameraDevice* d) { d->SetLiveViewFocus(tracker, step); });
    }
    case REQUEST_LiveViewPosition: {
        const void* data = nullptr;
        uint32_t count = 0;
        if (tracker->device == nullptr ||
            !camera_read_elements(request, FIELD_LiveViewPosition, 4, data, count) || count < 2)
            return false;
        int32_t position[2];
        // The pair is copied into a local array that the lambda reads for each device.
        memcpy(position, data, sizeof(position));
        return FanOut(tracker, request, false, [&](CameraDevice* d) {
            d->SetLiveViewPosition(tracker, position[0], position[1]);
        });
    }
    case REQUEST_EnableDof: {
        bool on = read_on_off(request, FIELD_Dof);
        return FanOut(tracker, request, false, [&](CameraDevice* d) { d->EnableDof(tracker, on); });
    }
    case REQUEST_EnableVideo: {
        bool on = read_on_off(request, FIELD_Video);
        BroadcastInformation(
            string_make(on ? "Starting video recording..." : "Stopping video recording..."));
        return FanOut(tracker, request, false,
                      [&](CameraDevice* d) { d->EnableVideo(tracker, on); });
    }
    case REQUEST_SetProperty: return HandleSetProperty(tracker, request);
    case REQUEST_SetName: return HandleSetName(tracker, request);
    case REQUEST_SetOptions: return HandleSetOptions(request);
    case REQUEST_SetSequenceNum: {
        int number = 0;
        // Without the field, the number stays as it was and the request still succeeds.
        if (request.GetInt(FIELD_SequenceNum, number))
            m_sequenceNum = number;
        return true;
    }
    case REQUEST_SetBatchNum: {
        int number = 0;
        if (request.GetInt(FIELD_BatchNum, number))
            m_batchNum = number;
        // Runs even without the field, so every device is brought back to the processor's batch
        // number.
        SetAllBatchNums(m_batchNum);
        return true;
    }
    case REQUEST_Rollback: return HandleRollback(tracker);
    default: return false;
    }
}

} // namespace velk
