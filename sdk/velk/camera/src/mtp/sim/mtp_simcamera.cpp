// The simulated PTP camera behind the pipe.
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera_private.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/mtp/mtp_framing.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/mtp_nikon.h"
#include "velk/core/file.h"
#include "velk/core/filename.h"
#include "velk/core/timer.h"

namespace velk {

namespace mtp_sim {

// These four operations are the ones the dataset faults (corruption, truncation, oversizing) act
// on.
bool is_dataset(uint16_t code) {
    return code == MTP_COMMAND_GetDeviceInfo || code == MTP_COMMAND_GetObjectInfo ||
           code == MTP_COMMAND_GetStorageInfo || code == MTP_COMMAND_GetDevicePropDesc;
}

// Once the camera's events are polled, an event becomes a polled_events entry holding only its
// first parameter. Otherwise it becomes a whole Event container with transaction id 0 and n
// parameters. In both cases it is due delay_us from now. pipe_interrupt checks only the front
// event, so a delayed event also holds back the ones queued after it.
void queue_event(mtp_simcamera_t& cam, uint32_t code, const uint32_t* params, int n,
                 uint64_t delay_us) {
    if (cam.events_polled) {
        cam.polled_events.push_back(polled_event_t{now(cam) + delay_us, static_cast<uint16_t>(code),
                                                   n > 0 ? params[0] : 0});
        return;
    }
    timed_event_t event;
    event.due = now(cam) + delay_us;
    event.container = container(MTP_ContainerHeader + 4 * n, MTP_CONTAINER_Event, code, 0);
    for (int i = 0; i < n; ++i)
        put32(event.container, params[i]);
    cam.events.push_back(std::move(event));
}

// The header and an optional shared body make one transfer, which pipe_read hands out in pieces.
// For example, a 1024-byte container is followed by an empty transfer, whose first read returns 0
// bytes and removes it.
void queue_container(mtp_simcamera_t& cam, std::vector<uint8_t> head, bytes_t body) {
    transfer_t transfer;
    transfer.head = std::move(head);
    transfer.body = std::move(body);
    size_t size = transfer.size();
    cam.bulk_in.push_back(std::move(transfer));
    // A container that fills its last packet is ended by a zero-length packet.
    if (size % 512 == 0)
        cam.bulk_in.push_back(transfer_t{});
}

void queue_response(mtp_simcamera_t& cam, uint16_t code, uint32_t id,
                    std::initializer_list<uint32_t> params = {}) {
    // The header length grows by 4 bytes per parameter. process queues the response after answer
    // has queued any data, so the host reads the data phase first.
    std::vector<uint8_t> head =
        container(MTP_ContainerHeader + 4 * static_cast<uint32_t>(params.size()),
                  MTP_CONTAINER_Response, code, id);
    for (uint32_t p : params)
        put32(head, p);
    queue_container(cam, std::move(head), nullptr);
}

// Applies the dataset faults to a dataset about to be sent.
void misbehave(mtp_simcamera_t& cam, uint16_t code, std::vector<uint8_t>& data) {
    // Datasets of 16 bytes or less are left unchanged by corrupt_counts.
    if (cam.faults.corrupt_counts && data.size() > 16) {
        if (code == MTP_COMMAND_GetDeviceInfo && data.size() > 8u + 1 + 2u * data[8] + 2 + 4) {
            // This skips the vendor description string (a length byte plus 2 bytes per character)
            // and the 2-byte mode. It then sets the count word of the first array after them to
            // 0x7FFFFFFF. For example, with an empty description the count starts at byte 11.
            size_t at = 8 + 1 + 2 * data[8] + 2;
            data[at] = data[at + 1] = data[at + 2] = 0xFF;
            data[at + 3] = 0x7F;
        } else if (code == MTP_COMMAND_GetObjectInfo && data.size() > 60) {
            // A size far beyond the object.
            data[8] = 0xF0;
            data[9] = data[10] = data[11] = 0xFF;
        } else if (code == MTP_COMMAND_GetDevicePropDesc) {
            // The form flag follows the code, the type, the get/set byte, and the default and
            // current values. Only types with a fixed size (non-zero) are touched. For example, a
            // 16-bit property has its form flag at byte 9.
            unsigned size = mtp_datatype_size(get16(&data[2]));
            size_t form = 5 + 2 * size;
            // In an enumeration the 16-bit count right after the flag becomes 0xFFFF. In a range
            // the step, which follows the minimum and maximum, is zeroed.
            if (size > 0 && data.size() >= form + 3 && data[form] == MTP_FORM_Enumeration)
                data[form + 1] = data[form + 2] = 0xFF;
            else if (size > 0 && data.size() >= form + 1 + 3 * size && data[form] == MTP_FORM_Range)
                memset(&data[form + 1 + 2 * size], 0, size); // a step of zero
        }
    }
    // Truncation comes after corruption and halves what is left, so 100 bytes become 50.
    if (cam.faults.truncate_datasets)
        data.resize(data.size() / 2);
}

void send_data(mtp_simcamera_t& cam, uint16_t code, uint32_t id, std::vector<uint8_t> data) {
    if (is_dataset(code))
        misbehave(cam, code, data);
    // The header then claims 1 MiB more than is sent, but the data itself is not padded.
    uint32_t extra = cam.faults.oversize_datasets && is_dataset(code) ? (1u << 20) : 0;
    std::vector<uint8_t> head =
        container(MTP_ContainerHeader + static_cast<uint32_t>(data.size()) + extra,
                  MTP_CONTAINER_Data, code, id);
    head.insert(head.end(), data.begin(), data.end());
    queue_container(cam, std::move(head), nullptr);
}

std::vector<uint8_t> storage_info(const mtp_simcamera_t& cam) {
    // The StorageInfo is built fresh on each request. Free space is the capacity minus the bytes
    // of the objects held, floored at zero, and the volume label is an empty string.
    std::vector<uint8_t> data;
    uint64_t used = 0;
    for (const object_t& object : cam.objects)
        used += object.data->size();
    put16(data, 4); // removable RAM
    put16(data, 2); // generic hierarchical
    put16(data, 0); // read-write
    put64(data, cam.profile.storage_capacity);
    put64(data, used < cam.profile.storage_capacity ? cam.profile.storage_capacity - used : 0);
    put32(data, 0xFFFFFFFF);
    put_string(data, cam.profile.storage_description.view.text);
    put_string(data, "");
    return data;
}

object_t* find_object(mtp_simcamera_t& cam, uint32_t handle) {
    // The first object with the handle wins.
    for (object_t& object : cam.objects)
        if (object.handle == handle)
            return &object;
    return nullptr;
}

mtp_propertyinfo_t* find_property(mtp_simcamera_t& cam, int32_t code) {
    // The camera owns its profile copy, so writing through this pointer changes what later
    // requests answer.
    return const_cast<mtp_propertyinfo_t*>(mtp_profile_find_property(cam.profile, code));
}

// Gives the full paths of the folder's files. The result is empty when the folder cannot be set or
// listed, and every filename is released either way.
std::vector<std::string> folder_files(string_t folder) {
    pathname_t path;
    pathname_initialise(path);
    std::vector<filename_t> files;
    std::vector<std::string> found;
    if (pathname_set(path, folder) && path_find_files(files, path))
        for (filename_t& file : files)
            found.emplace_back(file.full_name.view.text);
    for (filename_t& file : files)
        filename_release(file);
    pathname_release(path);
    return found;
}

// Loaded bytes are shared between the cache and the objects. A failed load is not cached, so it is
// tried again on the next capture.
bytes_t load_image(mtp_simcamera_t& cam, const std::string& path) {
    auto cached = cam.image_cache.find(path);
    if (cached != cam.image_cache.end())
        return cached->second;
    filecontents_t contents;
    filecontents_initialise(contents);
    bytes_t bytes;
    if (filecontents_load(contents, string_make(path.c_str())))
        bytes = std::make_shared<const std::vector<uint8_t>>(contents.data,
                                                             contents.data + contents.length);
    filecontents_release(contents);
    if (bytes)
        cam.image_cache[path] = bytes;
    return bytes;
}

// Images are used in turn, so with three images the fourth photo repeats the first. Handle 0 takes
// a fresh handle, and the file name uses the handle modulo 10000, so handle 12345 gives
// DSC_2345.JPG. A photo with an existing handle replaces that object in place. On a null return
// the image index has still advanced but no busy time is set. The returned pointer is only valid
// until the objects vector changes.
object_t* take_photo(mtp_simcamera_t& cam, uint32_t handle) {
    if (cam.images.empty())
        return nullptr;
    const std::string& path = cam.images[cam.next_image++ % cam.images.size()];
    bytes_t data = load_image(cam, path);
    if (!data)
        return nullptr;
    object_t object;
    object.handle = handle != 0 ? handle : cam.next_handle++;
    char name[32];
    snprintf(name, sizeof(name), "DSC_%04u.JPG", object.handle % 10000);
    object.name = name;
    object.data = data;
    cam.busy_until = now(cam) + uint64_t(cam.profile.busy_after_capture_ms) * 1000;
    for (object_t& existing : cam.objects)
        if (existing.handle == object.handle) {
            existing = object;
            return &existing;
        }
    cam.objects.push_back(object);
    return &cam.objects.back();
}

} // namespace mtp_sim

namespace {

using namespace mtp_sim;

// Both events are delayed by the busy time, so they arrive once commands stop answering
// Device_Busy. CaptureComplete carries the capture's transaction id.
uint16_t capture(mtp_simcamera_t& cam, uint32_t id) {
    object_t* object = take_photo(cam, 0);
    if (object == nullptr)
        return MTP_RESPONSE_GeneralError;
    uint64_t delay = uint64_t(cam.profile.busy_after_capture_ms) * 1000;
    queue_event(cam, MTP_EVENT_ObjectAdded, &object->handle, 1, delay);
    queue_event(cam, MTP_EVENT_CaptureComplete, &id, 1, delay);
    return MTP_RESPONSE_OK;
}

uint16_t set_property(mtp_simcamera_t& cam, uint32_t code, const std::vector<uint8_t>& data) {
    mtp_propertyinfo_t* info = find_property(cam, static_cast<int32_t>(code));
    if (info == nullptr)
        return MTP_RESPONSE_DevicePropNotSupported;
    // A zero get/set byte makes the property read-only.
    if (info->getset == 0)
        return 0x200F; // Access_Denied
    mtp_buffer_t buffer;
    mtp_buffer_initialise(buffer);
    mtp_buffer_append(buffer, data.data(), static_cast<uint32_t>(data.size()));
    mtp_datavalue_t value;
    mtp_datavalue_initialise(value, info->datatype);
    unsigned long cursor = 0;
    uint16_t response = MTP_RESPONSE_InvalidDevicePropFormat;
    // The data must parse as exactly one value of the property's type, with no bytes left over.
    // Otherwise the answer is InvalidDevicePropFormat.
    if (mtp_datavalue_parse(value, buffer, cursor) && cursor == buffer.len) {
        response = MTP_RESPONSE_InvalidDevicePropValue;
        // Any form other than none requires the value to be found in the dataset's values. Only an
        // accepted value changes the property and raises DevicePropChanged.
        if (info->dataset.form == MTP_FORM_None ||
            mtp_datavalue_find_index(info->dataset.values, value) >= 0) {
            mtp_datavalue_copy(info->current_value, value);
            queue_event(cam, MTP_EVENT_DevicePropChanged, &code, 1, 0);
            response = MTP_RESPONSE_OK;
        }
    }
    mtp_datavalue_release(value);
    mtp_buffer_release(buffer);
    return response;
}

// Answers one operation; data for the host is queued before the response.
uint16_t answer(mtp_simcamera_t& cam, const mtp_simoperation_t& op) {
    // The return value is the response code only. Any data phase is queued here through send_data,
    // before process queues the response.
    const uint32_t* p = op.params;
    std::vector<uint8_t> data;
    switch (op.code) {
    case MTP_COMMAND_GetDeviceInfo:
        data.assign(cam.profile.deviceinfo_bytes.data,
                    cam.profile.deviceinfo_bytes.data + cam.profile.deviceinfo_bytes.len);
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    // This is only reached with a session open, because process answers nothing but GetDeviceInfo
    // outside a session.
    case MTP_COMMAND_CloseSession:
        cam.session_open = false;
        eos_session_changed(cam);
        return MTP_RESPONSE_OK;
    case MTP_COMMAND_GetStorageIDs:
        // There is one storage: a count of 1, then the profile's id.
        put32(data, 1);
        put32(data, cam.profile.storage_id);
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    case MTP_COMMAND_GetStorageInfo:
        if (op.nparams < 1 || p[0] != cam.profile.storage_id)
            return MTP_RESPONSE_InvalidStorageID;
        send_data(cam, op.code, op.transaction_id, storage_info(cam));
        return MTP_RESPONSE_OK;
    case MTP_COMMAND_GetObjectHandles:
        // 0xFFFFFFFF asks for all storages. The other filter parameters are ignored, so every
        // object is listed.
        if (op.nparams >= 1 && p[0] != cam.profile.storage_id && p[0] != 0xFFFFFFFF)
            return MTP_RESPONSE_InvalidStorageID;
        put32(data, static_cast<uint32_t>(cam.objects.size()));
        for (const object_t& object : cam.objects)
            put32(data, object.handle);
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    case MTP_COMMAND_GetObjectInfo: {
        object_t* object = op.nparams >= 1 ? find_object(cam, p[0]) : nullptr;
        if (object == nullptr)
            return MTP_RESPONSE_InvalidObjectHandle;
        put32(data, cam.profile.storage_id);
        put16(data, object->format);
        put16(data, 0);
        put32(data, static_cast<uint32_t>(object->data->size()));
        // The file name starts at byte 52, with the fields before it zeroed. The three zero bytes
        // after it are the capture date, modification date and keywords, each as an empty string.
        data.resize(52, 0);
        put_string(data, object->name.c_str());
        data.push_back(0);
        data.push_back(0);
        data.push_back(0);
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    }
    case MTP_COMMAND_GetObject:
    case MTP_COMMAND_GetThumb: {
        object_t* object = op.nparams >= 1 ? find_object(cam, p[0]) : nullptr;
        if (object == nullptr)
            return MTP_RESPONSE_InvalidObjectHandle;
        // A thumbnail is the whole object itself, and only an EXIF JPEG object has one.
        if (op.code == MTP_COMMAND_GetThumb && object->format != MTP_FORMAT_EXIF_JPEG)
            return MTP_RESPONSE_NoThumbnailPresent;
        const bool whole = op.code == MTP_COMMAND_GetThumb;
        const bool unbounded = cam.faults.unbounded_objects && !whole;
        bytes_t body = object->data;
        // The cut fault sends half the body while the header still states the full size. For
        // example, a 10,000-byte object sends 5,000 bytes under a header claiming 10,000. The
        // unbounded fault writes 0xFFFFFFFF as the length instead.
        if (cam.faults.cut_objects && !whole)
            body = std::make_shared<const std::vector<uint8_t>>(
                body->begin(), body->begin() + static_cast<long>(body->size() / 2));
        queue_container(
            cam,
            container(unbounded ? 0xFFFFFFFFu
                                : MTP_ContainerHeader + static_cast<uint32_t>(object->data->size()),
                      MTP_CONTAINER_Data, op.code, op.transaction_id),
            body);
        return MTP_RESPONSE_OK;
    }
    case MTP_COMMAND_DeleteObject:
        // Only the first object with the handle is removed. Erasing moves the objects after it, so
        // earlier object pointers must not be kept.
        for (size_t i = 0; op.nparams >= 1 && i < cam.objects.size(); ++i)
            if (cam.objects[i].handle == p[0]) {
                cam.objects.erase(cam.objects.begin() + static_cast<long>(i));
                return MTP_RESPONSE_OK;
            }
        return MTP_RESPONSE_InvalidObjectHandle;
    case MTP_COMMAND_InitiateCapture: return capture(cam, op.transaction_id);
    case MTP_COMMAND_GetDevicePropDesc:
    case MTP_COMMAND_GetDevicePropValue: {
        mtp_propertyinfo_t* info =
            op.nparams >= 1 ? find_property(cam, static_cast<int32_t>(p[0])) : nullptr;
        if (info == nullptr)
            return MTP_RESPONSE_DevicePropNotSupported;
        mtp_buffer_t buffer;
        mtp_buffer_initialise(buffer);
        unsigned long cursor = 0;
        // Desc sends the whole description, while Value sends only the current value. An encoding
        // failure answers GeneralError with no data phase.
        bool ok = op.code == MTP_COMMAND_GetDevicePropDesc
                      ? mtp_propertyinfo_write(*info, buffer, cursor)
                      : mtp_datavalue_write(info->current_value, buffer, cursor);
        if (ok)
            data.assign(buffer.data, buffer.data + buffer.len);
        mtp_buffer_release(buffer);
        if (!ok)
            return MTP_RESPONSE_GeneralError;
        send_data(cam, op.code, op.transaction_id, std::move(data));
        return MTP_RESPONSE_OK;
    }
    case MTP_COMMAND_SetDevicePropValue:
        // The value comes from the data container the host sent after the command.
        return op.nparams >= 1 ? set_property(cam, p[0], op.data)
                               : uint16_t(MTP_RESPONSE_ParameterNotSupported);
    default: {
        // Other operations go to the vendor module, Nikon before EOS. A result of 0 means the
        // module does not handle the operation.
        uint16_t response = cam.nikon != nullptr ? nikon_answer(cam, op)
                            : cam.eos != nullptr ? eos_answer(cam, op)
                                                 : 0;
        return response != 0 ? response : uint16_t(MTP_RESPONSE_OperationNotSupported);
    }
    }
}

bool has_data_out(const mtp_simcamera_t& cam, uint16_t code) {
    // These operations expect a data container from the host after the command, so take_incoming
    // holds the command back until that container arrives.
    return code == MTP_COMMAND_SetDevicePropValue || eos_has_data_out(cam, code);
}

// Checks session and transaction id as a strict camera does, then answers.
void process(mtp_simcamera_t& cam, const std::vector<uint8_t>& command,
             const std::vector<uint8_t>* data) {
    // The counter is a single static shared by every simulated camera in the process, so sequence
    // numbers order operations across all of them.
    static std::atomic<uint64_t> arrivals{0};
    mtp_simoperation_t op;
    op.received_us = now(cam);
    op.sequence = ++arrivals;
    uint32_t length = get32(&command[0]);
    op.code = get16(&command[6]);
    op.transaction_id = get32(&command[8]);
    // The parameter count comes from the container length. For example, a 20-byte command with a
    // 12-byte header has two parameters. take_incoming has already refused lengths shorter than
    // the header.
    op.nparams = static_cast<int>((length - MTP_ContainerHeader) / 4);
    if (op.nparams > 5)
        op.nparams = 5;
    for (int i = 0; i < op.nparams; ++i)
        op.params[i] = get32(&command[MTP_ContainerHeader + 4 * i]);
    if (data != nullptr)
        op.data.assign(data->begin() + MTP_ContainerHeader, data->end());

    uint16_t response;
    // Opening a session needs transaction id 0 and a non-zero session id. After that, the next
    // transaction must be 1.
    if (op.code == MTP_COMMAND_OpenSession) {
        if (cam.session_open)
            response = MTP_RESPONSE_SessionAlreadyOpen;
        else if (op.transaction_id != 0)
            response = MTP_RESPONSE_InvalidTransactionID;
        else if (op.nparams < 1 || op.params[0] == 0)
            response = MTP_RESPONSE_InvalidParameter;
        else {
            cam.session_open = true;
            cam.session_id = op.params[0];
            cam.expected_id = 1;
            eos_session_changed(cam);
            response = MTP_RESPONSE_OK;
        }
    } else if (!cam.session_open) {
        // Outside a session only GetDeviceInfo with transaction id 0 is answered.
        response = op.code != MTP_COMMAND_GetDeviceInfo ? uint16_t(MTP_RESPONSE_SessionNotOpen)
                   : op.transaction_id != 0 ? uint16_t(MTP_RESPONSE_InvalidTransactionID)
                                            : answer(cam, op);
    } else if (op.transaction_id != cam.expected_id) {
        // A wrong id is refused and expected_id does not advance, so the host must resend with the
        // id the camera expects.
        response = MTP_RESPONSE_InvalidTransactionID;
    } else {
        // The id wraps from 0xFFFFFFFE back to 1, skipping 0 and 0xFFFFFFFF. It advances even when
        // the answer below is Device_Busy, so a retry needs the next id.
        cam.expected_id = cam.expected_id >= 0xFFFFFFFEu ? 1 : cam.expected_id + 1;
        // The busy fault counts down once per refused command. A busy_operation of 0 means any
        // operation is refused. CloseSession is never refused as busy.
        if (cam.faults.busy_commands > 0 && op.code != MTP_COMMAND_CloseSession &&
            (cam.faults.busy_operation == 0 || cam.faults.busy_operation == op.code)) {
            --cam.faults.busy_commands;
            response = MTP_RESPONSE_DeviceBusy;
        } else if (now(cam) < cam.busy_until && op.code != MTP_COMMAND_CloseSession &&
                   !eos_answers_while_busy(cam, op.code)) {
            response = MTP_RESPONSE_DeviceBusy;
        } else {
            response = answer(cam, op);
        }
    }
    // A response is queued for every operation, refusals included. While a session is open, the
    // flood fault then adds one ObjectAdded with a fresh handle per operation, after the response.
    op.response = response;
    queue_response(cam, response, op.transaction_id);
    if (cam.faults.flood_events > 0 && cam.session_open) {
        --cam.faults.flood_events;
        const uint32_t handle = cam.next_flood_handle++;
        queue_event(cam, MTP_EVENT_ObjectAdded, &handle, 1, 0);
    }
    // Every operation is recorded, including refused ones and those answered outside a session.
    cam.operations.push_back(std::move(op));
}

// Takes whole containers off the bulk-out stream.
void take_incoming(mtp_simcamera_t& cam) {
    while (cam.incoming.size() >= MTP_ContainerHeader) {
        uint32_t length = get32(&cam.incoming[0]);
        uint16_t type = get16(&cam.incoming[4]);
        // 32 bytes is a header plus the five parameters process reads at most.
        if (length < MTP_ContainerHeader || (type == MTP_CONTAINER_Command && length > 32)) {
            // A stream the camera cannot follow: it drops it, as a real one stalls.
            log_writef(LEVEL_Error, log_camera, "Simulated PTP camera: bad container dropped");
            cam.incoming.clear();
            cam.command.clear();
            return;
        }
        // A container split across writes waits here until its remaining bytes arrive.
        if (cam.incoming.size() < length)
            return;
        std::vector<uint8_t> whole(cam.incoming.begin(), cam.incoming.begin() + length);
        cam.incoming.erase(cam.incoming.begin(), cam.incoming.begin() + length);
        // A data container with no pending command is dropped, and so is any other container type.
        if (type == MTP_CONTAINER_Command) {
            if (has_data_out(cam, get16(&whole[6])))
                cam.command = std::move(whole);
            else
                process(cam, whole, nullptr);
        } else if (type == MTP_CONTAINER_Data && !cam.command.empty()) {
            std::vector<uint8_t> command = std::move(cam.command);
            cam.command.clear();
            process(cam, command, &whole);
        }
    }
}

// True when the camera is silent: the transfer then waited for its time-out (or for the
// silence to end) and answers nothing.
bool wait_silent(mtp_simcamera_t& cam, unsigned timeout_ms) {
    std::unique_lock<std::mutex> lock(cam.silence_mutex);
    if (!cam.silent)
        return false;
    // Whether the silence ends or the time-out passes, the result is true. The transfer therefore
    // reports a time-out even if the silence ended while it waited.
    cam.silence_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                 [&] { return !cam.silent; });
    return true;
}

long pipe_write(const unsigned char* data, unsigned long count, unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // The whole write is accepted, and complete containers are answered before returning. Answers
    // are therefore already queued when the host's next read arrives.
    cam.incoming.insert(cam.incoming.end(), data, data + count);
    take_incoming(cam);
    return static_cast<long>(count);
}

long pipe_read(unsigned char* data, unsigned long capacity, unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // A read never spans two containers. It returns at most what is left of the front transfer.
    if (cam.bulk_in.empty())
        return MTP_PIPE_Timeout;
    if (cam.faults.slow_delay_us > 0)
        usleep(cam.faults.slow_delay_us);
    transfer_t& transfer = cam.bulk_in.front();
    size_t left = transfer.size() - transfer.position;
    size_t count = left < capacity ? left : capacity;
    if (cam.faults.slow_chunk > 0 && count > cam.faults.slow_chunk)
        count = cam.faults.slow_chunk;
    size_t done = 0;
    while (done < count) {
        size_t at = transfer.position + done;
        if (at < transfer.head.size()) {
            size_t n = std::min(count - done, transfer.head.size() - at);
            memcpy(data + done, transfer.head.data() + at, n);
            done += n;
        } else {
            size_t n = count - done;
            size_t from = at - transfer.head.size();
            // The limit counts body bytes over all objects sent so far. A read that would pass it
            // sends nothing, and gone stays set, so every later pipe call fails.
            if (cam.faults.drop_after_bytes >= 0 &&
                cam.object_bytes_sent + n > static_cast<uint64_t>(cam.faults.drop_after_bytes)) {
                // The camera drops off the bus in the middle of the photo.
                cam.gone = true;
                return MTP_PIPE_Error;
            }
            memcpy(data + done, transfer.body->data() + from, n);
            cam.object_bytes_sent += n;
            done += n;
        }
    }
    // Once a transfer is fully read it is removed. An empty transfer is removed by the read that
    // returns 0 bytes.
    transfer.position += count;
    if (transfer.position >= transfer.size())
        cam.bulk_in.pop_front();
    return static_cast<long>(count);
}

long pipe_interrupt(unsigned char* data, unsigned long capacity, unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // Only the front event is checked. An event larger than capacity is cut short, and the rest of
    // it is lost.
    if (cam.events.empty() || cam.events.front().due > now(cam))
        return MTP_PIPE_Timeout;
    std::vector<uint8_t> event = std::move(cam.events.front().container);
    cam.events.pop_front();
    size_t count = event.size() < capacity ? event.size() : capacity;
    memcpy(data, event.data(), count);
    return static_cast<long>(count);
}

// The class requests go to the control endpoint, which a hung body leaves unanswered as
// it does its bulk pipes: a silent camera answers none of them either.

// Cancel Request: the camera drops what it still had to send and what it was still
// receiving, and stays in its session; the cancelled transaction's id stays used.
long pipe_cancel(uint32_t, unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // Events already queued for the interrupt pipe are kept, and expected_id is unchanged.
    cam.bulk_in.clear();
    cam.incoming.clear();
    cam.command.clear();
    return 0;
}

long pipe_get_status(uint16_t& code, uint8_t*, int, int& count, unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // The status is always OK with no parameters.
    code = MTP_RESPONSE_OK;
    count = 0;
    return 0;
}

// Device Reset: the session is closed and both pipes are emptied.
long pipe_reset(unsigned timeout_ms, void* user) {
    mtp_simcamera_t& cam = *static_cast<mtp_simcamera_t*>(user);
    if (cam.gone)
        return MTP_PIPE_Error;
    if (wait_silent(cam, timeout_ms))
        return MTP_PIPE_Timeout;
    // Events, objects and the profile's property values are kept. Only the transfers, the pending
    // command and the session state are reset.
    cam.bulk_in.clear();
    cam.incoming.clear();
    cam.command.clear();
    cam.session_open = false;
    cam.expected_id = 0;
    eos_session_changed(cam);
    return 0;
}

long pipe_clear_halt(uint8_t, void* user) {
    // Unlike the other requests, this one ignores silence.
    return static_cast<mtp_simcamera_t*>(user)->gone ? MTP_PIPE_Error : 0;
}

} // namespace

