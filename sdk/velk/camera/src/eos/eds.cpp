// The EOS camera interface (eds.h): its references, the camera list, the functions the
// driver calls, and the event pump that polls every open camera and runs the handlers.
// One camera's work on the PTP framing is in eds_camera.cpp.
#include "velk/camera/src/eos/eds.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eds_private.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/core/log.h"
#include "velk/core/timer.h"

using namespace velk;

namespace {

// Each eds object adds itself here when built and removes itself when destroyed. eds_is_live can
// therefore tell a pointer the interface still owns from a stale or foreign one before anything
// dereferences it. The set is a function-local static, so it exists before any object's
// constructor runs.
std::unordered_set<const eds_object_t*>& live_objects() {
    static std::unordered_set<const eds_object_t*> live;
    return live;
}
// Every camera object alive, in the order they were made: the pump's order.
std::vector<eds_camera_t*>& camera_objects() {
    // eds_camera_t's constructor fills this and its destructor empties it. It holds no counts, and
    // unlike eds_state().cameras it still includes a camera that forget_camera dropped while some
    // reference keeps that camera alive.
    static std::vector<eds_camera_t*> cameras;
    return cameras;
}

// Null whenever eds_cast refuses the reference as a camera; each entry point below turns that into
// EDS_ERR_INVALID_HANDLE.
eds_camera_t* as_camera(EdsBaseRef ref) {
    return eds_cast<eds_camera_t>(ref, eds_object_t::Kind_Camera);
}

// Truncates to EDS_MAX_NAME - 1 bytes and always writes the terminator. A 300-byte model text
// keeps 255 bytes with the zero at out[255], so out must hold EDS_MAX_NAME characters.
void copy_text(EdsChar* out, const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), EDS_MAX_NAME - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// Whether a handler installed for `installed` takes `event` (an "All" value takes every
// event of its kind).
bool takes(uint32_t installed, uint32_t all, uint32_t event) {
    // For example, a state handler installed for kEdsStateEvent_All takes both Shutdown and
    // AfResult, while one installed for Shutdown takes only Shutdown.
    return installed == all || installed == event;
}

// Drains the whole queue. An entry whose kind has no installed handler, or whose handler's filter
// refuses it, is dropped rather than kept for a handler installed later.
void deliver(eds_camera_t& camera) {
    // A handler may install handlers, release references or call the interface; each call
    // is taken off the queue before it runs.
    while (!camera.pending.empty()) {
        // The entry is moved out and popped before its handler runs. A handler that re-enters the
        // interface therefore never meets it again, and anything queued during the call is
        // delivered in this same drain.
        eds_pending_t pending = std::move(camera.pending.front());
        camera.pending.pop_front();
        switch (pending.kind) {
        case eds_pending_t::State:
            // The handler and its filter are read again for each entry, so a handler that installs
            // or removes a handler changes how the very next entry is dispatched.
            if (camera.state_handler != nullptr &&
                takes(camera.state_event, kEdsStateEvent_All, pending.event))
                camera.state_handler(pending.event, pending.parameter, camera.state_context);
            break;
        case eds_pending_t::Property:
            if (camera.property_handler != nullptr &&
                takes(camera.property_event, kEdsPropertyEvent_All, pending.event))
                camera.property_handler(pending.event, pending.parameter, 0,
                                        camera.property_context);
            break;
        case eds_pending_t::Object: {
            if (camera.object_handler == nullptr ||
                !takes(camera.object_event, kEdsObjectEvent_All, pending.event))
                break;
            // Each delivered object event gets a fresh item, and the handler owns it per eds.h.
            // The item retains the camera so the camera stays valid until the item is released. It
            // also records the camera's current session count, which as_current_item compares
            // later.
            eds_item_t* item = new eds_item_t();
            item->camera = &camera;
            item->session = camera.sessions;
            eds_retain(&camera);
            // The object is moved into the item, so the pending entry is spent whether or not the
            // handler keeps the item.
            item->object = std::move(pending.object);
            camera.object_handler(pending.event, item, camera.object_context);
            break;
        }
        }
    }
}

// Searches only the list (eds_state().cameras) and skips simulated cameras. It returns the first
// match on location alone, so a camera already forgotten is not found even though it may still
// exist.
eds_camera_t* find_usb_camera(const std::string& location) {
    for (eds_camera_t* camera : eds_state().cameras)
        if (!camera->simulated && camera->usb.location == location)
            return camera;
    return nullptr;
}

// Drops a camera from the list (its session, if any, stays until it is closed).
void forget_camera(eds_camera_t* camera) {
    // Removes every occurrence and then drops the list's count. When no other reference holds the
    // camera, this deletes it, and its destructor closes any session.
    std::vector<eds_camera_t*>& cameras = eds_state().cameras;
    cameras.erase(std::remove(cameras.begin(), cameras.end(), camera), cameras.end());
    eds_release(camera);
}

// A directory item the camera's current (or last) session gave. One of an earlier session
// is refused before anything is sent: the camera numbers its objects afresh in each
// session, so its handle may now name nothing or another file.
eds_item_t* as_current_item(EdsBaseRef ref) {
    // An item whose recorded session differs from the camera's current one is refused, and the
    // entry points answer EDS_ERR_INVALID_HANDLE without sending anything to the camera.
    eds_item_t* item = eds_cast<eds_item_t>(ref, eds_object_t::Kind_DirectoryItem);
    if (item == nullptr || item->session != item->camera->sessions)
        return nullptr;
    return item;
}

} // namespace

