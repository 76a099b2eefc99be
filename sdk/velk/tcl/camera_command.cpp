// The "Fennick" script command.
#include "velk/tcl/camera_command.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <strings.h>
#include <tcl.h>
#include <vector>

#include "velk/camera/client/camera_message_builder.h"
#include "velk/core/datetime.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/message_queue.h"

namespace velk {

// How long WaitForLiveViewFrame waits for a new frame: 10000000 microseconds, which is the 10 its
// log message prints as seconds.
uint64_t CameraCommand::LiveViewFrameMicroseconds = 10000000;

namespace {

// Every wait ends with a sleep of this many microseconds (33 ms), through Pause.
constexpr uint64_t FinalPauseMicroseconds = 33000;
// The longest a wait sleeps before it looks at the script's state again (a stop wakes it
// at once).
constexpr uint64_t StepMicroseconds = 100000;

// One entry per subcommand word; Process looks argv[1] up by exact, case-sensitive match.
struct subcommand_t {
    const char* name;
    CameraCommand::handler_t handler;
    bool always; // the handler's own result is ignored
};

// The names are all distinct, so the first match is the only match.
const subcommand_t subcommands[] = {
    {"TakePhoto", &CameraCommand::HandleTakePhoto, true},
    {"MultiShot", &CameraCommand::HandleMultiShot, true},
    {"MoveFocus", &CameraCommand::HandleMoveFocus, false},
    {"AutoFocus", &CameraCommand::HandleAutoFocus, true},
    {"BulbExposure", &CameraCommand::HandleBulbExposure, true},
    {"Set", &CameraCommand::HandleSet, false},
    {"Get", &CameraCommand::HandleGet, false},
    {"GetList", &CameraCommand::HandleGetList, false},
    {"DetectCameras", &CameraCommand::HandleDetectCameras, true},
    {"Connect", &CameraCommand::HandleConnect, true},
    {"Disconnect", &CameraCommand::HandleDisconnect, true},
    {"Download", &CameraCommand::HandleDownload, true},
    {"DownloadAll", &CameraCommand::HandleDownloadAll, true},
    {"RenamePhoto", &CameraCommand::HandleRenamePhoto, true},
    {"DeletePhoto", &CameraCommand::HandleDeletePhoto, true},
    {"EnableLiveView", &CameraCommand::HandleEnableLiveView, true},
    {"DisableLiveView", &CameraCommand::HandleDisableLiveView, true},
    {"EnableVideo", &CameraCommand::HandleEnableVideo, true},
    {"DisableVideo", &CameraCommand::HandleDisableVideo, true},
    {"EnableLiveViewRecording", &CameraCommand::HandleEnableLiveViewRecording, true},
    {"DisableLiveViewRecording", &CameraCommand::HandleDisableLiveViewRecording, true},
    {"EnableMultiMode", &CameraCommand::HandleEnableMultiMode, true},
    {"DisableMultiMode", &CameraCommand::HandleDisableMultiMode, true},
    {"GetNumPhotos", &CameraCommand::HandleGetNumPhotos, true},
    {"GetNumCameras", &CameraCommand::HandleGetNumCameras, true},
    {"SetActivePhoto", &CameraCommand::HandleSetActivePhoto, false},
    {"SetActiveCamera", &CameraCommand::HandleSetActiveCamera, false},
    {"GetActivePhoto", &CameraCommand::HandleGetActivePhoto, true},
    {"GetActiveCamera", &CameraCommand::HandleGetActiveCamera, true},
    {"GetPhotoName", &CameraCommand::HandleGetPhotoName, true},
    {"GetCameraName", &CameraCommand::HandleGetCameraName, true},
    {"GetCameraMake", &CameraCommand::HandleGetCameraMake, true},
    {"GetPhotoDetails", &CameraCommand::HandleGetPhotoDetails, true},
    {"GetCameraDetails", &CameraCommand::HandleGetCameraDetails, true},
    {"CheckStatus", &CameraCommand::HandleCheckStatus, true},
    {"Wait", &CameraCommand::HandleWait, false},
    {"WaitUntil", &CameraCommand::HandleWaitUntil, false},
};

// A whole decimal integer (optional sign); false for anything else.
bool parse_long(const char* text, long& out) {
    // Null or empty text is rejected before from_chars is tried.
    if (text == nullptr || text[0] == 0)
        return false;
    const char* end = text + strlen(text);
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over here. Example:
    // "+12" reads as 12, while "12x" fails because ptr stops short of end.
    auto result = std::from_chars(text[0] == '+' ? text + 1 : text, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// A whole unsigned decimal integer; false for a sign, anything else or overflow.
bool parse_unsigned(const char* text, uint64_t& out) {
    // Requiring a leading digit rejects both "-1" and "+1". from_chars then reports overflow as an
    // error, so a 21-digit number fails.
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return false;
    const char* end = text + strlen(text);
    auto result = std::from_chars(text, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// A decimal number, read the same whatever the locale; false for anything else.
bool parse_float(const char* text, float& out) {
    if (text == nullptr || text[0] == 0)
        return false;
    const char* end = text + strlen(text);
    // A plus is stepped over as in parse_long. "1.5" reads as 1.5, and "1,5" fails in any locale.
    auto result = std::from_chars(text[0] == '+' ? text + 1 : text, end, out);
    return result.ec == std::errc() && result.ptr == end;
}

// A Tcl list of the words: each word one element whatever it holds (spaces, braces,
// quotes), quoted by Tcl itself, so that llength, foreach and array set see each whole.
std::string merge_list(const std::vector<std::string>& words) {
    // Tcl_Merge takes a C array of pointers; the strings in words keep them valid for the call.
    std::vector<const char*> argv;
    argv.reserve(words.size());
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    char* merged = Tcl_Merge(int(argv.size()), argv.data());
    // The merged string comes from Tcl's allocator, so it is copied into a std::string and
    // released with Tcl_Free.
    std::string list = merged != nullptr ? merged : "";
    Tcl_Free(merged);
    return list;
}

void append_pair(std::vector<std::string>& list, const char* key, const char* value) {
    list.emplace_back(key);
    // An empty value is written as "unknown", so every key keeps a word after it.
    list.emplace_back(value[0] != 0 ? value : "unknown");
}

void append_pair(std::vector<std::string>& list, const char* key, long value) {
    list.emplace_back(key);
    list.push_back(std::to_string(value));
}

void append_flag(std::vector<std::string>& list, const char* key, bool value) {
    list.emplace_back(key);
    // Flags are written as "1" or "0".
    list.emplace_back(value ? "1" : "0");
}

// The position argument of SetActivePhoto and SetActiveCamera: exactly one word, read as
// a decimal integer, anything else counting as 0. False for a wrong number of words.
bool read_position(int argc, const char** argv, long& position) {
    // Example: "SetActivePhoto abc" gives position 0 and returns true; the subcommand with no
    // position, or with two, returns false.
    if (argc != 3)
        return false;
    if (!parse_long(argv[2], position))
        position = 0;
    return true;
}

// A photo counts only with a non-negative id and its valid flag set; the getters answer empty or
// "0" otherwise.
bool photo_valid(const photo_t& photo) { return photo.id >= 0 && photo.valid; }
bool camera_valid(const camera_t& camera) { return camera.id.number >= 0 && camera.valid; }

} // namespace

// Registers the script command word with Tcl and names the processor; the surface, named "script",
// holds the cameras and photos the handlers read.
CameraCommand::CameraCommand()
    : TclCommand("Fennick"), MessageProcessor("velk::CameraCommand", true),
      surface(string_make("script")) {}

CameraCommand::~CameraCommand() { Detach(); }

void CameraCommand::Detach() {
    // The surface is unregistered before the command. Either may never have been registered, hence
    // the null checks.
    if (surface.GetQueue() != nullptr)
        surface.GetQueue()->Unregister(&surface);
    if (GetQueue() != nullptr)
        GetQueue()->Unregister(this);
}

void CameraCommand::ReceiveResponse(const Message& message) {
    // A response without a Success field counts as failure; WaitForResponse returns this flag.
    success = false;
    bool flag = false;
    if (message.GetBool(FIELD_Success, flag))
        success = flag;
}

bool CameraCommand::Running() const {
    // A wait ends when the distributor is no longer active or the current script stops; with no
    // current script, only the distributor counts.
    return Distributor::IsActive() && (currentScript == nullptr || currentScript->IsActive());
}

void CameraCommand::Pause() { thread_sleep(FinalPauseMicroseconds, TIMER_Microseconds); }

void CameraCommand::Step() {
    // Sleeps until a message arrives (or a stop wakes the thread), then delivers it: an
    // answer is seen within microseconds, and a long wait keeps no processor busy.
    Distributor::Wait(StepMicroseconds);
    Distributor::Pump();
}

// Puts the surface and the command on this thread's queue, then waits until no request to the
// surface's processor is pending. It returns false, after the pause, when the script stops or a
// registration fails.
bool CameraCommand::WaitUntilIdle() {
    if (!Running()) {
        Pause();
        return false;
    }
    // Done once: the first call registers the surface, initialises it and pumps until it reports
    // synchronised, so later subcommands read a filled-in surface.
    if (surface.GetQueue() == nullptr) {
        MessageQueue* queue = Distributor::GetMessageQueue();
        if (queue == nullptr || !queue->Register(&surface)) {
            log_writef(LEVEL_Error, log_camera, "Fennick command: no message queue on this thread");
            Pause();
            return false;
        }
        surface.Initialise();
        while (!surface.synchronised) {
            if (!Running()) {
                Pause();
                return false;
            }
            Step();
        }
    }
    // The command registers on the surface's queue, so both are pumped by the same Step on this
    // thread.
    if (GetQueue() == nullptr && !surface.GetQueue()->Register(this)) {
        Pause();
        return false;
    }
    // Requests from an earlier subcommand may still be open; they are drained before the next one
    // runs.
    while (GetPending(surface.processorLocation) > 0) {
        if (!Running()) {
            Pause();
            return false;
        }
        Step();
    }
    Pause();
    return true;
}

bool CameraCommand::WaitForResponse() {
    while (Running()) {
        // No pending request means the response has arrived and ReceiveResponse has set success.
        if (GetPending(surface.processorLocation) <= 0) {
            Pause();
            return success;
        }
        Step();
    }
    Pause();
    return false;
}

const camera_t& CameraCommand::ActiveCamera() const {
    return surface.GetCamera(long(surface.activeCamera.index));
}

const photo_t& CameraCommand::ActivePhoto() const { return surface.GetPhoto(surface.activePhoto); }

// Waits for the active camera's frame count to change. It returns true at once when no valid
// camera is active, and true if live view or the connection ends meanwhile; it returns false on a
// stop or timeout.
bool CameraCommand::WaitForLiveViewFrame() {
    if (!Running()) {
        Pause();
        return false;
    }
    const camera_t* camera = &ActiveCamera();
    if (!camera_valid(*camera)) {
        Pause();
        return true;
    }
    const int32_t frames = camera->numLiveViewFrames;
    const uint64_t start = timer_now();
    // Example: frames is 40. The loop steps until the count differs from 40, or the camera turns
    // invalid, leaves live view or disconnects.
    while (camera->numLiveViewFrames == frames && camera_valid(*camera) &&
           camera->liveViewEnabled && camera->connected) {
        if (!Running()) {
            Pause();
            return false;
        }
        if (timer_now() - start > LiveViewFrameMicroseconds) {
            log_writef(LEVEL_Error, log_camera, "No live view frame from camera %s in %d seconds",
                       camera->name.text, int(LiveViewFrameMicroseconds / 1000000));
            Pause();
            return false;
        }
        Step();
        camera = &ActiveCamera(); // the list may have changed
    }
    Pause();
    return true;
}

CameraMessageBuilder CameraCommand::Builder() {
    // Until a script chooses a camera, the first one is the active one, for requests as
    // for reading: "Fennick DetectCameras; Fennick Connect" connects the first camera.
    cameraid_t camera = surface.activeCamera;
    if (camera.number < 0 && surface.GetNumCameras() > 0)
        camera = surface.GetCamera(0).id;
    // The builder carries the active photo, the chosen camera, the surface's name and the
    // all-cameras flag, so each request names its target.
    return CameraMessageBuilder(MessageProcessor::GetEncoder(), surface.activePhoto, camera,
                                surface.name, surface.allCameras);
}

bool CameraCommand::Request(std::string& result, const Message& message) {
    // Both are reset first, so a failure answers "0".
    result = "0";
    success = false;
    Message request = message;
    if (!request.IsValid() || !SendRequest(request, surface.processorLocation))
        return false; // never the outcome of an earlier request
    if (!WaitForResponse())
        return false;
    // "1" only when the response arrived and its Success field was true.
    result = "1";
    return true;
}

bool CameraCommand::Process(std::string& result, int argc, const char** argv) {
    // Waiting before dispatch lets earlier requests finish and sets up the surface on the first
    // call; fewer than 2 words means no subcommand.
    if (!WaitUntilIdle() || argc < 2)
        return false;
    const subcommand_t* found = nullptr;
    for (const subcommand_t& subcommand : subcommands)
        if (strcmp(argv[1], subcommand.name) == 0) {
            found = &subcommand;
            break;
        }
    if (found == nullptr) {
        log_writef(LEVEL_Error, log_camera, "Unknown Fennick TCL function: %s", argv[1]);
        return false;
    }
    bool handled = (this->*found->handler)(result, argc, argv);
    // Example: "Wait x" fails in read_duration, and Wait's always flag is false, so the command
    // returns false. A TakePhoto the camera refuses still goes on to WaitUntilIdle, whose result
    // is returned.
    if (!found->always && !handled)
        return false;
    return WaitUntilIdle();
}

bool CameraCommand::HandleTakePhoto(std::string& result, int, const char**) {
    // Read before the request. When live view was on, it is enabled again after a successful
    // photo, and the outcome of that re-enable is discarded.
    bool live_view = ActiveCamera().liveViewEnabled;
    bool ok = Request(result, Builder().TakePhoto(0.0f));
    if (ok && live_view) {
        std::string ignored;
        HandleEnableLiveView(ignored, 0, nullptr);
    }
    return ok;
}

bool CameraCommand::HandleMultiShot(std::string& result, int, const char**) {
    // Same pattern as TakePhoto: a successful shot re-enables live view when it was on.
    bool live_view = ActiveCamera().liveViewEnabled;
    bool ok = Request(result, Builder().MultiShot());
    if (ok && live_view) {
        std::string ignored;
        HandleEnableLiveView(ignored, 0, nullptr);
    }
    return ok;
}

bool CameraCommand::HandleMoveFocus(std::string& result, int argc, const char** argv) {
    long steps = 0;
    // Needs a step count. Sending waits for a live view frame first, and the count is narrowed to
    // int.
    if (argc < 3 || !parse_long(argv[2], steps) || !WaitForLiveViewFrame())
        return false;
    return Request(result, Builder().FocusLiveView(int(steps)));
}

bool CameraCommand::HandleAutoFocus(std::string& result, int, const char**) {
    return Request(result, Builder().AutoFocus());
}

bool CameraCommand::HandleBulbExposure(std::string& result, int argc, const char** argv) {
    result = "0";
    float seconds = 0;
    // Nothing is sent without a duration that is a positive number of at most a day.
    if (argc < 3 || !parse_float(argv[2], seconds) || !(seconds > 0) ||
        !(seconds <= CAMERA_MaxBulbSeconds))
        return false;
    return Request(result, Builder().TakePhoto(seconds));
}

bool CameraCommand::HandleSet(std::string& result, int argc, const char** argv) {
    // Needs both a property and a value word.
    if (argc < 4)
        return false;
    CameraProperty::Type type = CameraProperty::GetType(argv[2]);
    // An unknown property name fails the command, unlike the refusals below, which answer "0" and
    // return true.
    if (type == CameraProperty::Unknown)
        return false;
    result = "0";
    const CameraSettings* settings = surface.GetSettings(long(surface.activeCamera.index));
    // With no settings for the active camera nothing is sent, and the answer stays "0".
    if (settings == nullptr)
        return true;
    // A refusal answers "0" and the script goes on, whatever was refused: a property the
    // camera does not let be set (its mode dial decides, say), a value it does not list,
    // or a value it turned down.
    const char* property = CameraProperty::GetName(type);
    const char* camera = ActiveCamera().name.text;
    if (!settings->GetProperty(type).valid) {
        log_writef(LEVEL_Warning, log_camera, "Fennick Set: %s cannot be set on camera %s",
                   property, camera);
        return true;
    }
    const std::vector<stringid_t>& names = settings->GetRange(type).names;
    // The value is matched by exact string against the camera's listed names and sent as its index
    // in that list.
    for (size_t i = 0; i < names.size(); ++i) {
        if (strcmp(names[i].text, argv[3]) != 0)
            continue;
        if (Request(result, Builder().SetProperty(type, i)))
            return true;
        // When the script stopped during the request, the failure ends the command rather than
        // being logged as a refusal.
        if (!Running())
            return false; // stopped meanwhile: the script ends here
        log_writef(LEVEL_Warning, log_camera, "Fennick Set: camera %s refused %s %s", camera,
                   property, argv[3]);
        return true;
    }
    log_writef(LEVEL_Warning, log_camera, "Fennick Set: camera %s does not list %s %s", camera,
               property, argv[3]);
    return true;
}

bool CameraCommand::HandleGet(std::string& result, int argc, const char** argv) {
    if (argc < 3)
        return false;
    CameraProperty::Type type = CameraProperty::GetType(argv[2]);
    if (type == CameraProperty::Unknown)
        return false;
    // An empty result means no value; each failure below returns false, which fails the command
    // because Get's always flag is false.
    result.clear();
    const CameraSettings* settings = surface.GetSettings(long(surface.activeCamera.index));
    if (settings == nullptr)
        return false;
    const uint32_t value = settings->GetProperty(type).value;
    const std::vector<stringid_t>& names = settings->GetRange(type).names;
    // The stored value is an index into the range's names; an index past the end has no name to
    // answer with.
    if (value >= names.size())
        return false;
    result = names[value].text;
    return true;
}

bool CameraCommand::HandleGetList(std::string& result, int argc, const char** argv) {
    if (argc < 3)
        return false;
    CameraProperty::Type type = CameraProperty::GetType(argv[2]);
    if (type == CameraProperty::Unknown)
        return false;
    std::vector<std::string> values;
    const CameraSettings* settings = surface.GetSettings(long(surface.activeCamera.index));
    // Names equal to "unknown" are left out; with no settings the result is an empty Tcl list.
    if (settings != nullptr)
        for (const stringid_t& name : settings->GetRange(type).names)
            if (strcmp(name.text, "unknown") != 0)
                values.emplace_back(name.text);
    result = merge_list(values);
    log_writef(LEVEL_Verbose, log_camera, "TCL Fennick GetList = %s", result.c_str());
    return true;
}

bool CameraCommand::HandleDetectCameras(std::string& result, int, const char**) {
    return Request(result, Builder().DetectCameras());
}

bool CameraCommand::HandleConnect(std::string& result, int, const char**) {
    return Request(result, Builder().Connect());
}

bool CameraCommand::HandleDisconnect(std::string& result, int, const char**) {
    return Request(result, Builder().Disconnect());
}

bool CameraCommand::HandleDownload(std::string& result, int, const char**) {
    return Request(result, Builder().Download());
}

bool CameraCommand::HandleDownloadAll(std::string& result, int, const char**) {
    // The photos that are to come, by camera, and each camera's failures so far: the
    // service reports a failed download only as one more failure of its camera, and
    // several may arrive at once.
    struct waiting_t {
        size_t index;
        int32_t camera;
    };
    std::vector<waiting_t> waiting;
    std::map<int32_t, int32_t> failures_before;
    // Only photos not yet downloaded, deleted or orphaned are awaited. Each owner's failure count
    // is taken before the request, so later failures can be told from old ones.
    for (size_t j = 0; j < surface.GetNumPhotos(); ++j) {
        const photo_t& photo = surface.GetPhoto(long(j));
        if (!photo_valid(photo) || photo.downloaded || photo.deleted || photo.orphaned)
            continue;
        waiting.push_back({j, photo.owner.number});
        // The owner is looked up by slot; the number check confirms that the slot still holds that
        // camera.
        const camera_t& owner = surface.GetCamera(long(photo.owner.index));
        // emplace keeps the first count recorded for a camera; a camera with no match gets no
        // baseline and is never judged failed below.
        if (owner.id.number == photo.owner.number)
            failures_before.emplace(photo.owner.number, owner.numDownloadsFailed);
    }
    // A refused request returns false with result "0" and waits for nothing.
    if (!Request(result, Builder().DownloadAll()))
        return false;
    bool all_saved = true;
    while (!waiting.empty()) {
        // Settled: saved, deleted, orphaned, or its camera gone or disconnected.
        std::map<int32_t, int32_t> open_by_camera;
        for (size_t k = 0; k < waiting.size();) {
            const photo_t& photo = surface.GetPhoto(long(waiting[k].index));
            const camera_t& owner = surface.GetCamera(long(photo.owner.index));
            // A photo is also settled when its camera left the slot or disconnected, not only when
            // the photo's own state changed.
            const bool camera_here = owner.id.number == photo.owner.number && owner.connected;
            if (photo.downloaded || !photo_valid(photo) || photo.deleted || photo.orphaned ||
                !camera_here) {
                // A settled photo that was neither saved nor deleted means not all were saved.
                if (!photo.downloaded && !photo.deleted)
                    all_saved = false;
                // Swap-and-pop removal: k is not advanced, so the entry moved into slot k is
                // checked next.
                waiting[k] = waiting.back();
                waiting.pop_back();
                continue;
            }
            // Counts each camera's photos that are still open in this pass.
            ++open_by_camera[waiting[k].camera];
            ++k;
        }
        // A camera with as many new failures as photos still open has failed them all.
        for (const auto& [camera, open] : open_by_camera) {
            const camera_t* owner = nullptr;
            // The camera is found by number across the whole list, not by slot; the last match
            // wins.
            for (size_t c = 0; c < surface.GetNumCameras(); ++c)
                if (surface.GetCamera(long(c)).id.number == camera)
                    owner = &surface.GetCamera(long(c));
            auto before = failures_before.find(camera);
            // Example: a camera had 2 failures before and now has 4, with 2 photos open. 4-2 is
            // not below 2, so both are dropped as failed. With 3 failures (1 new), they stay open.
            if (owner == nullptr || before == failures_before.end() ||
                owner->numDownloadsFailed - before->second < open)
                continue;
            all_saved = false;
            waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                         [&](const waiting_t& w) { return w.camera == camera; }),
                          waiting.end());
        }
        if (waiting.empty())
            break;
        // A stop counts as not all saved.
        if (!Running()) {
            all_saved = false;
            break;
        }
        // Blocks until a message arrives or the step ends, then the settled checks run again on
        // fresh state.
        Step();
    }
    // The request succeeded, so the command returns true. "1" only when no awaited photo ended
    // unsaved; a deleted photo does not count against it.
    result = all_saved ? "1" : "0";
    return true;
}

bool CameraCommand::HandleRenamePhoto(std::string& result, int argc, const char** argv) {
    result = "0";
    if (argc < 3)
        return false;
    // The new name is the third word.
    return Request(result, Builder().Rename(string_make(argv[2])));
}

bool CameraCommand::HandleDeletePhoto(std::string& result, int, const char**) {
    return Request(result, Builder().Delete());
}

bool CameraCommand::HandleEnableLiveView(std::string& result, int, const char**) {
    // The camera's answer is not enough: the command also waits for the first frame, up to
    // LiveViewFrameMicroseconds.
    if (!Request(result, Builder().EnableLiveView(true)))
        return false;
    if (!WaitForLiveViewFrame()) {
        result = "0";
        return false;
    }
    return true;
}

bool CameraCommand::HandleDisableLiveView(std::string& result, int, const char**) {
    return Request(result, Builder().EnableLiveView(false));
}

bool CameraCommand::HandleEnableVideo(std::string& result, int, const char**) {
    return Request(result, Builder().EnableVideo(true));
}

bool CameraCommand::HandleDisableVideo(std::string& result, int, const char**) {
    return Request(result, Builder().EnableVideo(false));
}

bool CameraCommand::HandleEnableLiveViewRecording(std::string& result, int, const char**) {
    return Request(result, Builder().EnableLiveViewRecord(true));
}

bool CameraCommand::HandleDisableLiveViewRecording(std::string& result, int, const char**) {
    return Request(result, Builder().EnableLiveViewRecord(false));
}

bool CameraCommand::HandleEnableMultiMode(std::string& result, int, const char**) {
    // Only sets the flag the builder passes on; nothing is sent, so the result is always "1".
    surface.allCameras = true;
    result = "1";
    return true;
}

bool CameraCommand::HandleDisableMultiMode(std::string& result, int, const char**) {
    surface.allCameras = false;
    result = "1";
    return true;
}

bool CameraCommand::HandleGetNumPhotos(std::string& result, int, const char**) {
    // Counts of the surface's current lists, converted to long for to_string.
    result = std::to_string(long(surface.GetNumPhotos()));
    return true;
}

bool CameraCommand::HandleGetNumCameras(std::string& result, int, const char**) {
    result = std::to_string(long(surface.GetNumCameras()));
    return true;
}

bool CameraCommand::HandleSetActivePhoto(std::string& result, int argc, const char** argv) {
    long position = 0;
    if (!read_position(argc, argv, position))
        return false;
    // Stores the photo's id, not its position; a position outside the list stores -1.
    surface.activePhoto = (position >= 0 && size_t(position) < surface.GetNumPhotos())
                              ? surface.GetPhoto(position).id
                              : -1;
    result = photo_valid(ActivePhoto()) ? "1" : "0";
    return true;
}

bool CameraCommand::HandleSetActiveCamera(std::string& result, int argc, const char** argv) {
    long position = 0;
    if (!read_position(argc, argv, position))
        return false;
    const bool inside = position >= 0 && size_t(position) < surface.GetNumCameras();
    surface.activeCamera = inside ? surface.GetCamera(position).id : surface.defaultCamera.id;
    // A position outside the list makes the first camera the one read from, but is no
    // valid choice of camera.
    result = inside && camera_valid(surface.GetCamera(position)) ? "1" : "0";
    return true;
}

bool CameraCommand::HandleGetActivePhoto(std::string& result, int, const char**) {
    // No valid photo gives an empty string rather than "0", so a script can tell it apart from id
    // 0.
    result = photo_valid(ActivePhoto()) ? std::to_string(ActivePhoto().id) : "";
    return true;
}

bool CameraCommand::HandleGetActiveCamera(std::string& result, int, const char**) {
    const camera_t& camera = ActiveCamera();
    // Answers the camera's index, not its number.
    result = camera_valid(camera) ? std::to_string(camera.id.index) : "";
    return true;
}

bool CameraCommand::HandleGetPhotoName(std::string& result, int, const char**) {
    result = photo_valid(ActivePhoto()) ? ActivePhoto().filename.text : "";
    return true;
}

bool CameraCommand::HandleGetCameraName(std::string& result, int, const char**) {
    result = camera_valid(ActiveCamera()) ? ActiveCamera().name.text : "";
    return true;
}

bool CameraCommand::HandleGetCameraMake(std::string& result, int, const char**) {
    result = camera_valid(ActiveCamera()) ? ActiveCamera().make.text : "";
    return true;
}

bool CameraCommand::HandleGetPhotoDetails(std::string& result, int, const char**) {
    result.clear();
    // With no valid photo, the result is empty and the command still succeeds.
    const photo_t& p = ActivePhoto();
    if (!photo_valid(p))
        return true;
    std::vector<std::string> list;
    append_pair(list, "Index", p.id);
    append_pair(list, "Owner", long(p.owner.index));
    append_pair(list, "Name", p.name.text);
    append_pair(list, "Filename", p.filename.text);
    append_pair(list, "Filetype", p.filetype.text);
    append_pair(list, "Filesize", long(p.size));
    append_flag(list, "IsValid", p.valid);
    append_flag(list, "IsDownloaded", p.downloaded);
    append_flag(list, "IsOrphaned", p.orphaned);
    append_flag(list, "IsDeleted", p.deleted);
    append_flag(list, "IsVideo", p.video);
    append_flag(list, "IsFilenameValid", p.filenameValid);
    append_pair(list, "SequenceNum", p.sequenceNum);
    append_pair(list, "BatchNum", p.batchNum);
    // Example: an empty origin contributes the pair "Origin unknown", through append_pair.
    append_pair(list, "Origin", p.origin.text);
    result = merge_list(list);
    return true;
}

bool CameraCommand::HandleGetCameraDetails(std::string& result, int, const char**) {
    result.clear();
    const camera_t& c = ActiveCamera();
    if (!camera_valid(c))
        return true;
    std::vector<std::string> list;
    append_pair(list, "Index", long(c.id.index));
    append_pair(list, "Name", c.name.text);
    append_pair(list, "Make", c.make.text);
    append_pair(list, "Model", c.model.text);
    append_pair(list, "Serial", c.serial.text);
    append_flag(list, "IsValid", c.valid);
    append_flag(list, "IsConnected", c.connected);
    append_flag(list, "IsBulbEnabled", c.bulbEnabled);
    append_flag(list, "IsBulbSupported", c.bulbSupported);
    append_flag(list, "IsLiveViewSupported", c.liveViewSupported);
    append_flag(list, "IsLiveViewEnabled", c.liveViewEnabled);
    append_flag(list, "IsLiveViewZoomEnabled", c.liveViewZoomEnabled);
    append_flag(list, "IsDofSupported", c.dofSupported);
    append_flag(list, "IsDofEnabled", c.dofEnabled);
    append_flag(list, "IsVideoSupported", c.videoSupported);
    append_flag(list, "IsVideoEnabled", c.videoEnabled);
    append_flag(list, "IsAutoFocusSupported", c.autoFocusSupported);
    char battery[32];
    // One byte is held back for the terminator; a level of 0.75 becomes "0.750000".
    auto written = std::to_chars(battery, battery + sizeof(battery) - 1, double(c.batteryLevel),
                                 std::chars_format::fixed, 6);
    *written.ptr = 0;
    append_pair(list, "BatteryLevel", battery);
    append_pair(list, "NumPhotosTaken", c.numPhotosTaken);
    append_pair(list, "NumPhotosFailed", c.numPhotosFailed);
    append_pair(list, "NumPhotosDownloaded", c.numPhotosDownloaded);
    append_pair(list, "NumDownloadsFailed", c.numDownloadsFailed);
    append_pair(list, "NumConnectionAttempts", c.numConnectionAttempts);
    append_pair(list, "NumLiveViewFrames", c.numLiveViewFrames);
    result = merge_list(list);
    return true;
}

bool CameraCommand::HandleCheckStatus(std::string& result, int, const char**) {
    // Process still runs WaitUntilIdle afterwards, so the command fails if the script has stopped
    // or the queue setup fails.
    result = "1";
    return true;
}

namespace {

// The amount in microseconds from "amount [unit]"; false for a malformed amount or an
// unknown unit.
bool read_duration(int argc, const char** argv, uint64_t& microseconds) {
    // Example: "Wait 5" gives 5000000, and "Wait 250 milliseconds" gives 250000. The unit is
    // matched case-insensitively; anything but seconds or milliseconds fails.
    if (argc != 3 && argc != 4)
        return false;
    uint64_t amount = 0;
    if (!parse_unsigned(argv[2], amount))
        return false;
    uint64_t scale = 1000000;
    if (argc == 4) {
        if (strcasecmp(argv[3], "milliseconds") == 0)
            scale = 1000;
        else if (strcasecmp(argv[3], "seconds") != 0)
            return false;
    }
    // Rejects amounts whose product would wrap, such as more than UINT64_MAX/1000000 seconds.
    if (amount > UINT64_MAX / scale)
        return false;
    microseconds = amount * scale;
    return true;
}

uint64_t wall_clock() {
    datetime_t now;
    datetime_set_now(now);
    // The time field of the current datetime is the reading HandleWaitUntil compares its target
    // against.
    return now.time;
}

} // namespace

// The clock is passed in, so one loop serves both the monotonic and the wall clock. It returns
// true once the target is reached, false on a stop.
bool CameraCommand::WaitFor(uint64_t target, uint64_t (*clock)()) {
    // Sleeps in steps of at most a second, delivering what arrives meanwhile; a stop
    // wakes it at once.
    for (uint64_t now = clock(); now < target; now = clock()) {
        uint64_t left = target - now;
        // Example: 2.5 s left waits 1 s, 1 s, then 0.5 s, pumping after each.
        Distributor::Wait(left < 1000000 ? left : 1000000);
        Distributor::Pump();
        if (!Running())
            return false;
    }
    return true;
}

bool CameraCommand::HandleWait(std::string& result, int argc, const char** argv) {
    uint64_t duration = 0;
    if (!read_duration(argc, argv, duration))
        return false;
    // A relative wait runs on the monotonic clock: a change of the system time does not
    // stretch it. WaitUntil names a time of day, so it follows the wall clock.
    uint64_t now = timer_now();
    // The target saturates at UINT64_MAX instead of wrapping when now plus duration would
    // overflow.
    if (!WaitFor(duration > UINT64_MAX - now ? UINT64_MAX : now + duration, timer_now))
        return false;
    result = "1";
    return true;
}

bool CameraCommand::HandleWaitUntil(std::string& result, int argc, const char** argv) {
    uint64_t target = 0;
    // The parsed amount is used as an absolute target for wall_clock's reading, not as an offset
    // from now.
    if (!read_duration(argc, argv, target) || !WaitFor(target, wall_clock))
        return false;
    result = "1";
    return true;
}

} // namespace velk