mtp_simcamera_t* mtp_simcamera_create(const mtp_profile_t& profile, string_t image_folder) {
    // A profile made in code has not been through the loader's bounds: a live-view offset
    // of 4 GiB would otherwise be a 4 GiB answer.
    if (!mtp_profile_check(profile, string_make("simulated camera")))
        return nullptr;
    mtp_simcamera_t* cam = new mtp_simcamera_t();
    mtp_profile_initialise(cam->profile);
    // A deep copy through the profile's own wire form.
    mtp_buffer_append(cam->profile.deviceinfo_bytes, profile.deviceinfo_bytes.data,
                      profile.deviceinfo_bytes.len);
    unsigned long cursor = 0;
    // The DeviceInfo is parsed again from the copied bytes. The parse result is not checked.
    mtp_deviceinfo_parse(cam->profile.deviceinfo, cam->profile.deviceinfo_bytes, cursor);
    mtp_buffer_t bytes;
    mtp_buffer_initialise(bytes);
    // Each description is written to its wire form and parsed back into a fresh one, so the camera
    // shares no storage with the caller's profile. A description that fails either step is
    // dropped.
    for (uint32_t i = 0; i < profile.properties.count; ++i) {
        const mtp_propertyinfo_t& from = profile.properties.items[i];
        mtp_buffer_clear(bytes);
        cursor = 0;
        mtp_propertyinfo_t info;
        mtp_propertyinfo_initialise(info, from.code);
        bool ok = mtp_propertyinfo_write(from, bytes, cursor);
        cursor = 0;
        if (ok && mtp_propertyinfo_parse(info, bytes, cursor))
            vector_append(cam->profile.properties, info);
        else
            mtp_propertyinfo_release(info);
    }
    mtp_buffer_release(bytes);
    cam->profile.storage_id = profile.storage_id;
    stringbuffer_set(cam->profile.storage_description, profile.storage_description.view);
    cam->profile.storage_capacity = profile.storage_capacity;
    mtp_buffer_append(cam->profile.storageinfo_bytes, profile.storageinfo_bytes.data,
                      profile.storageinfo_bytes.len);
    // The list is cleared first so the result holds exactly the source profile's capture
    // operations.
    vector_clear(cam->profile.capture_operations);
    for (uint32_t i = 0; i < profile.capture_operations.count; ++i)
        vector_append(cam->profile.capture_operations, profile.capture_operations.items[i]);
    cam->profile.busy_after_capture_ms = profile.busy_after_capture_ms;
    for (uint32_t i = 0; i < profile.vendor_properties.count; ++i)
        vector_append(cam->profile.vendor_properties, profile.vendor_properties.items[i]);
    cam->profile.ready_busy_polls = profile.ready_busy_polls;
    cam->profile.liveview_header_offset = profile.liveview_header_offset;
    cam->profile.liveview_jpeg_offset = profile.liveview_jpeg_offset;
    mtp_profile_copy_behaviour(cam->profile, profile);
    mtp_buffer_append(cam->profile.events_bytes, profile.events_bytes.data,
                      profile.events_bytes.len);

    // The image list is read once here, so files added to the folder later are never used.
    cam->images = mtp_sim::folder_files(image_folder);
    // Nikon is chosen by manufacturer before EOS is checked, so a Nikon profile with events gets
    // only the Nikon module. With neither module, vendor operations answer OperationNotSupported.
    if (mtp_names_is_manufacturer(mtp_nikon_names, cam->profile.deviceinfo.manufacturer.view))
        cam->nikon = nikon_create(*cam, image_folder);
    else if (mtp_profile_is_eos(cam->profile))
        cam->eos = eos_create(*cam, image_folder);
    return cam;
}