// An object counts as live from the base constructor until the base destructor. The base
// destructor runs after the derived one, so a camera is still live while its own destructor closes
// its session.
eds_object_t::eds_object_t(kind_t kind) : kind(kind) { live_objects().insert(this); }
eds_object_t::~eds_object_t() { live_objects().erase(this); }

namespace velk {

// One process-wide state, built on first use.
eds_state_t& eds_state() {
    static eds_state_t state;
    return state;
}

const std::vector<eds_camera_t*>& eds_camera_objects() { return camera_objects(); }

// Null is never live; any other pointer is live only while it sits in the registry.
bool eds_is_live(const eds_object_t* ref) {
    return ref != nullptr && live_objects().count(ref) != 0;
}

// Does no liveness check; the public EdsRetain performs one before calling this.
void eds_retain(eds_object_t* ref) { ++ref->refs; }

// Deletes the object when this call brings its count to zero.
void eds_release(eds_object_t* ref) {
    if (--ref->refs == 0)
        delete ref;
}

// The camera joins camera_objects as soon as it is built, so the pump visits it even before
// anything places it on the list.
eds_camera_t::eds_camera_t() : eds_object_t(Kind_Camera) {
    mic_link_initialise(link, nullptr);
    mtp_buffer_initialise(poll);
    mtp_buffer_initialise(scratch);
    camera_objects().push_back(this);
}

eds_camera_t::~eds_camera_t() {
    // The session is closed first, before the link and buffers that closing may use are released.
    eds_camera_close(*this);
    mic_link_release(link);
    mtp_buffer_release(poll);
    mtp_buffer_release(scratch);
    // Leaving camera_objects keeps later pumps from visiting the camera. A pump in progress holds
    // a count on each camera it visits, so that camera cannot reach this point during the pump's
    // loop.
    std::vector<eds_camera_t*>& cameras = camera_objects();
    cameras.erase(std::remove(cameras.begin(), cameras.end(), this), cameras.end());
}

// Returns the one count EdsGetCameraList took for each camera it listed.
eds_list_t::~eds_list_t() {
    for (eds_camera_t* camera : cameras)
        eds_release(camera);
}

// Drops the camera count that deliver took when it made the item.
eds_item_t::~eds_item_t() {
    if (camera != nullptr)
        eds_release(camera);
}

// Drops the count EdsCreateEvfImageRef took on the stream.
eds_evfimage_t::~eds_evfimage_t() {
    if (stream != nullptr)
        eds_release(stream);
}

// The DeviceInfo of the USB camera, read once while it stays in its socket. A camera the
// interface has open is never probed (it would not answer outside its session).
eds_probe_t* eds_usb_probe(const mic_usb_camera_t& found) {
    // Probes are cached by socket location. A cached probe is reused only while the vendor and
    // product still match; a different body in the same socket discards it and is probed afresh.
    // Null comes back when a listed camera there has a session, when there is no USB context, or
    // when the probe fails.
    eds_state_t& state = eds_state();
    auto it = state.probes.find(found.location);
    if (it != state.probes.end()) {
        if (it->second->vendor == found.vendor && it->second->product == found.product)
            return it->second;
        delete it->second;
        state.probes.erase(it);
    }
    eds_camera_t* open = find_usb_camera(found.location);
    if (open != nullptr && open->session)
        return nullptr;
    eds_probe_t* probe = new eds_probe_t();
    probe->vendor = found.vendor;
    probe->product = found.product;
    if (state.usb == nullptr ||
        !eds_probe(mic_usb_transport_create(state.usb, found), probe->deviceinfo)) {
        delete probe;
        return nullptr;
    }
    // Only successful probes are stored, so a failed probe is tried again on the next call. A body
    // without the EOS extension stays cached and is not probed again while it stays in its socket.
    state.probes[found.location] = probe;
    return probe;
}

// Brings the list of USB cameras up to date with the bus: Canon bodies that speak the EOS
// extension join it, cameras no longer attached leave it (an open one is lost). A camera
// lost while it stays attached (a failed pipe, a body that dropped off the bus and came
// back between two scans) leaves it too, so the body is listed afresh as a new camera.
void eds_refresh_usb() {
    eds_state_t& state = eds_state();
    if (state.usb == nullptr)
        return;
    std::vector<mic_usb_camera_t> found = mic_usb_cameras(state.usb);
    // First pass: a probe is kept only while something, of any vendor, is attached at its
    // location. eds_usb_probe compares the ids again when it reuses the probe.
    for (auto it = state.probes.begin(); it != state.probes.end();) {
        const bool present =
            std::any_of(found.begin(), found.end(),
                        [&](const mic_usb_camera_t& c) { return c.location == it->first; });
        if (present) {
            ++it;
            continue;
        }
        delete it->second;
        it = state.probes.erase(it);
    }
    // Iterates over a copy, because forget_camera erases entries from state.cameras.
    std::vector<eds_camera_t*> known = state.cameras;
    for (eds_camera_t* camera : known) {
        if (camera->simulated)
            continue;
        const bool present =
            std::any_of(found.begin(), found.end(), [&](const mic_usb_camera_t& c) {
                // The match needs the location and both ids. A different body plugged into the
                // same socket therefore counts as absent, its old camera is forgotten, and the
                // loop below adds the new body in this same call.
                return c.location == camera->usb.location && c.vendor == camera->usb.vendor &&
                       c.product == camera->usb.product;
            });
        if (present && !camera->gone)
            continue;
        // A camera with a session is first passed to eds_camera_lost. It is then marked gone, so
        // references still held see it as gone; EdsGetCameraList and the pump's polling skip it.
        if (camera->session)
            eds_camera_lost(*camera);
        camera->gone = true;
        forget_camera(camera);
    }
    for (const mic_usb_camera_t& c : found) {
        // Only Canon's vendor id is considered, and a location already on the list is skipped, so
        // each socket yields at most one listed camera.
        if (c.vendor != EOS_UsbVendor || find_usb_camera(c.location) != nullptr)
            continue;
        eds_probe_t* probe = eds_usb_probe(c);
        // A body whose DeviceInfo lacks the EOS extension stays off the list, but its probe stays
        // cached.
        if (probe == nullptr || !probe->deviceinfo.eos)
            continue;
        eds_camera_t* camera = new eds_camera_t();
        camera->usb = c;
        camera->port_name = "USB " + c.location;
        camera->deviceinfo.Set(probe->deviceinfo.bytes);
        state.cameras.push_back(camera);
        log_writef(LEVEL_Info, log_camera, "EOS camera at %s: %s", camera->port_name.c_str(),
                   probe->deviceinfo.info.model.view.text);
    }
}

} // namespace velk

