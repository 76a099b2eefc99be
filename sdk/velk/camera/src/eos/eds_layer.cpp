// The EOS camera interface's start and end, and what it offers beyond eds.h (eds_layer.h):
// the configuration, the simulated EOS cameras, the claim on USB cameras and the profiles
// of EOS bodies.
#include "velk/camera/src/eos/eds_layer.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "velk/camera/camera_protocol.h"
#include "velk/camera/src/eos/eds_private.h"
#include "velk/camera/src/eos/eos_ptp.h"
#include "velk/camera/src/mic/mic_sim_transport.h"
#include "velk/camera/src/mtp/mtp_canon_names.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/camera/src/test/test_driver.h"
#include "velk/core/log.h"
#include "velk/core/path.h"

namespace velk {

namespace {

// A function-local static holding what eds_configure last set; EdsInitializeSDK copies it into the
// state, so a later eds_configure does not change an interface that is already running.
eds_options_t& configured() {
    static eds_options_t options;
    return options;
}

// The first poll of a profile with `suffix` added to the body's serial-number property
// (an ASCII text), which is what the driver takes as the body's id. Records are copied as
// they are otherwise; the loader has already checked their sizes.
bool suffix_serial_property(mtp_buffer_t& events, const char* suffix) {
    std::vector<uint8_t> out;
    uint32_t at = 0;
    // Each record starts with two little-endian 32-bit words, its size and its type; fewer than 8
    // bytes left ends the loop, and that tail is copied unchanged after it.
    while (at + 8 <= events.len) {
        const uint8_t* record = events.data + at;
        uint32_t size =
            record[0] | (record[1] << 8) | (record[2] << 16) | (uint32_t(record[3]) << 24);
        uint32_t type =
            record[4] | (record[5] << 8) | (record[6] << 16) | (uint32_t(record[7]) << 24);
        // A size below 8 could never move `at` forward (0 would loop for ever), and one past the
        // buffer's end would read beyond it, so either makes the whole rewrite fail; `events.len -
        // at` cannot wrap because the loop condition keeps at + 8 <= len.
        if (size < 8 || size > events.len - at)
            return false;
        // The property code is the low 16 bits of the third word, read only when the record is
        // long enough to have one.
        uint32_t code = size >= 12 ? record[8] | (record[9] << 8) : 0;
        if (type == EOS_EVENT_PropValueChanged && code == EOS_PROP_SerialNumber) {
            std::string text(reinterpret_cast<const char*>(record + 12), size - 12);
            // The text is cut at its first NUL before the suffix goes on: "123" with "-2" becomes
            // "123-2", giving a record length of 12 + 5 + 1 = 18.
            text = text.substr(0, text.find('\0')) + suffix;
            const uint32_t length = uint32_t(12 + text.size() + 1);
            // The rebuilt header carries the new length, with the type word and the code word
            // copied from the old record.
            const uint8_t head[12] = {uint8_t(length),
                                      uint8_t(length >> 8),
                                      uint8_t(length >> 16),
                                      uint8_t(length >> 24),
                                      record[4],
                                      record[5],
                                      record[6],
                                      record[7],
                                      record[8],
                                      record[9],
                                      record[10],
                                      record[11]};
            out.insert(out.end(), head, head + 12);
            out.insert(out.end(), text.begin(), text.end());
            out.push_back(0);
        } else {
            out.insert(out.end(), record, record + size);
        }
        at += size;
    }
    out.insert(out.end(), events.data + at, events.data + events.len);
    // The buffer's contents are replaced whole; the result is false when the append fails.
    mtp_buffer_clear(events);
    return mtp_buffer_append(events, out.data(), uint32_t(out.size()));
}

// A profile made unique for the simulated camera at `index` (built-in profiles, and a
// folder played more than once): its serials get the index, so two cameras of one profile
// are two cameras to the camera database.
bool load_profile(mtp_profile_t& profile, const std::string& folder, bool unique, int index) {
    if (!mtp_profile_load(profile, string_make(folder.c_str())))
        return false;
    if (!unique)
        return true;
    char suffix[16];
    // The 0-based index becomes a 1-based suffix, so the camera at index 0 gets "-1", matching its
    // "Simulated EOS 1" number.
    snprintf(suffix, sizeof(suffix), "-%d", index + 1);
    // The parsed DeviceInfo gets the suffix too and is written out again below, so
    // deviceinfo_bytes agrees with the rewritten event poll.
    stringbuffer_append(profile.deviceinfo.serial_number, string_make(suffix));
    if (!suffix_serial_property(profile.events_bytes, suffix))
        return false;
    mtp_buffer_clear(profile.deviceinfo_bytes);
    unsigned long cursor = 0;
    return mtp_deviceinfo_write(profile.deviceinfo, profile.deviceinfo_bytes, cursor);
}

void start_simulated(eds_state_t& state) {
    const std::vector<std::string>& entries = state.options.simulated;
    if (entries.empty())
        return;
    std::vector<std::string> builtin = eds_builtin_profiles();
    // With no image folder configured, the resource folder's test camera is used; if that cannot
    // be found, `images` stays empty and is passed on as it is.
    std::string images = state.options.image_folder;
    if (images.empty()) {
        pathname_t folder;
        pathname_initialise(folder);
        if (test_camera_folder(folder))
            images.assign(folder.path.view.text, folder.path.view.length);
        pathname_release(folder);
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const int number = int(i) + 1;
        const bool is_builtin = entries[i].empty();
        if (is_builtin && builtin.empty()) {
            log_writef(LEVEL_Error, log_camera, "No built-in EOS profile for simulated camera %d",
                       number);
            continue;
        }
        // Built-in entries take a profile by position, wrapping round: with two built-ins, entries
        // 0, 1 and 2 play built-ins 0, 1 and 0.
        const std::string folder = is_builtin ? builtin[i % builtin.size()] : entries[i];
        // Built-ins are always made unique because wrapping can give two cameras one folder; a
        // named folder is made unique only when its entry appears more than once.
        const bool repeated = std::count(entries.begin(), entries.end(), entries[i]) > 1;
        mtp_profile_t profile;
        mtp_profile_initialise(profile);
        mtp_simcamera_t* sim = nullptr;
        if (load_profile(profile, folder, is_builtin || repeated, int(i)))
            sim = mtp_simcamera_create(profile, string_make(images.c_str()));
        // The profile is released whether or not loading worked; the simulated camera is created
        // from it before that.
        mtp_profile_release(profile);
        eds_camera_t* camera = nullptr;
        if (sim != nullptr) {
            camera = new eds_camera_t();
            camera->simulated = true;
            camera->sim = sim;
            camera->sim_index = number;
            camera->port_name = "Simulated EOS " + std::to_string(number);
            // The camera is offered only if the DeviceInfo read through the simulated transport
            // parses and lists the EOS operations; releasing the camera does not free `sim`, which
            // is destroyed on its own below.
            if (!eds_probe(new MICSimTransport(sim, number, "EOS"), camera->deviceinfo) ||
                !camera->deviceinfo.eos) {
                eds_release(camera);
                camera = nullptr;
            }
        }
        if (camera == nullptr) {
            log_writef(LEVEL_Error, log_camera, "Simulated EOS camera %d not offered: %s", number,
                       folder.c_str());
            if (sim != nullptr)
                mtp_simcamera_destroy(sim);
            continue;
        }
        log_writef(LEVEL_Info, log_camera, "Simulated EOS camera %d plays %s", number,
                   folder.c_str());
        // Both vectors grow only for offered cameras, so an eds_simulated_camera index can differ
        // from the camera's number once an earlier entry failed.
        state.simulated.push_back(sim);
        state.cameras.push_back(camera);
    }
}

bool write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.flush();
    // False when the file could not be opened or the write or flush failed; an existing file is
    // truncated first.
    return bool(out);
}

} // namespace