void mtp_simcamera_destroy(mtp_simcamera_t* camera) {
    // A null camera is ignored.
    if (camera == nullptr)
        return;
    nikon_destroy(camera->nikon);
    eos_destroy(camera->eos);
    mtp_profile_release(camera->profile);
    delete camera;
}

mtp_pipe_t mtp_simcamera_pipe(mtp_simcamera_t* camera) {
    mtp_pipe_t pipe;
    pipe.write_bulk = pipe_write;
    pipe.read_bulk = pipe_read;
    pipe.read_interrupt = pipe_interrupt;
    pipe.cancel = pipe_cancel;
    pipe.get_status = pipe_get_status;
    pipe.reset = pipe_reset;
    pipe.clear_halt = pipe_clear_halt;
    pipe.user_data = camera;
    // This matches the 512 bytes queue_container uses to decide on a zero-length packet.
    pipe.packet_size = 512;
    return pipe;
}

mtp_simcamera_t* mtp_simcamera_from_pipe(const mtp_pipe_t& pipe) {
    // A simulated pipe is recognised by its read function. Any other pipe gives null.
    return pipe.read_bulk == pipe_read ? static_cast<mtp_simcamera_t*>(pipe.user_data) : nullptr;
}

const mtp_profile_t& mtp_simcamera_profile(const mtp_simcamera_t* camera) {
    return camera->profile;
}

