// The client data surface.
#include "velk/camera/client/camera_data_surface.h"

#include <algorithm>
#include <cstring>

#include "velk/message/location.h"

namespace velk {

// The surface name is resolved into the stringid `name`, which Release later drops. `activeCamera`
// starts as the default record's id, so GetActiveCamera returns `defaultCamera` until a caller
// points it at a real camera.
CameraDataSurface::CameraDataSurface(const string_t& surface_name)
    : MessageProcessor("velk::CameraDataSurface", false) {
    stringid_resolve(name, surface_name);
    photo_record_clear(defaultPhoto);
    camera_record_clear(defaultCamera);
    activeCamera = defaultCamera.id;
}

// Release is guarded by the `released` flag. Calling Release explicitly before destruction
// therefore does not drop the records' references a second time.
CameraDataSurface::~CameraDataSurface() { Release(); }

// Subscribing to the event channel comes before the request is sent. If the encoder cannot build
// the Synchronise request, nothing is sent and `synchronised` stays false, but Initialise still
// returns true.
bool CameraDataSurface::Initialise() {
    processorLocation = Location::GetLocationId(CAMERA_ProcessorLocation, true);
    Subscribe(CAMERA_EventChannel);
    synchronised = false;
    MessageEncoder* encoder = GetEncoder();
    if (encoder == nullptr || !encoder->Begin() ||
        !encoder->AddField(FIELD_Request, int(REQUEST_Synchronise)))
        return true;
    Message request = encoder->End();
    SendRequest(request, processorLocation);
    return true;
}

// The `cameras` and `settings` lists grow together in AddCamera and are emptied together here, so
// they keep one entry per index. The settings stores were allocated with new in AddCamera and are
// deleted here.
void CameraDataSurface::ClearCameras() {
    activeCamera = defaultCamera.id;
    for (camera_t& camera : cameras)
        camera_record_release(camera);
    cameras.clear();
    for (CameraSettings* store : settings)
        delete store;
    settings.clear();
}

// Runs only once. The surface's reference to `name` is dropped here.
void CameraDataSurface::Release() {
    if (released)
        return;
    released = true;
    processorLocation = 0;
    synchronised = false;
    allCameras = false;
    ClearCameras();
    for (photo_t& photo : photos)
        photo_record_release(photo);
    photos.clear();
    listeners.clear();
    stringid_remove_reference(name);
    name = stringid_t{};
}

// Only a Synchronise response that carries a Success field changes `synchronised`. Every other
// response is ignored.
void CameraDataSurface::ReceiveResponse(const Message& message) {
    int kind = -1;
    bool success = false;
    if (message.GetInt(FIELD_Request, kind) && kind == REQUEST_Synchronise &&
        message.GetBool(FIELD_Success, success))
        synchronised = success;
}

// Each new slot is a copy of `defaultCamera` plus a reference taken for it, together with a new
// settings store. Example: index 2 on an empty list adds three entries (0, 1 and 2).
camera_t* CameraDataSurface::AddCamera(unsigned long index) {
    if (index >= MaxCameras)
        return nullptr;
    while (cameras.size() <= index) {
        cameras.push_back(defaultCamera);
        camera_record_reference(cameras.back());
        settings.push_back(new CameraSettings());
    }
    return &cameras[index];
}

// The limit is relative to the current size. With 10 photos held, ids up to 100009 are accepted
// and any gap is filled with default records.
photo_t* CameraDataSurface::AddPhoto(unsigned long id) {
    if (id >= photos.size() + MaxPhotoGap)
        return nullptr;
    while (photos.size() <= id) {
        photos.push_back(defaultPhoto);
        photo_record_reference(photos.back());
    }
    return &photos[id];
}

namespace {

// The old entry's references are released before its bytes are overwritten, and then references
// are taken for the new copy. The record read from the message takes no reference of its own. A
// null entry means a rejected index and is skipped.
void store_camera(camera_t* entry, const camera_t& record) {
    if (entry == nullptr)
        return;
    camera_record_release(*entry);
    memcpy(static_cast<void*>(entry), &record, sizeof(camera_t));
    camera_record_reference(*entry);
}

void store_photo(photo_t* entry, const photo_t& record) {
    if (entry == nullptr)
        return;
    photo_record_release(*entry);
    memcpy(static_cast<void*>(entry), &record, sizeof(photo_t));
    photo_record_reference(*entry);
}

} // namespace

// A camera list replaces the whole set of cameras, so any camera missing from the list disappears.
// If the field is absent, the surface is left with no cameras. Each record goes to the slot given
// by its own `id.index`.
void CameraDataSurface::HandleCameraList(const Message& message) {
    ClearCameras();
    const void* data = nullptr;
    uint32_t count = 0;
    if (!camera_read_elements(message, FIELD_Camera, CAMERA_RecordSize, data, count))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        camera_t record;
        memcpy(static_cast<void*>(&record),
               static_cast<const unsigned char*>(data) + i * sizeof(camera_t), sizeof(camera_t));
        store_camera(AddCamera(record.id.index), record);
    }
}

// Unlike the camera list, a photo list is merged into the existing photos without clearing them
// first. Records with a negative id are skipped.
void CameraDataSurface::HandlePhotoList(const Message& message) {
    const void* data = nullptr;
    uint32_t count = 0;
    if (!camera_read_elements(message, FIELD_Photo, PHOTO_RecordSize, data, count))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        photo_t record;
        memcpy(static_cast<void*>(&record),
               static_cast<const unsigned char*>(data) + i * sizeof(photo_t), sizeof(photo_t));
        if (record.id >= 0)
            store_photo(AddPhoto(static_cast<unsigned long>(record.id)), record);
    }
}