void eds_configure(const eds_options_t& options) { configured() = options; }

size_t eds_num_simulated() { return eds_state().simulated.size(); }

mtp_simcamera_t* eds_simulated_camera(size_t index) {
    const std::vector<mtp_simcamera_t*>& simulated = eds_state().simulated;
    // Indexes are 0-based over the offered simulated cameras; out of range gives null.
    return index < simulated.size() ? simulated[index] : nullptr;
}

bool eds_claims_usb_camera(const mic_usb_camera_t& camera) {
    eds_state_t& state = eds_state();
    if (!state.running || camera.vendor != EOS_UsbVendor)
        return false;
    // A known real camera at the same location that is in session or already seen as EOS is
    // claimed without probing, since eds_usb_probe returns null while the interface holds its
    // session.
    for (eds_camera_t* known : state.cameras)
        if (!known->simulated && known->usb.location == camera.location &&
            (known->session || known->deviceinfo.eos))
            return true;
    // Otherwise the answer comes from the location's probe, which is read once and kept while the
    // camera stays in its socket.
    const eds_probe_t* probe = eds_usb_probe(camera);
    return probe != nullptr && probe->deviceinfo.eos;
}

bool eds_is_eos_profile(const std::string& folder) {
    // The error_code overloads make an unreadable path count as no profile instead of throwing.
    std::error_code error;
    const std::filesystem::path root(folder);
    return std::filesystem::is_regular_file(root / "deviceinfo.bin", error) &&
           std::filesystem::is_regular_file(root / "events.bin", error);
}