mtp_simfaults_t& mtp_simcamera_faults(mtp_simcamera_t* camera) { return camera->faults; }

void mtp_simcamera_set_clock(mtp_simcamera_t* camera, uint64_t (*clock)()) {
    camera->clock = clock;
}

const std::vector<mtp_simoperation_t>& mtp_simcamera_operations(const mtp_simcamera_t* camera) {
    return camera->operations;
}

void mtp_simcamera_clear_operations(mtp_simcamera_t* camera) { camera->operations.clear(); }

// The current value becomes the index-th allowed value and DevicePropChanged is raised, as if the
// camera changed it itself. The get/set byte is not checked. The result is false for an unknown
// code or an index past the values.
bool mtp_simcamera_set_property(mtp_simcamera_t* camera, int32_t code, uint32_t index) {
    mtp_propertyinfo_t* info = find_property(*camera, code);
    if (info == nullptr || index >= mtp_datavalue_num_elements(info->dataset.values))
        return false;
    mtp_datavalue_t value = mtp_datavalue_get_element(info->dataset.values, index);
    mtp_datavalue_copy(info->current_value, value);
    mtp_datavalue_release(value);
    uint32_t param = static_cast<uint32_t>(code);
    queue_event(*camera, MTP_EVENT_DevicePropChanged, &param, 1, 0);
    return true;
}