extern "C" {

// A pointer that is not live gets 0xFFFFFFFF and is never touched.
EdsUInt32 EdsRetain(EdsBaseRef ref) {
    if (!eds_is_live(ref))
        return 0xFFFFFFFF;
    eds_retain(ref);
    return ref->refs;
}

EdsUInt32 EdsRelease(EdsBaseRef ref) {
    if (!eds_is_live(ref))
        return 0xFFFFFFFF;
    // The remaining count is read before the release, because at zero the release deletes the
    // object and ref->refs can no longer be read.
    const EdsUInt32 left = ref->refs - 1;
    eds_release(ref);
    return left;
}

// Refused with EDS_ERR_INTERNAL_ERROR while state.running is false. The handler runs only from
// EdsPumpEvents, when mic_usb_update reports a change.
EdsError EdsSetCameraAddedHandler(EdsCameraAddedHandler handler, EdsVoid* context) {
    eds_state_t& state = eds_state();
    if (!state.running)
        return EDS_ERR_INTERNAL_ERROR;
    state.added_handler = handler;
    state.added_context = context;
    return EDS_ERR_OK;
}

EdsError EdsGetCameraList(EdsCameraListRef* list) {
    eds_state_t& state = eds_state();
    if (list == nullptr)
        return EDS_ERR_INVALID_POINTER;
    if (!state.running)
        return EDS_ERR_INTERNAL_ERROR;
    // The bus is refreshed first, so the list matches what is attached now. The list holds its own
    // count on each camera, so a camera forgotten later stays valid until the list is released.
    eds_refresh_usb();
    eds_list_t* out = new eds_list_t();
    for (eds_camera_t* camera : state.cameras) {
        // Cameras marked gone are left out even if they are still in state.cameras.
        if (camera->gone)
            continue;
        eds_retain(camera);
        out->cameras.push_back(camera);
    }
    *list = out;
    return EDS_ERR_OK;
}

EdsError EdsGetChildCount(EdsBaseRef ref, EdsUInt32* count) {
    eds_list_t* list = eds_cast<eds_list_t>(ref, eds_object_t::Kind_CameraList);
    if (list == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (count == nullptr)
        return EDS_ERR_INVALID_POINTER;
    *count = EdsUInt32(list->cameras.size());
    return EDS_ERR_OK;
}

EdsError EdsGetChildAtIndex(EdsBaseRef ref, EdsInt32 index, EdsBaseRef* child) {
    eds_list_t* list = eds_cast<eds_list_t>(ref, eds_object_t::Kind_CameraList);
    if (list == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (child == nullptr)
        return EDS_ERR_INVALID_POINTER;
    // The sign is tested before the cast, so -1 fails the first test instead of becoming a huge
    // size_t.
    if (index < 0 || size_t(index) >= list->cameras.size())
        return EDS_ERR_INVALID_INDEX;
    eds_camera_t* camera = list->cameras[size_t(index)];
    // The child gets its own count, independent of the list's, so it outlives the list until the
    // caller releases it.
    eds_retain(camera);
    *child = camera;
    return EDS_ERR_OK;
}

EdsError EdsGetDeviceInfo(EdsCameraRef ref, EdsDeviceInfo* info) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (info == nullptr)
        return EDS_ERR_INVALID_POINTER;
    EdsDeviceInfo out = {};
    copy_text(out.portName, camera->port_name);
    const stringbuffer_t& model = camera->deviceinfo.info.model;
    copy_text(out.description, std::string(model.view.text, model.view.length));
    out.subType = 1;
    const mic_usb_camera_t& usb = camera->usb;
    // For example, a USB body with vendor V and product P reports V << 16 | P. A simulated camera
    // reports EOS_UsbVendor << 16 with a zero product.
    out.reserved = camera->simulated ? (uint32_t(EOS_UsbVendor) << 16)
                                     : (uint32_t(usb.vendor) << 16 | usb.product);
    *info = out;
    return EDS_ERR_OK;
}

EdsError EdsSetCameraStateEventHandler(EdsCameraRef ref, EdsStateEvent event,
                                       EdsStateEventHandler handler, EdsVoid* context) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    // Each camera holds one handler per kind. A new call replaces the handler, the event filter
    // and the context together, and a null handler makes deliver drop events of that kind.
    camera->state_handler = handler;
    camera->state_event = event;
    camera->state_context = context;
    return EDS_ERR_OK;
}

EdsError EdsSetObjectEventHandler(EdsCameraRef ref, EdsObjectEvent event,
                                  EdsObjectEventHandler handler, EdsVoid* context) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    camera->object_handler = handler;
    camera->object_event = event;
    camera->object_context = context;
    return EDS_ERR_OK;
}

