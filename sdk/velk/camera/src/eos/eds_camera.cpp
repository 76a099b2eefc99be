// One camera of the EOS camera interface on the PTP framing: its DeviceInfo, its session,
// transactions with their answers as the interface's error codes, the event polls that
// fill its property store, and the conversions between the interface's values and the
// EOS extension's (eos_ptp.h).
#include <algorithm>
#include <cstring>
#include <ctime>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eds_private.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mic/mic_sim_transport.h"
#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/core/log.h"
#include "velk/core/thread.h"
#include "velk/core/timer.h"

namespace velk {

namespace {

// Assembles four bytes little-endian, for example 01 02 00 00 gives 0x0201 (513). The caller must
// supply four readable bytes.
uint32_t read32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Appends exactly four bytes, low byte first, so 0x12345678 becomes 78 56 34 12. Every interface
// value built here is a run of these words.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
// A value of up to four bytes as sent (a shorter one is padded with zeros).
uint32_t value32(const std::vector<uint8_t>& value) {
    uint8_t bytes[4] = {};
    // Bytes past the fourth are ignored and an empty value reads as 0, so two bytes 10 00 give 16.
    memcpy(bytes, value.data(), std::min<size_t>(4, value.size()));
    return read32(bytes);
}

// How a property's value reads in the interface.
enum encoding_t { Enc_U32, Enc_Battery, Enc_Time, Enc_Text, Enc_SaveTo, Enc_Quality, Enc_Focus };

// One row ties a body's property code to an interface id, to how its bytes are converted in both
// directions, and to whether eds_camera_set_property may write it.
struct property_map_t {
    uint16_t code;
    EdsPropertyID id;
    encoding_t encoding;
    bool settable;
};

// Searched linearly both ways, by code in eds_property_id and by id in map_of_id, and the first
// matching row wins. Codes absent here are still stored by apply, but they raise no property event
// and cannot be read through the interface.
const property_map_t property_map[] = {
    {EOS_PROP_Aperture, kEdsPropID_Av, Enc_U32, true},
    {EOS_PROP_ShutterSpeed, kEdsPropID_Tv, Enc_U32, true},
    {EOS_PROP_ISOSpeed, kEdsPropID_ISOSpeed, Enc_U32, true},
    {EOS_PROP_ExpCompensation, kEdsPropID_ExposureCompensation, Enc_U32, true},
    {EOS_PROP_AutoExposureMode, kEdsPropID_AEMode, Enc_U32, true},
    {EOS_PROP_DriveMode, kEdsPropID_DriveMode, Enc_U32, true},
    {EOS_PROP_MeteringMode, kEdsPropID_MeteringMode, Enc_U32, true},
    {EOS_PROP_FocusMode, kEdsPropID_AFMode, Enc_U32, true},
    {EOS_PROP_WhiteBalance, kEdsPropID_WhiteBalance, Enc_U32, true},
    {EOS_PROP_BatteryPower, kEdsPropID_BatteryLevel, Enc_Battery, false},
    {EOS_PROP_CameraTime, kEdsPropID_DateTime, Enc_Time, true},
    {EOS_PROP_Owner, kEdsPropID_OwnerName, Enc_Text, true},
    {EOS_PROP_AvailableShots, kEdsPropID_AvailableShots, Enc_U32, false},
    {EOS_PROP_CaptureDestination, kEdsPropID_SaveTo, Enc_SaveTo, true},
    {EOS_PROP_ImageFormat, kEdsPropID_ImageQuality, Enc_Quality, true},
    {EOS_PROP_SerialNumber, kEdsPropID_BodyIDEx, Enc_Text, false},
    {EOS_PROP_EVFOutputDevice, kEdsPropID_Evf_OutputDevice, Enc_U32, true},
    {EOS_PROP_DepthOfFieldPreview, kEdsPropID_Evf_DepthOfFieldPreview, Enc_U32, true},
    {EOS_PROP_EVFRecordStatus, kEdsPropID_Record, Enc_U32, true},
    {EOS_PROP_Artist, kEdsPropID_Artist, Enc_Text, true},
    {EOS_PROP_FocusInfoEx, kEdsPropID_FocusInfo, Enc_Focus, false},
};

// A null answer makes the get, set and description calls answer EDS_ERR_NOT_SUPPORTED.
const property_map_t* map_of_id(EdsPropertyID id) {
    for (const property_map_t& m : property_map)
        if (m.id == id)
            return &m;
    return nullptr;
}

// The size of kEdsPropID_FocusInfo's block.
constexpr uint32_t FocusInfoBytes = 4120;
// The battery level the interface gives for external power.
constexpr uint32_t ExternalPower = 101;
// GetViewFinderData's first parameter.
constexpr uint32_t ViewFinderRequest = 0x00100000;

// Turns a PTP or EOS response code into the interface's error. Some pairs of responses share one
// error, and any code not listed becomes EDS_ERR_DEVICE_INTERNAL_ERROR.
EdsError error_of(uint16_t response) {
    switch (response) {
    case MTP_RESPONSE_OK: return EDS_ERR_OK;
    case MTP_RESPONSE_DeviceBusy: return EDS_ERR_DEVICE_BUSY;
    case MTP_RESPONSE_OperationNotSupported: return EDS_ERR_NOT_SUPPORTED;
    case MTP_RESPONSE_SessionNotOpen: return EDS_ERR_SESSION_NOT_OPEN;
    case MTP_RESPONSE_InvalidTransactionID: return EDS_ERR_INVALID_TRANSACTIONID;
    case MTP_RESPONSE_IncompleteTransfer: return EDS_ERR_INCOMPLETE_TRANSFER;
    case MTP_RESPONSE_InvalidObjectHandle: return EDS_ERR_INVALID_HANDLE;
    case MTP_RESPONSE_DevicePropNotSupported: return EDS_ERR_DEVICEPROP_NOT_SUPPORTED;
    case MTP_RESPONSE_InvalidDevicePropFormat:
    case MTP_RESPONSE_InvalidDevicePropValue: return EDS_ERR_INVALID_DEVICEPROP_VALUE;
    case MTP_RESPONSE_ParameterNotSupported:
    case MTP_RESPONSE_InvalidParameter: return EDS_ERR_DEVICE_INVALID_PARAMETER;
    case MTP_RESPONSE_SessionAlreadyOpen: return EDS_ERR_SESSION_ALREADY_OPEN;
    case 0x200C: return EDS_ERR_DEVICE_MEMORY_FULL; // Store_Full
    case EOS_RESPONSE_NotReady: return EDS_ERR_OBJECT_NOTREADY;
    default: return EDS_ERR_DEVICE_INTERNAL_ERROR;
    }
}

// Adds a State or Property entry to the camera's pending list with one parameter. Object entries
// are built separately in apply because they carry an object record instead.
void queue(eds_camera_t& camera, eds_pending_t::kind_t kind, uint32_t event, uint32_t parameter) {
    eds_pending_t pending;
    pending.kind = kind;
    pending.event = event;
    pending.parameter = parameter;
    camera.pending.push_back(std::move(pending));
}

// Folds one parsed event record into the camera. Stored values and allowed lists are always
// replaced, even during opening. camera.opening only silences the property-change and
// capture-error events, so the initial flood of properties does not reach the host as changes.
void apply(eds_camera_t& camera, eos_event_t& record) {
    const bool quiet = camera.opening;
    switch (record.type) {
    case EOS_EVENT_PropValueChanged: {
        const uint16_t code = uint16_t(record.code);
        // This test must come before the move on the next line, which empties record.value. A
        // non-zero ErrorForDisplay becomes a capture-error state event carrying that value, while
        // zero queues nothing.
        if (code == EOS_PROP_ErrorForDisplay && value32(record.value) != 0 && !quiet)
            queue(camera, eds_pending_t::State, kEdsStateEvent_CaptureError, value32(record.value));
        // Replaces whatever bytes were held for the code; the record's value is left empty by the
        // move.
        camera.values[code] = std::move(record.value);
        const EdsPropertyID id = eds_property_id(code);
        if (id != 0 && !quiet)
            queue(camera, eds_pending_t::Property, kEdsPropertyEvent_PropertyChanged, id);
        break;
    }
    case EOS_EVENT_AvailListChanged: {
        // Only the body's own properties with a code in property_map give a non-zero id, so other
        // codes update the store silently. While opening, value changes queue nothing, but object
        // and shutdown events below are queued even then.
        const uint16_t code = uint16_t(record.code);
        // The whole allowed list is replaced, not merged, so the last AvailListChanged for a code
        // wins.
        camera.allowed[code] = std::move(record.allowed);
        const EdsPropertyID id = eds_property_id(code);
        if (id != 0 && !quiet)
            queue(camera, eds_pending_t::Property, kEdsPropertyEvent_PropertyDescChanged, id);
        break;
    }
    case EOS_EVENT_ObjectAddedEx:
    case EOS_EVENT_RequestObjectTransfer: {
        eds_pending_t pending;
        pending.kind = eds_pending_t::Object;
        pending.event = record.type == EOS_EVENT_ObjectAddedEx
                            ? kEdsObjectEvent_DirItemCreated
                            : kEdsObjectEvent_DirItemRequestTransfer;
        // The object record moves into the pending entry, so the event no longer holds it after
        // this.
        pending.object = std::move(record.object);
        camera.pending.push_back(std::move(pending));
        break;
    }
    case EOS_EVENT_WillSoonShutdown:
        // For these state events record.code carries the event's parameter, not a property code.
        queue(camera, eds_pending_t::State, kEdsStateEvent_WillSoonShutDown, record.code);
        break;
    case EOS_EVENT_ShutdownTimerUpdated:
        queue(camera, eds_pending_t::State, kEdsStateEvent_ShutDownTimerUpdate, record.code);
        break;
    case EOS_EVENT_BulbExposureTime:
        queue(camera, eds_pending_t::State, kEdsStateEvent_BulbExposureTime, record.code);
        break;
    default: break;
    }
}

// The bytes of a poll before its terminator (what a profile's events.bin keeps of it).
size_t records_length(const uint8_t* data, size_t length) {
    size_t offset = 0;
    // At least eight bytes are needed to read both the size and the type of the next record.
    while (length - offset >= 8) {
        const uint32_t size = read32(data + offset);
        if (size < 8 || size > length - offset || read32(data + offset + 4) == 0)
            break;
        offset += size;
    }
    return offset;
}

// The host's data of EOS_OP_SetDevicePropValueEx: size of the whole, code, value.
void set_value_data(mtp_buffer_t& out, uint16_t code, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> data;
    // The size counts its own eight header bytes, so a four-byte value gives 12.
    put32(data, uint32_t(8 + value.size()));
    put32(data, code);
    data.insert(data.end(), value.begin(), value.end());
    mtp_buffer_clear(out);
    mtp_buffer_append(out, data.data(), uint32_t(data.size()));
}

// Cuts the bytes at the first NUL and always ends with one NUL. Bytes without a NUL are taken
// whole, and empty input gives a lone NUL.
void text_value(const std::vector<uint8_t>& bytes, std::vector<uint8_t>& out) {
    size_t n = 0;
    while (n < bytes.size() && bytes[n] != 0)
        ++n;
    out.assign(bytes.begin(), bytes.begin() + long(n));
    out.push_back(0);
}
// Copies exactly view.length bytes, so any NUL inside is kept, then adds the terminator.
void text_value(const stringbuffer_t& text, std::vector<uint8_t>& out) {
    out.assign(text.view.text, text.view.text + text.view.length);
    out.push_back(0);
}

// The live-view coordinate system: the body's own when it reports a sensible one.
EdsSize frame_of(const eds_camera_t& camera) {
    // The defaults are used when EVFCoordinates has not arrived, is shorter than two words, or
    // holds an out-of-range size.
    EdsSize frame = {EDS_DefaultCoordinateWidth, EDS_DefaultCoordinateHeight};
    auto found = camera.values.find(EOS_PROP_EVFCoordinates);
    if (found == camera.values.end() || found->second.size() < 8)
        return frame;
    const uint32_t width = read32(found->second.data());
    const uint32_t height = read32(found->second.data() + 4);
    // Each side must lie between 1 and 65535 so it fits the int32 fields. For example 6000 by 4000
    // is accepted, while a zero width keeps the defaults.
    if (width > 0 && height > 0 && width < 0x10000 && height < 0x10000)
        frame = EdsSize{int32_t(width), int32_t(height)};
    return frame;
}

// The live-view zoom rectangle of a frame: the whole frame unless zoomed, else the zoomed
// part at the position the host set (its centre until then), kept inside the frame.
EdsRect zoom_rect(const eds_camera_t& camera, EdsSize frame) {
    // A zoom of 0 or 1 both mean the whole frame with its origin at 0,0.
    if (camera.zoom <= 1)
        return EdsRect{{0, 0}, frame};
    EdsRect rect;
    // Example: a 6000 by 4000 frame at zoom 5 gives 1200 by 800, max_x 4800 and max_y 3200. Unset,
    // the origin is 2400,1600; a host position x of 5000 is clamped to 4800.
    rect.size.width = frame.width / int32_t(camera.zoom);
    rect.size.height = frame.height / int32_t(camera.zoom);
    const int32_t max_x = frame.width - rect.size.width;
    const int32_t max_y = frame.height - rect.size.height;
    rect.point.x = camera.position_set ? camera.position_x : max_x / 2;
    rect.point.y = camera.position_set ? camera.position_y : max_y / 2;
    rect.point.x = std::max(0, std::min(rect.point.x, max_x));
    rect.point.y = std::max(0, std::min(rect.point.y, max_y));
    return rect;
}

// A body busy writing a photo answers Device_Busy for a while: when `patient`, `send` is
// asked again, bounded both in time and in tries. The last answer.
template <typename Send> mtp_response_t patiently(bool patient, Send&& send) {
    const uint64_t start = timer_now();
    mtp_response_t response = MTP_RESPONSE_OK;
    // Sends at most EDS_BusyTries times, pausing EDS_BusyPauseUs between tries. It stops at any
    // answer other than Device_Busy, after one send when not patient, or once EDS_BusyPatienceUs
    // has passed, so the result can still be Device_Busy.
    for (int attempt = 0; attempt < EDS_BusyTries; ++attempt) {
        response = send();
        if (response != MTP_RESPONSE_DeviceBusy || !patient ||
            timer_now() - start >= EDS_BusyPatienceUs)
            break;
        thread_sleep(EDS_BusyPauseUs, TIMER_Microseconds);
    }
    return response;
}

// destination points into the stream at where this piece starts, expected is the piece length, and
// received counts the bytes written so far.
struct download_sink_t {
    uint8_t* destination;
    uint32_t expected;
    uint32_t received = 0;
};
// Called for each chunk of a piece's data; chunks land back to back after the bytes already
// received.
bool download_write(const unsigned char* data, uint32_t count, void* user) {
    download_sink_t& sink = *static_cast<download_sink_t*>(user);
    // More than was asked for: refused before a byte lands past the piece.
    if (count > sink.expected - sink.received)
        return false;
    memcpy(sink.destination + sink.received, data, count);
    sink.received += count;
    return true;
}

} // namespace

// Each DeviceInfo owns its parsed mtp_deviceinfo_t, released when the object goes away.
eds_deviceinfo_t::eds_deviceinfo_t() { mtp_deviceinfo_initialise(info); }
eds_deviceinfo_t::~eds_deviceinfo_t() { mtp_deviceinfo_release(info); }

// Parses a copy of the bytes through an mtp_buffer_t and keeps them only when parsing succeeds;
// otherwise it clears them. valid must be set before the Supports calls, which answer false
// without it. The eos flag needs both GetEvent and SetRemoteMode, the operations polling and
// opening rely on.
bool eds_deviceinfo_t::Set(const std::vector<uint8_t>& data) {
    mtp_buffer_t buffer;
    mtp_buffer_initialise(buffer);
    mtp_buffer_append(buffer, data.data(), uint32_t(data.size()));
    unsigned long cursor = 0;
    valid = mtp_deviceinfo_parse(info, buffer, cursor);
    mtp_buffer_release(buffer);
    bytes = valid ? data : std::vector<uint8_t>();
    eos = valid && Supports(EOS_OP_GetEvent) && Supports(EOS_OP_SetRemoteMode);
    return valid;
}

// An unparsed or invalid DeviceInfo supports nothing.
bool eds_deviceinfo_t::Supports(uint16_t operation) const {
    return valid && mtp_deviceinfo_is_supported(info, static_cast<mtp_command_t>(operation));
}

// Returns 0 for codes without a row, and apply takes 0 to mean the property raises no interface
// event.
EdsPropertyID eds_property_id(uint16_t code) {
    for (const property_map_t& m : property_map)
        if (m.code == code)
            return m.id;
    return 0;
}

// Takes ownership of the transport and deletes it on every path. It opens the transport, runs a
// single GetDeviceInfo and closes it again, leaving deviceinfo untouched unless the answer is OK.
bool eds_probe(MICTransport* transport, eds_deviceinfo_t& deviceinfo) {
    mic_open_problem_t problem = MIC_OPEN_Ok;
    std::string detail;
    if (!transport->Open(problem, detail)) {
        log_writef(LEVEL_Warning, log_camera, "Cannot read the DeviceInfo of %s: %s",
                   transport->Describe(), mic_open_advice(problem));
        delete transport;
        return false;
    }
    mtp_framing_t framing;
    mtp_framing_initialise(framing, transport->Pipe());
    framing.timeout_ms = MIC_TransactionTimeoutMs;
    mtp_buffer_t data;
    mtp_buffer_initialise(data);
    // Outside a session, so a camera is probed without taking it from anyone.
    mtp_response_t response =
        mtp_framing_transaction(framing, MTP_COMMAND_GetDeviceInfo, nullptr, 0, &data, nullptr);
    // Set runs only on an OK answer. A DeviceInfo that fails to parse still returns false, but
    // logs nothing here.
    bool ok = response == MTP_RESPONSE_OK &&
              deviceinfo.Set(std::vector<uint8_t>(data.data, data.data + data.len));
    if (response != MTP_RESPONSE_OK)
        log_writef(LEVEL_Warning, log_camera, "Cannot read the DeviceInfo of %s: %s",
                   transport->Describe(), mtp_response_to_cstr(MTP_VENDOR_None, response));
    mtp_buffer_release(data);
    transport->Close();
    delete transport;
    return ok;
}

// Returns a new transport the caller owns, or null when the simulator or the USB context it needs
// is absent.
MICTransport* eds_camera_transport(eds_camera_t& camera) {
    if (camera.simulated)
        return camera.sim != nullptr ? new MICSimTransport(camera.sim, camera.sim_index, "EOS")
                                     : nullptr;
    eds_state_t& state = eds_state();
    return state.usb != nullptr ? mic_usb_transport_create(state.usb, camera.usb) : nullptr;
}

// Logs only on the first loss and queues at most one Shutdown event per session, since
// eds_camera_open clears shutdown_told.
void eds_camera_lost(eds_camera_t& camera) {
    if (!camera.gone)
        log_writef(LEVEL_Error, log_camera, "EOS camera %s is gone", camera.port_name.c_str());
    camera.gone = true;
    if (camera.shutdown_told)
        return;
    camera.shutdown_told = true;
    queue(camera, eds_pending_t::State, kEdsStateEvent_Shutdown, 0);
}

// Runs one operation on the open link and turns its answer into the interface's error. gone is
// checked before session, so a lost camera always answers COMM_DISCONNECTED. Parameters past the
// fifth are dropped.
EdsError eds_camera_transaction(eds_camera_t& camera, uint16_t code,
                                std::initializer_list<uint32_t> params, mtp_buffer_t* data_in,
                                const mtp_buffer_t* data_out, bool patient) {
    if (camera.gone)
        return EDS_ERR_COMM_DISCONNECTED;
    if (!camera.session)
        return EDS_ERR_SESSION_NOT_OPEN;
    uint32_t p[5] = {};
    int n = 0;
    for (uint32_t v : params)
        if (n < 5)
            p[n++] = v;
    // Every operation other than GetEvent raises poll_now, which poll_once clears.
    if (code != EOS_OP_GetEvent)
        camera.poll_now = true;
    const mtp_response_t response = patiently(
        patient, [&] { return mic_link_transaction(camera.link, code, p, n, data_in, data_out); });
    // Checked whatever the response was, so a link lost mid-transaction always reports a
    // disconnection rather than the response.
    if (camera.link.gone) {
        eds_camera_lost(camera);
        return EDS_ERR_COMM_DISCONNECTED;
    }
    if (response != MTP_RESPONSE_OK)
        log_writef(LEVEL_Verbose, log_camera, "EOS camera %s: %s answered %s",
                   camera.port_name.c_str(), mtp_command_to_cstr(MTP_VENDOR_Canon, code),
                   mtp_response_to_cstr(MTP_VENDOR_Canon, response));
    return error_of(uint16_t(response));
}

namespace {

// Runs one GetEvent and applies its records, with records set to how many parsed. The poll time is
// stamped before the transaction, even one that fails. The poll is not patient, so a busy body
// yields EDS_ERR_DEVICE_BUSY at once.
EdsError poll_once(eds_camera_t& camera, size_t& records) {
    records = 0;
    camera.last_poll_us = timer_now();
    camera.poll_now = false;
    EdsError error =
        eds_camera_transaction(camera, EOS_OP_GetEvent, {}, &camera.poll, nullptr, false);
    if (error != EDS_ERR_OK)
        return error;
    // During opening, each poll's bytes up to the terminator are appended to first_events, so they
    // accumulate across the opening polls.
    if (camera.opening) {
        const size_t length = records_length(camera.poll.data, camera.poll.len);
        camera.first_events.insert(camera.first_events.end(), camera.poll.data,
                                   camera.poll.data + length);
    }
    std::vector<eos_event_t> events;
    // A damaged record ends this poll (logged); the camera's next poll starts afresh.
    eos_events_parse(camera.poll.data, camera.poll.len, events);
    records = events.size();
    // apply moves values out of each record, so events is spent after this loop.
    for (eos_event_t& event : events)
        apply(camera, event);
    return EDS_ERR_OK;
}

} // namespace

// The same single poll, with the record count discarded.
EdsError eds_camera_poll(eds_camera_t& camera) {
    size_t records = 0;
    return poll_once(camera, records);
}

// Does nothing for an open session. Otherwise it builds a fresh link, opens a session, switches on
// remote and event modes, then gathers the initial properties through repeated polls. It closes
// again on any failure.
EdsError eds_camera_open(eds_camera_t& camera) {
    if (camera.session)
        return EDS_ERR_OK;
    if (camera.gone)
        return EDS_ERR_DEVICE_NOT_FOUND;
    MICTransport* transport = eds_camera_transport(camera);
    if (transport == nullptr)
        return EDS_ERR_DEVICE_NOT_FOUND;
    mic_link_release(camera.link);
    mic_link_initialise(camera.link, transport);
    // A failed connect releases the link again. A busy port maps to PORT_IS_IN_USE, a vanished
    // device to NOT_FOUND, and anything else to DEVICE_INVALID.
    if (!mic_link_connect(camera.link, camera.port_name.c_str())) {
        const mic_open_problem_t problem = camera.link.problem;
        mic_link_release(camera.link);
        return problem == MIC_OPEN_Busy   ? EDS_ERR_COMM_PORT_IS_IN_USE
               : problem == MIC_OPEN_Gone ? EDS_ERR_DEVICE_NOT_FOUND
                                          : EDS_ERR_DEVICE_INVALID;
    }
    camera.link.framing.vendor = MTP_VENDOR_Canon;
    // session must be true before the transactions below, which refuse to run without it.
    camera.session = true;
    ++camera.sessions;
    // Stores are emptied so this session's properties come only from its own polls, and the
    // live-view zoom and position return to unzoomed.
    camera.shutdown_told = false;
    camera.values.clear();
    camera.allowed.clear();
    camera.first_events.clear();
    camera.zoom = 1;
    camera.position_set = false;
    // Event mode is asked for only after remote mode succeeds, and any error here skips the
    // polling loop entirely.
    EdsError error = eds_camera_transaction(camera, EOS_OP_SetRemoteMode, {1});
    if (error == EDS_ERR_OK)
        error = eds_camera_transaction(camera, EOS_OP_SetEventMode, {1});
    // The properties come with the first polls: a body may answer the first ones empty or
    // busy while it gets ready, and may spread its properties over several polls; the
    // first empty poll after some arrived ends the opening.
    camera.opening = true;
    bool some = false;
    int polls = 0, waits = 0;
    // Only polls with records count toward EDS_OpeningPolls, and busy or failed polls count like
    // empty ones. Example: two empty polls (waits 1 and 2, each followed by a pause), then 40
    // records, then 10, then an empty poll, which breaks because some arrived.
    while (error == EDS_ERR_OK && polls < EDS_OpeningPolls) {
        size_t records = 0;
        EdsError polled = poll_once(camera, records);
        if (polled == EDS_ERR_COMM_DISCONNECTED)
            error = polled;
        else if (polled == EDS_ERR_OK && records > 0) {
            some = true;
            ++polls;
        } else if (some || ++waits > EDS_OpeningWaits)
            break;
        else
            thread_sleep(EDS_OpeningPauseUs, TIMER_Microseconds);
    }
    // Cleared before returning, so later polls queue property events to the host.
    camera.opening = false;
    if (error != EDS_ERR_OK) {
        log_writef(LEVEL_Error, log_camera, "EOS camera %s: the session could not be opened",
                   camera.port_name.c_str());
        // Leaves remote and event modes again and drops the link, then returns the setup's error.
        eds_camera_close(camera);
        return error;
    }
    // A body that reported nothing keeps its open session; the warning is the only effect.
    if (camera.values.empty())
        log_writef(LEVEL_Warning, log_camera, "EOS camera %s reported no properties",
                   camera.port_name.c_str());
    return EDS_ERR_OK;
}

// The two mode-off transactions are not patient and their answers are ignored. The link is
// disconnected and released whatever they return. The value and allowed stores are kept until the
// next open clears them.
EdsError eds_camera_close(eds_camera_t& camera) {
    if (!camera.session)
        return EDS_ERR_SESSION_NOT_OPEN;
    if (!camera.gone) {
        eds_camera_transaction(camera, EOS_OP_SetEventMode, {0}, nullptr, nullptr, false);
        eds_camera_transaction(camera, EOS_OP_SetRemoteMode, {0}, nullptr, nullptr, false);
    }
    mic_link_disconnect(camera.link, camera.port_name.c_str());
    mic_link_release(camera.link);
    camera.session = false;
    camera.opening = false;
    return EDS_ERR_OK;
}

EdsError eds_camera_command(eds_camera_t& camera, EdsCameraCommand command, EdsInt32 parameter) {
    // The parameter is reinterpreted as unsigned, so for example -1 becomes 0xFFFFFFFF.
    const uint32_t p = uint32_t(parameter);
    EdsError error = EDS_ERR_OK;
    switch (command) {
    case kEdsCameraCommand_TakePicture:
        // Bodies with RemoteRelease take one operation. Others get a full press followed by a
        // release, and the release is skipped if the press fails.
        if (camera.deviceinfo.Supports(EOS_OP_RemoteRelease))
            return eds_camera_transaction(camera, EOS_OP_RemoteRelease, {});
        error = eds_camera_transaction(camera, EOS_OP_RemoteReleaseOn, {2, 0});
        return error != EDS_ERR_OK ? error
                                   : eds_camera_transaction(camera, EOS_OP_RemoteReleaseOff, {2});
    case kEdsCameraCommand_PressShutterButton:
        switch (p) {
        // Releases the full press and then the half press, in that order. The half release is
        // skipped when the first fails.
        case kEdsCameraCommand_ShutterButton_OFF:
            error = eds_camera_transaction(camera, EOS_OP_RemoteReleaseOff, {2});
            return error != EDS_ERR_OK
                       ? error
                       : eds_camera_transaction(camera, EOS_OP_RemoteReleaseOff, {1});
        case kEdsCameraCommand_ShutterButton_Halfway:
            // The first parameter is 1 for halfway and 2 for completely; the second is 0 for the
            // AF cases and 1 for the NonAF ones.
            return eds_camera_transaction(camera, EOS_OP_RemoteReleaseOn, {1, 0});
        case kEdsCameraCommand_ShutterButton_Completely:
            return eds_camera_transaction(camera, EOS_OP_RemoteReleaseOn, {2, 0});
        case kEdsCameraCommand_ShutterButton_Halfway_NonAF:
            return eds_camera_transaction(camera, EOS_OP_RemoteReleaseOn, {1, 1});
        case kEdsCameraCommand_ShutterButton_Completely_NonAF:
            return eds_camera_transaction(camera, EOS_OP_RemoteReleaseOn, {2, 1});
        default: return EDS_ERR_INVALID_PARAMETER;
        }
    case kEdsCameraCommand_BulbStart: return eds_camera_transaction(camera, EOS_OP_BulbStart, {});
    case kEdsCameraCommand_BulbEnd: return eds_camera_transaction(camera, EOS_OP_BulbEnd, {});
    // kEdsEvfAf_OFF cancels autofocus, and any other value starts it.
    case kEdsCameraCommand_DoEvfAf:
        return eds_camera_transaction(camera, p == kEdsEvfAf_OFF ? EOS_OP_AfCancel : EOS_OP_DoAf,
                                      {});
    case kEdsCameraCommand_DriveLensEvf:
        return eds_camera_transaction(camera, EOS_OP_DriveLens, {p});
    case kEdsCameraCommand_ExtendShutDownTimer:
        return eds_camera_transaction(camera, EOS_OP_KeepDeviceOn, {});
    default: return EDS_ERR_NOT_SUPPORTED;
    }
}

// Only UI lock and unlock are mapped; every other status command is unsupported.
EdsError eds_camera_status_command(eds_camera_t& camera, EdsCameraStatusCommand command) {
    switch (command) {
    case kEdsCameraStatusCommand_UILock:
        return eds_camera_transaction(camera, EOS_OP_SetUILock, {});
    case kEdsCameraStatusCommand_UIUnLock:
        return eds_camera_transaction(camera, EOS_OP_ResetUILock, {});
    default: return EDS_ERR_NOT_SUPPORTED;
    }
}

// Answers from the DeviceInfo or from host-held live-view state first, then from the table and the
// polled values. value is always cleared first, while type is set only on the paths that succeed.
EdsError eds_camera_get_property(eds_camera_t& camera, EdsPropertyID property,
                                 std::vector<uint8_t>& value, EdsDataType& type) {
    value.clear();
    const mtp_deviceinfo_t& info = camera.deviceinfo.info;
    // What the DeviceInfo says, and what the host set for live view.
    switch (property) {
    case kEdsPropID_ProductName:
        if (!camera.deviceinfo.valid)
            return EDS_ERR_PROPERTIES_UNAVAILABLE;
        text_value(info.model, value);
        type = kEdsDataType_String;
        return EDS_ERR_OK;
    case kEdsPropID_FirmwareVersion:
        if (!camera.deviceinfo.valid)
            return EDS_ERR_PROPERTIES_UNAVAILABLE;
        text_value(info.device_version, value);
        type = kEdsDataType_String;
        return EDS_ERR_OK;
    // The body's own serial number, once a poll delivered it, wins through the table path below;
    // until then the DeviceInfo's serial is used.
    case kEdsPropID_BodyIDEx:
        if (camera.values.count(EOS_PROP_SerialNumber) == 0) {
            if (!camera.deviceinfo.valid)
                return EDS_ERR_PROPERTIES_UNAVAILABLE;
            text_value(info.serial_number, value);
            type = kEdsDataType_String;
            return EDS_ERR_OK;
        }
        break;
    case kEdsPropID_Evf_Zoom:
        if (!camera.session)
            return EDS_ERR_SESSION_NOT_OPEN;
        // The zoom last accepted by the camera, or 1 since the session opened.
        put32(value, camera.zoom);
        type = kEdsDataType_UInt32;
        return EDS_ERR_OK;
    case kEdsPropID_Evf_ZoomPosition: {
        if (!camera.session)
            return EDS_ERR_SESSION_NOT_OPEN;
        // The origin of the clamped zoom rectangle, so it reads 0,0 while unzoomed and the centre
        // before the host sets a position.
        const EdsRect rect = zoom_rect(camera, frame_of(camera));
        put32(value, uint32_t(rect.point.x));
        put32(value, uint32_t(rect.point.y));
        type = kEdsDataType_Int32_Array;
        return EDS_ERR_OK;
    }
    default: break;
    }
    const property_map_t* map = map_of_id(property);
    if (map == nullptr)
        return EDS_ERR_NOT_SUPPORTED;
    auto found = camera.values.find(map->code);
    // A value never polled, or polled empty, is unavailable.
    if (found == camera.values.end() || found->second.empty())
        return EDS_ERR_PROPERTIES_UNAVAILABLE;
    const std::vector<uint8_t>& raw = found->second;
    // Defaults to one word; the time, text and focus cases below override the type.
    type = kEdsDataType_UInt32;
    switch (map->encoding) {
    case Enc_U32: put32(value, value32(raw)); break;
    case Enc_Battery: {
        const uint32_t level = value32(raw);
        // 0xFFFFFFFF reports ExternalPower (101), and other levels are capped at 100, so 150 reads
        // as 100.
        put32(value, level == 0xFFFFFFFF ? ExternalPower : std::min<uint32_t>(level, 100));
        break;
    }
    case Enc_SaveTo: {
        const uint32_t where = value32(raw);
        // The body's 4 reads as Host and 6 as Both, and any other value as Camera.
        // eds_camera_set_property and eds_camera_property_desc use the same mapping.
        put32(value, where == 4   ? kEdsSaveTo_Host
                     : where == 6 ? kEdsSaveTo_Both
                                  : kEdsSaveTo_Camera);
        break;
    }
    case Enc_Quality: {
        uint32_t quality = 0;
        size_t used = 0;
        // A format eos_quality_from_format cannot read is logged and reported as unavailable
        // rather than guessed.
        if (!eos_quality_from_format(raw.data(), raw.size(), quality, used)) {
            log_writef(LEVEL_Warning, log_camera,
                       "EOS camera %s: an image format that cannot be read",
                       camera.port_name.c_str());
            return EDS_ERR_PROPERTIES_UNAVAILABLE;
        }
        put32(value, quality);
        break;
    }
    case Enc_Time: {
        // The body's word is read as seconds since 1970 in UTC. It becomes seven words: year,
        // month, day, hour, minute, second and a zero. For example 0 gives 1970, 1, 1, 0, 0, 0, 0.
        const time_t seconds = time_t(value32(raw));
        struct tm utc = {};
        gmtime_r(&seconds, &utc);
        const uint32_t parts[7] = {uint32_t(utc.tm_year + 1900),
                                   uint32_t(utc.tm_mon + 1),
                                   uint32_t(utc.tm_mday),
                                   uint32_t(utc.tm_hour),
                                   uint32_t(utc.tm_min),
                                   uint32_t(utc.tm_sec),
                                   0};
        for (uint32_t part : parts)
            put32(value, part);
        type = kEdsDataType_UInt32_Array;
        break;
    }
    case Enc_Text:
        text_value(raw, value);
        type = kEdsDataType_String;
        break;
    case Enc_Focus:
        // Always exactly FocusInfoBytes long: shorter raw data is zero-padded and longer data
        // truncated.
        value.assign(FocusInfoBytes, 0);
        memcpy(value.data(), raw.data(), std::min<size_t>(raw.size(), FocusInfoBytes));
        type = kEdsDataType_ByteBlock;
        break;
    }
    return EDS_ERR_OK;
}

// Zoom and zoom position go straight to their own operations and are cached only after the camera
// accepts them. Other properties need a settable table row and are sent as SetDevicePropValueEx
// data.
EdsError eds_camera_set_property(eds_camera_t& camera, EdsPropertyID property, const uint8_t* data,
                                 EdsUInt32 size) {
    // A lost camera whose session has ended still reports the disconnection rather than a closed
    // session.
    if (!camera.session)
        return camera.gone ? EDS_ERR_COMM_DISCONNECTED : EDS_ERR_SESSION_NOT_OPEN;
    if (property == kEdsPropID_Evf_Zoom) {
        if (size < 4)
            return EDS_ERR_INVALID_LENGTH;
        // The zoom is sent as given and the camera's answer decides it. camera.zoom changes only
        // on success.
        const uint32_t zoom = read32(data);
        EdsError error = eds_camera_transaction(camera, EOS_OP_Zoom, {zoom});
        if (error != EDS_ERR_OK)
            return error;
        camera.zoom = zoom;
        // The camera does not report live-view zoom: the interface tells the change itself.
        queue(camera, eds_pending_t::Property, kEdsPropertyEvent_PropertyChanged, property);
        return EDS_ERR_OK;
    }
    if (property == kEdsPropID_Evf_ZoomPosition) {
        if (size < 8)
            return EDS_ERR_INVALID_LENGTH;
        const int32_t x = int32_t(read32(data)), y = int32_t(read32(data + 4));
        // Negative coordinates are refused before sending. The kept position is clamped later by
        // zoom_rect, not here.
        if (x < 0 || y < 0)
            return EDS_ERR_INVALID_PARAMETER;
        EdsError error =
            eds_camera_transaction(camera, EOS_OP_ZoomPosition, {uint32_t(x), uint32_t(y)});
        if (error != EDS_ERR_OK)
            return error;
        camera.position_set = true;
        camera.position_x = x;
        camera.position_y = y;
        queue(camera, eds_pending_t::Property, kEdsPropertyEvent_PropertyChanged, property);
        return EDS_ERR_OK;
    }
    // Read-only rows such as the battery level answer NOT_SUPPORTED, the same as unknown ids.
    const property_map_t* map = map_of_id(property);
    if (map == nullptr || !map->settable)
        return EDS_ERR_NOT_SUPPORTED;
    std::vector<uint8_t> value;
    switch (map->encoding) {
    case Enc_U32:
        if (size < 4)
            return EDS_ERR_INVALID_LENGTH;
        put32(value, read32(data));
        break;
    case Enc_SaveTo: {
        if (size < 4)
            return EDS_ERR_INVALID_LENGTH;
        const uint32_t where = read32(data);
        // Only values from kEdsSaveTo_Camera to kEdsSaveTo_Both pass. They are sent as 1, 4 or 6,
        // so a read back of 1 gives Camera again.
        if (where < kEdsSaveTo_Camera || where > kEdsSaveTo_Both)
            return EDS_ERR_INVALID_PARAMETER;
        put32(value, where == kEdsSaveTo_Camera ? 1 : where == kEdsSaveTo_Host ? 4 : 6);
        break;
    }
    case Enc_Quality:
        if (size < 4)
            return EDS_ERR_INVALID_LENGTH;
        eos_format_from_quality(read32(data), value);
        break;
    case Enc_Time: {
        // Six words are read: year, month, day, hour, minute and second. A seventh, as
        // eds_camera_get_property returns, is ignored.
        if (size < 24)
            return EDS_ERR_INVALID_LENGTH;
        struct tm utc = {};
        utc.tm_year = int(read32(data)) - 1900;
        utc.tm_mon = int(read32(data + 4)) - 1;
        utc.tm_mday = int(read32(data + 8));
        utc.tm_hour = int(read32(data + 12));
        utc.tm_min = int(read32(data + 16));
        utc.tm_sec = int(read32(data + 20));
        // timegm normalises out-of-range fields, such as month 13. The result must fit the body's
        // unsigned 32-bit word, so any time before 1970 is refused.
        const time_t seconds = timegm(&utc);
        if (seconds < 0 || uint64_t(seconds) > 0xFFFFFFFFull)
            return EDS_ERR_INVALID_PARAMETER;
        put32(value, uint32_t(seconds));
        break;
    }
    // The text is cut at its first NUL, so bytes after it are not sent.
    case Enc_Text: text_value(std::vector<uint8_t>(data, data + size), value); break;
    // Reached by settable rows whose encoding has no conversion for writing.
    default: return EDS_ERR_NOT_SUPPORTED;
    }
    mtp_buffer_t out;
    mtp_buffer_initialise(out);
    set_value_data(out, map->code, value);
    // camera.values is not updated here, so eds_camera_get_property shows the new value only after
    // a later poll stores it.
    EdsError error = eds_camera_transaction(camera, EOS_OP_SetDevicePropValueEx, {}, nullptr, &out);
    mtp_buffer_release(out);
    return error;
}

// Builds the allowed-value list from the last AvailListChanged. A polled property with no list
// gets an empty description, and one with neither a list nor a value is unavailable.
EdsError eds_camera_property_desc(eds_camera_t& camera, EdsPropertyID property,
                                  EdsPropertyDesc& desc) {
    const property_map_t* map = map_of_id(property);
    if (map == nullptr)
        return EDS_ERR_NOT_SUPPORTED;
    auto found = camera.allowed.find(map->code);
    if (found == camera.allowed.end()) {
        if (camera.values.count(map->code) == 0)
            return EDS_ERR_PROPERTIES_UNAVAILABLE;
        desc = EdsPropertyDesc{};
        return EDS_ERR_OK;
    }
    EdsPropertyDesc out = {};
    for (uint32_t value : found->second) {
        // Values past EDS_PropertyDescMax are dropped, so the description holds at most that many.
        if (out.numElements >= EDS_PropertyDescMax)
            break;
        if (map->encoding == Enc_SaveTo)
            value = value == 4 ? kEdsSaveTo_Host : value == 6 ? kEdsSaveTo_Both : kEdsSaveTo_Camera;
        out.propDesc[out.numElements++] = EdsInt32(value);
    }
    // form is 1 whenever a list exists, and access follows the row's settable flag.
    out.form = 1;
    out.access = map->settable ? 1 : 0;
    desc = out;
    return EDS_ERR_OK;
}

namespace {

// Copies size bytes of the object from start into the stream, one patient GetPartialObject per
// piece of at most EDS_DownloadChunk. The stream position advances only when every piece arrives,
// so a failure may leave bytes written past it but not counted.
EdsError download_pieces(eds_item_t& item, uint64_t start, uint64_t size, eds_stream_t& stream) {
    eds_camera_t& camera = *item.camera;
    // min keeps the subtraction from wrapping when start is past the end. Example: an object of
    // 1000 bytes, start 900 and size 200 fails, since only 100 remain.
    if (size > uint64_t(item.object.size) - std::min<uint64_t>(start, item.object.size))
        return EDS_ERR_INVALID_LENGTH;
    if (size > stream.capacity - std::min(stream.position, stream.capacity))
        return EDS_ERR_STREAM_WRITE_ERROR;
    if (camera.gone)
        return EDS_ERR_COMM_DISCONNECTED;
    if (!camera.session)
        return EDS_ERR_SESSION_NOT_OPEN;
    uint64_t done = 0;
    while (done < size) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(size - done, EDS_DownloadChunk));
        const uint32_t offset = uint32_t(start + done);
        download_sink_t target{stream.buffer + stream.position + done, piece};
        mtp_datasink_t sink;
        sink.write = download_write;
        sink.user_data = &target;
        camera.poll_now = true;
        const uint32_t params[3] = {item.object.handle, offset, piece};
        const mtp_response_t response = patiently(true, [&] {
            // Each retry resets the count, so a retried piece is written again from its start
            // rather than appended.
            target.received = 0;
            uint64_t received = 0;
            return mic_link_transaction_to(camera.link, EOS_OP_GetPartialObject, params, 3,
                                           camera.scratch, sink, received);
        });
        if (camera.link.gone) {
            eds_camera_lost(camera);
            return EDS_ERR_COMM_DISCONNECTED;
        }
        // A piece shorter than asked, even with an OK answer, is reported as an incomplete
        // transfer.
        if (response != MTP_RESPONSE_OK || target.received != piece) {
            log_writef(LEVEL_Error, log_camera, "EOS camera %s: %s at %u: %u of %u bytes (%s)",
                       camera.port_name.c_str(), item.object.name.c_str(), offset, target.received,
                       piece, mtp_response_to_cstr(MTP_VENDOR_Canon, response));
            return response == MTP_RESPONSE_OK || response == MTP_RESPONSE_IncompleteTransfer
                       ? EDS_ERR_INCOMPLETE_TRANSFER
                       : error_of(uint16_t(response));
        }
        done += piece;
    }
    stream.position += size;
    return EDS_ERR_OK;
}

} // namespace