// Only the first record in the field is used. An empty or absent field changes nothing.
void CameraDataSurface::HandleCameraStatus(const Message& message) {
    const void* data = nullptr;
    uint32_t count = 0;
    if (!camera_read_elements(message, FIELD_Camera, CAMERA_RecordSize, data, count) || count == 0)
        return;
    camera_t record;
    memcpy(static_cast<void*>(&record), data, sizeof(camera_t));
    store_camera(AddCamera(record.id.index), record);
}

void CameraDataSurface::HandlePhotoStatus(const Message& message) {
    const void* data = nullptr;
    uint32_t count = 0;
    if (!camera_read_elements(message, FIELD_Photo, PHOTO_RecordSize, data, count) || count == 0)
        return;
    photo_t record;
    memcpy(static_cast<void*>(&record), data, sizeof(photo_t));
    if (record.id >= 0)
        store_photo(AddPhoto(static_cast<unsigned long>(record.id)), record);
}

// The property is only taken when its camera is already known (`id.index` is below the size of
// `settings`) and its type is below `CameraProperty::Count`.
void CameraDataSurface::HandlePropertyStatus(const Message& message) {
    cameraid_t id;
    uint32_t type = 0;
    if (!camera_read_id(message, id) ||
        !camera_read_element(message, FIELD_PropertyType, sizeof(uint32_t), &type) ||
        id.index >= settings.size() || type >= CameraProperty::Count)
        return;
    CameraSettings& store = *settings[id.index];
    const CameraProperty::Type property = CameraProperty::Type(type);
    camera_read_element(message, FIELD_Property, PROPERTY_RecordSize, &store.GetProperty(property));
    const void* data = nullptr;
    uint32_t count = 0;
    // A range is replaced only when the message carries one. The old names' references are dropped
    // first. The values are the positions in the list, so a range of three names gets the values
    // 0, 1 and 2.
    if (camera_read_elements(message, FIELD_PropertyRange, STRINGID_HandleSize, data, count)) {
        property_range_t& range = store.GetRange(property);
        for (stringid_t& text : range.names)
            stringid_remove_reference(text);
        range.names.clear();
        range.values.clear();
        for (uint32_t i = 0; i < count; ++i) {
            stringid_t text;
            memcpy(&text, static_cast<const unsigned char*>(data) + i * sizeof(stringid_t),
                   sizeof(stringid_t));
            stringid_add_reference(text);
            range.names.push_back(text);
            range.values.push_back(i);
        }
    }
}

// Absent fields keep their -1 defaults. The records are updated before the listeners run, so a
// listener sees the state the event describes.
void CameraDataSurface::ReceiveEvent(const Message& message) {
    int kind = -1;
    if (!message.GetInt(FIELD_Event, kind))
        return;
    CameraEvent event;
    event.type = kind;
    camera_read_id(message, event.camera);
    camera_read_photo_id(message, event.photo);
    message.GetInt(FIELD_SequenceNum, event.sequenceNum);
    message.GetInt(FIELD_BatchNum, event.batchNum);
    // The text points into the message.
    message.GetString(FIELD_Text, event.text);
    switch (kind) {
    case BROADCAST_Status:
        HandleCameraList(message);
        HandlePhotoList(message);
        break;
    case BROADCAST_PhotoTaken:
        // Only a non-negative photo id moves the active photo.
        if (event.photo >= 0)
            activePhoto = event.photo;
        break;
    case BROADCAST_LiveView:
    case BROADCAST_CameraStatus:
    case BROADCAST_CameraMetrics: HandleCameraStatus(message); break;
    case BROADCAST_CameraList: HandleCameraList(message); break;
    case BROADCAST_PhotoStatus: HandlePhotoStatus(message); break;
    case BROADCAST_PropertyStatus: HandlePropertyStatus(message); break;
    default: break;
    }
    // A listener may remove itself: walk a copy.
    std::vector<std::pair<void*, camera_event_route_t>> current = listeners;
    // A listener that returns true stops the event from reaching any later listener.
    for (const auto& listener : current)
        if (listener.second(listener.first, event))
            break;
}

const camera_t& CameraDataSurface::GetCamera(long index) const {
    return (index >= 0 && size_t(index) < cameras.size()) ? cameras[size_t(index)] : defaultCamera;
}

const photo_t& CameraDataSurface::GetPhoto(long id) const {
    return (id >= 0 && size_t(id) < photos.size()) ? photos[size_t(id)] : defaultPhoto;
}

const CameraSettings* CameraDataSurface::GetSettings(long index) const {
    return (index >= 0 && size_t(index) < settings.size()) ? settings[size_t(index)] : nullptr;
}

// The slot at the saved index may now hold a different camera. If the numbers differ, the default
// record is returned. Example: the active camera has index 0 and number 5, but slot 0 now holds
// number 7, so the result is the default record.
const camera_t& CameraDataSurface::GetActiveCamera() const {
    const camera_t& camera = GetCamera(long(activeCamera.index));
    return camera.id.number == activeCamera.number ? camera : defaultCamera;
}

const photo_t& CameraDataSurface::GetActivePhoto() const { return GetPhoto(activePhoto); }

void CameraDataSurface::AddListener(void* object, camera_event_route_t route) {
    listeners.emplace_back(object, route);
}

// Removes every registration made for that object.
void CameraDataSurface::RemoveListener(void* object) {
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const auto& l) { return l.first == object; }),
                    listeners.end());
}

} // namespace velk