EdsError EdsSetPropertyEventHandler(EdsCameraRef ref, EdsPropertyEvent event,
                                    EdsPropertyEventHandler handler, EdsVoid* context) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    camera->property_handler = handler;
    camera->property_event = event;
    camera->property_context = context;
    return EDS_ERR_OK;
}

EdsError EdsOpenSession(EdsCameraRef ref) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    // When the interface is not running this answers EDS_ERR_DEVICE_NOT_FOUND, whereas the list
    // functions answer EDS_ERR_INTERNAL_ERROR.
    if (!eds_state().running)
        return EDS_ERR_DEVICE_NOT_FOUND;
    return eds_camera_open(*camera);
}

EdsError EdsCloseSession(EdsCameraRef ref) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_close(*camera);
}

EdsError EdsSendCommand(EdsCameraRef ref, EdsCameraCommand command, EdsInt32 parameter) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_command(*camera, command, parameter);
}

EdsError EdsSendStatusCommand(EdsCameraRef ref, EdsCameraStatusCommand command, EdsInt32) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    // The status command's parameter is not passed on.
    return eds_camera_status_command(*camera, command);
}

namespace {

// A property's value and type, of a camera or of a live-view image.
EdsError property_value(EdsBaseRef ref, EdsPropertyID property, std::vector<uint8_t>& value,
                        EdsDataType& type) {
    // Camera references go to the camera's own property code. Otherwise only a live-view image is
    // accepted, and only for its two rectangle properties.
    if (eds_camera_t* camera = as_camera(ref))
        return eds_camera_get_property(*camera, property, value, type);
    eds_evfimage_t* image = eds_cast<eds_evfimage_t>(ref, eds_object_t::Kind_EvfImage);
    if (image == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    std::vector<EdsInt32> words;
    if (property == kEdsPropID_Evf_CoordinateSystem)
        words = {image->coordinates.width, image->coordinates.height};
    else if (property == kEdsPropID_Evf_ZoomRect)
        words = {image->zoom_rect.point.x, image->zoom_rect.point.y, image->zoom_rect.size.width,
                 image->zoom_rect.size.height};
    else
        return EDS_ERR_NOT_SUPPORTED;
    // An unknown id is reported as EDS_ERR_NOT_SUPPORTED before the filled check runs, so it gets
    // that error even on an empty image.
    if (!image->filled)
        return EDS_ERR_PROPERTIES_UNAVAILABLE;
    // Each Int32 becomes 4 bytes in host order, so ZoomRect yields 16 bytes and CoordinateSystem
    // yields 8.
    value.resize(words.size() * 4);
    memcpy(value.data(), words.data(), value.size());
    type = kEdsDataType_Int32_Array;
    return EDS_ERR_OK;
}

} // namespace

// The full value is fetched just to report its type and size; the parameter argument is ignored.
EdsError EdsGetPropertySize(EdsBaseRef ref, EdsPropertyID property, EdsInt32, EdsDataType* type,
                            EdsUInt32* size) {
    if (type == nullptr || size == nullptr)
        return EDS_ERR_INVALID_POINTER;
    std::vector<uint8_t> value;
    EdsDataType kind = kEdsDataType_Unknown;
    EdsError error = property_value(ref, property, value, kind);
    if (error != EDS_ERR_OK)
        return error;
    *type = kind;
    *size = EdsUInt32(value.size());
    return EDS_ERR_OK;
}

EdsError EdsGetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32, EdsUInt32 size,
                            EdsVoid* data) {
    if (data == nullptr)
        return EDS_ERR_INVALID_POINTER;
    std::vector<uint8_t> value;
    EdsDataType kind = kEdsDataType_Unknown;
    EdsError error = property_value(ref, property, value, kind);
    if (error != EDS_ERR_OK)
        return error;
    // A buffer larger than the value is accepted. Only the value's bytes are written, and the rest
    // of the buffer is left as it was.
    if (value.size() > size)
        return EDS_ERR_INVALID_LENGTH;
    memcpy(data, value.data(), value.size());
    return EDS_ERR_OK;
}