bool eds_save_profile(EdsCameraRef ref, const std::string& folder, std::string& error) {
    eds_camera_t* camera = eds_cast<eds_camera_t>(ref, eds_object_t::Kind_Camera);
    if (camera == nullptr) {
        error = "not a camera";
        return false;
    }
    if (!camera->session || camera->deviceinfo.bytes.empty()) {
        error = "the camera's session is not open";
        return false;
    }
    namespace fs = std::filesystem;
    std::vector<uint8_t> events = camera->first_events;
    // An 8-byte record whose size field is 8 and whose other bytes are zero is appended after the
    // recorded poll records.
    const uint8_t terminator[8] = {8, 0, 0, 0, 0, 0, 0, 0};
    events.insert(events.end(), terminator, terminator + 8);
    // Written beside the folder and put in place whole, so a failure part way leaves the
    // old profile (or nothing) under the name.
    const fs::path target(folder);
    const fs::path partial = target.string() + ".saving";
    const fs::path old = target.string() + ".old";
    std::error_code ec;
    // A ".saving" folder left by an earlier failed save is cleared first.
    fs::remove_all(partial, ec);
    fs::create_directories(partial, ec);
    // The error from create_directories is checked here; the one from the remove_all above is
    // overwritten and ignored.
    bool ok = !ec && write_file(partial / "deviceinfo.bin", camera->deviceinfo.bytes) &&
              write_file(partial / "events.bin", events);
    if (!ok)
        error = "cannot write into " + partial.string();
    if (ok && fs::exists(target, ec)) {
        fs::remove_all(old, ec);
        fs::rename(target, old, ec);
        if (ec) {
            ok = false;
            error = "cannot move the old profile aside: " + ec.message();
        }
    }
    if (ok) {
        fs::rename(partial, target, ec);
        if (ec) {
            ok = false;
            error = "cannot put the profile in place: " + ec.message();
            // Tries to put the moved-aside profile back; when there was none, this rename fails
            // and its error is ignored.
            fs::rename(old, target, ec);
        }
    }
    // Success drops the old copy and failure drops the partial folder; the second remove_all below
    // finds nothing more to do.
    fs::remove_all(ok ? old : partial, ec);
    if (!ok) {
        fs::remove_all(partial, ec);
        log_writef(LEVEL_Error, log_camera, "EOS profile not saved: %s: %s", folder.c_str(),
                   error.c_str());
        return false;
    }
    log_writef(LEVEL_Info, log_camera, "EOS profile saved: %s", folder.c_str());
    return true;
}

std::vector<std::string> eds_builtin_profiles() {
    std::vector<std::string> folders;
    pathname_t root;
    pathname_initialise(root);
    // A missing resource folder or a failed append gives an empty list.
    if (path_get_resource(root) && pathname_append(root, string_make("eos-profiles"))) {
        std::error_code error;
        std::filesystem::directory_iterator it(
            std::string(root.path.view.text, root.path.view.length), error);
        // An iteration error ends the listing quietly, keeping the folders found so far.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
            if (eds_is_eos_profile(it->path().string()))
                folders.push_back(it->path().string());
    }
    pathname_release(root);
    // Sorting makes the positions that start_simulated wraps over stable from run to run.
    std::sort(folders.begin(), folders.end());
    return folders;
}

} // namespace velk

using namespace velk;

extern "C" {

EdsError EdsInitializeSDK() {
    eds_state_t& state = eds_state();
    // A second call does nothing, so options configured since then wait for a terminate and a new
    // initialise.
    if (state.running)
        return EDS_ERR_OK;
    mtp_canon_register_names();
    // The snapshot is taken only here; eds_configure afterwards does not reach the running state.
    state.options = configured();
    state.running = true;
    if (state.options.usb) {
        // Without libusb the interface still runs: it offers the simulated cameras only.
        state.usb = mic_usb_create(state.options.usb_api != nullptr ? *state.options.usb_api
                                                                    : mic_usb_libusb_api());
    }
    // Simulated cameras are started after USB and pushed onto the same camera list.
    start_simulated(state);
    return EDS_ERR_OK;
}

EdsError EdsTerminateSDK() {
    eds_state_t& state = eds_state();
    if (!state.running)
        return EDS_ERR_OK;
    // Every camera object is closed here, also one dropped from the list that the caller
    // still holds: its transport uses the USB state and the simulated cameras freed below.
    // References still held then stay safe to release: their cameras are closed and gone.
    for (eds_camera_t* camera : eds_camera_objects()) {
        eds_camera_close(*camera);
        camera->gone = true;
        camera->sim = nullptr;
    }
    // The list is copied and emptied first, then the one count it held per camera is dropped.
    std::vector<eds_camera_t*> cameras = state.cameras;
    state.cameras.clear();
    for (eds_camera_t* camera : cameras)
        eds_release(camera);
    // Each simulated camera is destroyed only after every camera object's `sim` was cleared above,
    // so none keeps a pointer to a freed one.
    for (mtp_simcamera_t* sim : state.simulated)
        mtp_simcamera_destroy(sim);
    state.simulated.clear();
    // The probes are owned through raw pointers, so they are deleted one by one before the map is
    // cleared.
    for (auto& probe : state.probes)
        delete probe.second;
    state.probes.clear();
    mic_usb_destroy(state.usb);
    state.usb = nullptr;
    // The added-handler is cleared so a later EdsInitializeSDK starts without one.
    state.added_handler = nullptr;
    state.added_context = nullptr;
    state.running = false;
    return EDS_ERR_OK;
}

} // extern "C"