EdsError eds_camera_download(eds_item_t& item, uint64_t size, eds_stream_t& stream) {
    // A download asked for again (after a save that failed, or one cut short) starts over;
    // otherwise the pieces follow each other, each into the stream it is given.
    const bool over = item.restart || item.offset >= item.object.size;
    const uint64_t start = over ? 0 : item.offset;
    const EdsError error = download_pieces(item, start, size, stream);
    // Example: a 10000-byte object read as 4000 then 6000 ends with offset 10000, so the next call
    // starts over at 0. Any failure sets restart, so the next call also restarts at 0.
    item.restart = error != EDS_ERR_OK;
    if (error == EDS_ERR_OK)
        item.offset = start + size;
    return error;
}

// Fetches one live-view frame, not patiently, and copies its first JPEG block into the image's
// stream. The block is a pointer into data, so it must be copied before data is released.
EdsError eds_camera_evf(eds_camera_t& camera, eds_evfimage_t& image) {
    if (!camera.session)
        return camera.gone ? EDS_ERR_COMM_DISCONNECTED : EDS_ERR_SESSION_NOT_OPEN;
    mtp_buffer_t data;
    mtp_buffer_initialise(data);
    EdsError error = eds_camera_transaction(camera, EOS_OP_GetViewFinderData,
                                            {ViewFinderRequest, 0, 0}, &data, nullptr, false);
    // A busy body is reported as not ready, the same as a frame without a JPEG block.
    if (error == EDS_ERR_DEVICE_BUSY)
        error = EDS_ERR_OBJECT_NOTREADY;
    const uint8_t* jpeg = nullptr;
    uint32_t jpeg_length = 0;
    for (uint32_t offset = 0; error == EDS_ERR_OK && offset < data.len && jpeg == nullptr;) {
        const uint32_t left = data.len - offset;
        // With fewer than eight bytes left the size reads as 0, which counts as damaged.
        const uint32_t size = left >= 8 ? read32(data.data + offset) : 0;
        if (size < 8 || size > left) {
            log_writef(LEVEL_Error, log_camera,
                       "EOS camera %s: live-view data damaged at byte %u (block of %u bytes, "
                       "%u left)",
                       camera.port_name.c_str(), offset, size, left);
            error = EDS_ERR_INTERNAL_ERROR;
            break;
        }
        if (read32(data.data + offset + 4) == EOS_LIVEVIEW_Jpeg) {
            jpeg = data.data + offset + 8;
            jpeg_length = size - 8;
        }
        offset += size;
    }
    // Data with no JPEG block means no frame yet.
    if (error == EDS_ERR_OK && jpeg == nullptr)
        error = EDS_ERR_OBJECT_NOTREADY;
    eds_stream_t& stream = *image.stream;
    if (error == EDS_ERR_OK &&
        jpeg_length > stream.capacity - std::min(stream.position, stream.capacity))
        error = EDS_ERR_STREAM_WRITE_ERROR;
    if (error == EDS_ERR_OK) {
        memcpy(stream.buffer + stream.position, jpeg, jpeg_length);
        stream.position += jpeg_length;
        // Coordinates and zoom rectangle are filled only alongside a copied frame, with the same
        // frame and clamping as eds_camera_get_property.
        const EdsSize frame = frame_of(camera);
        image.coordinates = frame;
        image.zoom_rect = zoom_rect(camera, frame);
        image.filled = true;
    }
    mtp_buffer_release(data);
    return error;
}

} // namespace velk