EdsError EdsSetPropertyData(EdsBaseRef ref, EdsPropertyID property, EdsInt32, EdsUInt32 size,
                            const EdsVoid* data) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return eds_is_live(ref) ? EDS_ERR_NOT_SUPPORTED : EDS_ERR_INVALID_HANDLE;
    if (data == nullptr)
        return EDS_ERR_INVALID_POINTER;
    return eds_camera_set_property(*camera, property, static_cast<const uint8_t*>(data), size);
}

EdsError EdsGetPropertyDesc(EdsBaseRef ref, EdsPropertyID property, EdsPropertyDesc* desc) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (desc == nullptr)
        return EDS_ERR_INVALID_POINTER;
    return eds_camera_property_desc(*camera, property, *desc);
}

EdsError EdsSetCapacity(EdsCameraRef ref, EdsCapacity capacity) {
    eds_camera_t* camera = as_camera(ref);
    if (camera == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    // Sent as three operation parameters in this order: free clusters, bytes per sector, then
    // reset as 1 or 0.
    return eds_camera_transaction(*camera, EOS_OP_PCHDDCapacity,
                                  {uint32_t(capacity.numberOfFreeClusters),
                                   uint32_t(capacity.bytesPerSector), capacity.reset ? 1u : 0u});
}

EdsError EdsGetDirectoryItemInfo(EdsDirectoryItemRef ref, EdsDirectoryItemInfo* info) {
    // Uses plain eds_cast rather than as_current_item, so an item from an earlier session still
    // reports its facts. The option and dateTime fields stay 0.
    eds_item_t* item = eds_cast<eds_item_t>(ref, eds_object_t::Kind_DirectoryItem);
    if (item == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (info == nullptr)
        return EDS_ERR_INVALID_POINTER;
    EdsDirectoryItemInfo out = {};
    out.size = item->object.size;
    out.isFolder = item->object.format == EOS_FORMAT_Folder;
    out.groupID = item->object.group_id;
    copy_text(out.fileName, item->object.name);
    // CR3 maps to the generic RAW type. Formats not listed, folders included, give
    // kEdsImageType_Unknown.
    switch (item->object.format) {
    case EOS_FORMAT_JPEG: out.format = kEdsImageType_Jpeg; break;
    case EOS_FORMAT_CRW: out.format = kEdsImageType_CRW; break;
    case EOS_FORMAT_CR2: out.format = kEdsImageType_CR2; break;
    case EOS_FORMAT_CR3: out.format = kEdsImageType_RAW; break;
    case EOS_FORMAT_MOV: out.format = kEdsImageType_Movie; break;
    default: out.format = kEdsImageType_Unknown; break;
    }
    *info = out;
    return EDS_ERR_OK;
}

EdsError EdsDownload(EdsDirectoryItemRef ref, EdsUInt64 size, EdsStreamRef stream_ref) {
    eds_item_t* item = as_current_item(ref);
    eds_stream_t* stream = eds_cast<eds_stream_t>(stream_ref, eds_object_t::Kind_Stream);
    // Both references are checked before anything is sent, and an item from an earlier session
    // fails here too.
    if (item == nullptr || stream == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_download(*item, size, *stream);
}

EdsError EdsDownloadComplete(EdsDirectoryItemRef ref) {
    eds_item_t* item = as_current_item(ref);
    if (item == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_transaction(*item->camera, EOS_OP_TransferComplete, {item->object.handle});
}

EdsError EdsDownloadCancel(EdsDirectoryItemRef ref) {
    eds_item_t* item = as_current_item(ref);
    if (item == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_transaction(*item->camera, EOS_OP_CancelTransfer, {item->object.handle});
}

EdsError EdsCreateMemoryStreamFromPointer(EdsVoid* buffer, EdsUInt64 capacity,
                                          EdsStreamRef* stream) {
    // A null buffer is allowed only with zero capacity.
    if (stream == nullptr || (buffer == nullptr && capacity > 0))
        return EDS_ERR_INVALID_POINTER;
    eds_stream_t* out = new eds_stream_t();
    out->buffer = static_cast<uint8_t*>(buffer);
    out->capacity = capacity;
    *stream = out;
    return EDS_ERR_OK;
}

EdsError EdsGetPosition(EdsStreamRef ref, EdsUInt64* position) {
    eds_stream_t* stream = eds_cast<eds_stream_t>(ref, eds_object_t::Kind_Stream);
    if (stream == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (position == nullptr)
        return EDS_ERR_INVALID_POINTER;
    *position = stream->position;
    return EDS_ERR_OK;
}

EdsError EdsCreateEvfImageRef(EdsStreamRef ref, EdsEvfImageRef* image) {
    eds_stream_t* stream = eds_cast<eds_stream_t>(ref, eds_object_t::Kind_Stream);
    if (stream == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    if (image == nullptr)
        return EDS_ERR_INVALID_POINTER;
    eds_evfimage_t* out = new eds_evfimage_t();
    out->stream = stream;
    // The image holds a count on the stream, so the stream stays valid even after the caller
    // releases its own reference.
    eds_retain(stream);
    *image = out;
    return EDS_ERR_OK;
}

EdsError EdsDownloadEvfImage(EdsCameraRef ref, EdsEvfImageRef image_ref) {
    eds_camera_t* camera = as_camera(ref);
    eds_evfimage_t* image = eds_cast<eds_evfimage_t>(image_ref, eds_object_t::Kind_EvfImage);
    if (camera == nullptr || image == nullptr)
        return EDS_ERR_INVALID_HANDLE;
    return eds_camera_evf(*camera, *image);
}

EdsError EdsPumpEvents() {
    eds_state_t& state = eds_state();
    // Does nothing but return EDS_ERR_OK while the interface is not running.
    if (!state.running)
        return EDS_ERR_OK;
    if (state.usb != nullptr && mic_usb_update(state.usb) && state.added_handler != nullptr)
        state.added_handler(state.added_context);
    // Each camera is held while its handlers run: a handler may release the last count.
    std::vector<eds_camera_t*> cameras = camera_objects();
    for (eds_camera_t* camera : cameras)
        eds_retain(camera);
    const uint64_t now = timer_now();
    for (eds_camera_t* camera : cameras) {
        // A session whose socket is now empty is passed to eds_camera_lost before any poll is
        // tried for it in this pass.
        if (camera->session && !camera->gone && !camera->simulated && state.usb != nullptr &&
            !mic_usb_is_attached(state.usb, camera->usb.location))
            eds_camera_lost(*camera);
        if (camera->session && !camera->gone &&
            (camera->poll_now || now - camera->last_poll_us >= EDS_PollIntervalUs))
            eds_camera_poll(*camera);
        // Runs for every camera in the snapshot, with or without a session, so events already
        // queued still reach the handlers.
        deliver(*camera);
    }
    // A camera whose last outside count a handler released is deleted by this release.
    for (eds_camera_t* camera : cameras)
        eds_release(camera);
    return EDS_ERR_OK;
}

} // extern "C"