const mtp_propertyinfo_t* mtp_simcamera_property(const mtp_simcamera_t* camera, int32_t code) {
    return mtp_profile_find_property(camera->profile, code);
}

void mtp_simcamera_raise_event(mtp_simcamera_t* camera, int32_t code, uint32_t param) {
    // The event has one parameter and is due at once.
    queue_event(*camera, static_cast<uint32_t>(code), &param, 1, 0);
}

uint32_t mtp_simcamera_num_objects(const mtp_simcamera_t* camera) {
    return static_cast<uint32_t>(camera->objects.size());
}

const std::vector<uint8_t>* mtp_simcamera_object_data(const mtp_simcamera_t* camera,
                                                      uint32_t handle) {
    // Objects the camera lists come first. Otherwise the lookup falls back to the data the EOS
    // module holds.
    for (const object_t& object : camera->objects)
        if (object.handle == handle)
            return object.data.get();
    return eos_held_data(*camera, handle);
}

bool mtp_simcamera_session_open(const mtp_simcamera_t* camera) { return camera->session_open; }

void mtp_simcamera_set_silent(mtp_simcamera_t* camera, bool silent) {
    {
        std::lock_guard<std::mutex> lock(camera->silence_mutex);
        camera->silent = silent;
    }
    camera->silence_changed.notify_all();
}

// This becomes true once the camera drops off the bus, as pipe_read does when drop_after_bytes is
// passed.
bool mtp_simcamera_is_gone(const mtp_simcamera_t* camera) { return camera->gone; }

} // namespace velk
