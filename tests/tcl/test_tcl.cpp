// Tcl scripts run through the host against the simulated cameras, checked by their
// results and the log; and the headless runner's exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "cli/runner_options.h"
#include "file_helpers.h"
#include "log_capture.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/camera_switches.h"
#include "velk/camera/src/test/test_driver.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_queue.h"
#include "velk/message/message_thread.h"
#include "velk/tcl/camera_command.h"
#include "velk/tcl/tcl_processor.h"

using namespace velk;

namespace {

// Collects the answers that reach the test's queue. Answers from the script host update the
// counters and last values that the fixture's helpers poll. An answer from any other location only
// raises camera_responses.
class Client final : public MessageProcessor {
  public:
    Client() : MessageProcessor("test::TclClient", false) {}
    // Sorting by source location keeps responses a count of the host's answers alone. The camera
    // service's reply to set-up's options therefore never satisfies Ask or WaitForResponse.
    void ReceiveResponse(const Message& message) override {
        if (message.GetHeader().srcId != host) {
            ++camera_responses; // the camera service's answer to the options
            return;
        }
        // Starts false, so an answer without the success field counts as a failure and adds to
        // failures.
        bool ok = false;
        message.GetBool(TCL_FIELD_Success, ok);
        const char* text = nullptr;
        // Each host answer overwrites both strings, so they always describe the latest one. An
        // answer without text leaves "", which the exit test expects after a run without exit. An
        // answer without a word leaves "(none)", which the malformed-request cases compare
        // against.
        last_text = message.GetString(TCL_FIELD_Text, text) ? text : "";
        last_word = message.GetString(TCL_FIELD_Word, text) ? text : "(none)";
        last_success = ok;
        // Counts every failed host answer since construction, including any from set-up. A test
        // that compares it to a total relies on the earlier answers having succeeded.
        failures += ok ? 0 : 1;
        ++responses;
    }
    // Fixed when the client is built, from the same lookup that SetUp uses for tcl_location.
    const uint16_t host = Location::GetLocationId(TCL_ProcessorLocation, true);
    int responses = 0;
    int failures = 0;
    int camera_responses = 0;
    bool last_success = false;
    std::string last_text;
    std::string last_word;
};

// The script host's thread. While held it still takes requests in but runs no script,
// as when a long script is running.
class HostThread final : public MessageThread {
  public:
    // The count rises only after the base pump returns, so a rise means a whole pump has ended.
    void Pump() override {
        MessageThread::Pump();
        ++pumps;
    }
    // While held, Pump still takes requests in, but Update, where scripts would be evaluated, is
    // skipped. Requests therefore pile up unanswered.
    void Update() override {
        if (!held.load())
            MessageThread::Update();
    }
    // Atomic because the test thread writes held and reads pumps while the host thread uses both.
    std::atomic<bool> held{false};
    std::atomic<int> pumps{0};
};

// A script command of the test's own: gives back its words after the name.
class Echo final : public TclCommand {
  public:
    Echo() : TclCommand("echo") {}
    // Appends argv[1] onwards to result, separated by single spaces. For example, "echo a b"
    // appends "a b" and a bare "echo" appends nothing. It never fails.
    bool Process(std::string& result, int argc, const char** argv) override {
        for (int i = 1; i < argc; ++i)
            result += std::string(i > 1 ? " " : "") + argv[i];
        return true;
    }
};

// Each test gets a temporary folder, the message distributor and a queue for the client. It also
// gets the script host on its own thread with the camera command registered, and the simulated
// cameras on another thread, saving photos under the folder. TearDown takes these down in roughly
// reverse order.
class ScriptHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the Xs in place, so the template is a writable array and not a string
        // literal.
        char folder[] = "/tmp/fennick-tcl-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        tcl_library_initialise(nullptr);
        // Keeps simulated autofocus short, so the AutoFocus case does not slow the run.
        TestDevice::AutoFocusMicroseconds = 50000;
        Distributor::Initialise();
        Distributor::Start();
        queue.SetName("main");
        ASSERT_TRUE(queue.Initialise());
        ASSERT_TRUE(queue.Register(&client));
        // Kept as a raw pointer so tests can call Stop on the host directly from the test thread.
        host = new TclProcessor();
        tcl_thread.Add(host);
        ASSERT_TRUE(tcl_thread.Start("TCL", nullptr, nullptr));
        // Set before the processor is constructed, together with the simulate switch below, so
        // only simulated cameras are found.
        CameraProcessor::SupportPTP = false;
        CameraProcessor::SupportCanonEOS = false;
        CameraProcessor* cameras = new CameraProcessor();
        camera_switches_t switches;
        switches.simulate = true;
        camera_switches_apply(switches, *cameras);
        camera_thread.Add(cameras);
        ASSERT_TRUE(camera_thread.Start("CAMERA", nullptr, nullptr));
        tcl_location = Location::GetLocationId(TCL_ProcessorLocation, true);
        TclMessageBuilder builder(*client.GetEncoder());
        // This registration's answer is the first host response every test sees. The
        // malformed-request test counts it in its total.
        ASSERT_TRUE(Ask(builder.Register(command)));
        ASSERT_TRUE(command.IsRegistered());
        // Photos go to the test's folder.
        MessageEncoder* e = client.GetEncoder();
        // SetOptions goes to the camera service, not the host, so its answer lands in
        // camera_responses. Waiting for it makes sure photos already go under root/photos before
        // any test takes one.
        e->Begin();
        e->AddField(FIELD_Request, int(REQUEST_SetOptions));
        e->AddField(FIELD_DownloadPath, (root + "/photos").c_str());
        Message options = e->End();
        client.SendRequest(options, Location::GetLocationId(CAMERA_ProcessorLocation, true));
        ASSERT_TRUE(WaitUntil([&] { return client.camera_responses > 0; }))
            << "the camera service did not answer";
    }
    void TearDown() override {
        // An inactive script is not evaluated if its request is still queued, so a leftover
        // Execute cannot start while the host is being stopped.
        script.SetActive(false);
        TclMessageBuilder builder(*client.GetEncoder());
        // Skipped when a test has unregistered the command itself. The test that stops the host
        // thread does this first, so no request goes to a host that no longer answers.
        if (command.IsRegistered())
            Ask(builder.Unregister(command));
        // The distributor stops before the threads, and the command is detached only after both
        // threads have stopped.
        Distributor::Stop();
        camera_thread.Stop(nullptr, nullptr);
        tcl_thread.Stop(nullptr, nullptr);
        command.Detach();
        queue.Unregister(&client);
        queue.Release();
        Distributor::Release();
        std::filesystem::remove_all(root);
    }

    // Sends to the host and pumps until the response (30 s at most).
    bool Ask(Message message) {
        // The count is read before sending. The loop then sleeps 5 ms and pumps the queue until
        // the count changes or 30 s pass. The returned flag is the latest answer's; if no answer
        // came in time, the EXPECT below records the failure.
        int before = client.responses;
        EXPECT_TRUE(client.SendRequest(message, tcl_location));
        uint64_t start = timer_now();
        while (client.responses == before && timer_now() - start < 30000000) {
            thread_sleep(5, TIMER_Milliseconds);
            queue.Pump();
        }
        EXPECT_GT(client.responses, before) << "no response from the script host";
        return client.last_success;
    }

    // Pumps until `done` holds; false when 10 s passed first.
    bool WaitUntil(const std::function<bool()>& done) {
        uint64_t start = timer_now();
        // done is tested before the clock, so a condition that already holds returns at once
        // without pumping.
        while (!done()) {
            if (timer_now() - start > 10000000)
                return false;
            thread_sleep(5, TIMER_Milliseconds);
            queue.Pump();
        }
        return true;
    }

    // Starts a script and pumps until it is running; returns the response count before.
    int StartRunning(const std::string& path) {
        script.Load(string_make(path.c_str()));
        script.SetActive(true);
        // Taken before the Execute is sent. Its answer only comes when the script ends, so callers
        // pass this value to WaitForResponse to wait for that end.
        int before = client.responses;
        TclMessageBuilder builder(*client.GetEncoder());
        Message execute = builder.Execute(script);
        EXPECT_TRUE(client.SendRequest(execute, tcl_location));
        EXPECT_TRUE(WaitUntil([&] { return script.GetState() == TclScript::Running; }))
            << "the script never started";
        return before;
    }

    // Pumps until a response after `before` arrives (10 s at most).
    void WaitForResponse(int before) {
        // The timeout result is dropped; callers compare client.responses themselves afterwards.
        WaitUntil([&] { return client.responses != before; });
    }

    // Overwrites any file of the same name. Run always uses the default name, so the error tests
    // can predict the path root/script.tcl.
    std::string Write(const std::string& text, const char* name = "script.tcl") {
        std::string path = root + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Runs a script to its end; returns the host's success flag.
    bool Run(const std::string& text, const char* params = nullptr) {
        std::string path = Write(text);
        script.Load(string_make(path.c_str()));
        script.SetActive(true);
        TclMessageBuilder builder(*client.GetEncoder());
        // With parameters, Execute gets an empty second string and the parameter text as its
        // third.
        return Ask(params == nullptr ? builder.Execute(script)
                                     : builder.Execute(script, string_t{}, string_make(params)));
    }

    // Members are built in declaration order and destroyed in reverse. The capture is therefore in
    // place before the queue, threads and host exist, and it outlives their teardown messages.
    test_support::LogCapture log;
    MessageQueue queue;
    Client client;
    HostThread tcl_thread;
    MessageThread camera_thread;
    TclProcessor* host = nullptr;
    // The command that scripts call as Fennick; registered in SetUp and detached in TearDown.
    CameraCommand command;
    // One script object, reused by Run and StartRunning; tests read its state after a run.
    TclScript script;
    uint16_t tcl_location = 0;
    std::string root;
};

} // namespace

// The cases run in this order in one script, so later ones depend on state the earlier ones leave.
// GetNumPhotos gives 1 because TakePhoto ran just before it, and GetActiveCamera gives 1 because
// SetActiveCamera 1 succeeded. For errors only the code is compared; results are compared only
// when the code is 0.
TEST_F(ScriptHost, SubCommandsSucceedFailAndError) {
    struct Case {
        const char* line;
        int code; // 0 a result, 1 a Tcl error
        const char* result;
    } cases[] = {
        {"Fennick", 1, ""},
        {"Fennick Nope", 1, ""},
        {"Fennick GetPhotoDetails", 0, ""},
        {"Fennick GetCameraName", 0, ""},
        {"Fennick DetectCameras", 0, "1"},
        {"Fennick GetNumCameras", 0, "3"},
        {"Fennick SetActiveCamera 7", 0, "0"},
        {"Fennick SetActiveCamera", 1, ""},
        {"Fennick SetActiveCamera 1", 0, "1"},
        {"Fennick GetActiveCamera", 0, "1"},
        {"Fennick Connect", 0, "1"},
        {"Fennick GetCameraName", 0, "Z TEST Camera"},
        {"Fennick Set Aperture 99", 0, "0"},
        {"Fennick Set Speed 1/100", 1, ""},
        {"Fennick Set Aperture", 1, ""},
        {"Fennick Set Aperture 5.5", 0, "1"},
        {"Fennick Get Aperture", 0, "5.5"},
        {"Fennick Get", 1, ""},
        {"Fennick GetList DriveMode", 0, "Single Continuous"},
        {"Fennick GetList FocusMode", 0, "{One Shot} {AI Servo} {AI Focus}"},
        {"Fennick BulbExposure", 0, "0"},
        {"Fennick BulbExposure soon", 0, "0"},
        {"Fennick BulbExposure -2", 0, "0"},
        {"Fennick BulbExposure 0", 0, "0"},
        {"Fennick BulbExposure inf", 0, "0"},
        {"Fennick BulbExposure 1e30", 0, "0"},
        {"Fennick BulbExposure 86401", 0, "0"},
        {"Fennick SetActivePhoto 7", 0, "0"},
        {"Fennick TakePhoto", 0, "1"},
        {"Fennick GetNumPhotos", 0, "1"},
        {"Fennick SetActivePhoto 0", 0, "1"},
        {"Fennick GetActivePhoto", 0, "0"},
        {"Fennick AutoFocus", 0, "1"},
        {"Fennick MoveFocus 2", 1, ""}, // the simulated camera cannot focus in steps
        {"Fennick MoveFocus", 1, ""},
        {"Fennick EnableVideo", 0, "0"},
        {"Fennick RenamePhoto", 0, "0"},
        {"Fennick RenamePhoto {Best \"one\"}", 0, "1"},
        {"Fennick EnableMultiMode", 0, "1"},
        {"Fennick MultiShot", 0, "1"},
        {"Fennick DisableMultiMode", 0, "1"},
        {"Fennick DownloadAll", 0, "1"},
        {"Fennick CheckStatus", 0, "1"},
        {"Fennick Wait 100 milliseconds", 0, "1"},
        {"Fennick Wait 5 minutes", 1, ""},
        {"Fennick Wait -1", 1, ""},
        {"Fennick Wait 1x", 1, ""},
        {"Fennick Wait", 1, ""},
        {"Fennick WaitUntil 0", 0, "1"},
    };
    // try evaluates each line at global level inside catch. A failing case therefore prints its
    // code and error message instead of ending the script, and the next case still runs.
    std::string text = "proc try {line} {\n"
                       "    set code [catch {uplevel #0 $line} result]\n"
                       "    puts \"CASE|$code|$result\"\n"
                       "}\n";
    // Each line goes in braces, so try receives it unevaluated; the braces also keep the quotes in
    // the RenamePhoto case literal.
    for (const Case& c : cases)
        text += std::string("try {") + c.line + "}\n";
    ASSERT_TRUE(Run(text));
    // The CASE lines in order, one per case.
    std::vector<std::pair<int, std::string>> seen;
    // Offset 6 skips the newline and the five characters of "CASE|". For example, "\nCASE|0|1\n"
    // yields the line "0|1", which is split at its first bar into code 0 and result "1". A result
    // is cut at its first newline, and any later bars stay in it.
    std::string output = log.Text();
    for (size_t at = output.find("\nCASE|"); at != std::string::npos;
         at = output.find("\nCASE|", at + 1)) {
        size_t end = output.find('\n', at + 1);
        std::string line = output.substr(at + 6, end - at - 6);
        size_t bar = line.find('|');
        seen.emplace_back(std::stoi(line.substr(0, bar)), line.substr(bar + 1));
    }
    // Checked first, so a missing or extra line fails here instead of shifting every later
    // comparison.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(seen[i].first, cases[i].code) << seen[i].second;
        if (cases[i].code == 0) {
            EXPECT_EQ(seen[i].second, cases[i].result);
        }
    }
    EXPECT_TRUE(log.Contains("Unknown Fennick TCL function: Nope"));
    // A quoted name went through the key list and back.
    EXPECT_TRUE(std::filesystem::exists(root + "/photos/Best \"one\".jpg"));
}

TEST_F(ScriptHost, KeyListsReadBackAsArrays) {
    // array set needs a list of key and value pairs, so this only passes if both detail commands
    // return such lists. The braces hand RenamePhoto its backslash, quotes, brackets and dollar
    // uninterpreted.
    ASSERT_TRUE(Run("Fennick DetectCameras\n"
                    "Fennick Connect\n"
                    "Fennick TakePhoto\n"
                    "Fennick SetActivePhoto 0\n"
                    "Fennick RenamePhoto {a\\b \"q\" [x] $y}\n"
                    "array set photo [Fennick GetPhotoDetails]\n"
                    "array set camera [Fennick GetCameraDetails]\n"
                    "puts \"NAME=$photo(Name)|ORIGIN=$photo(Origin)|MODEL=$camera(Model)\"\n"));
    // Only the last component of a new name counts ("\\" separates components too); quotes,
    // brackets and dollars come back through the key list as they were.
    EXPECT_TRUE(log.Contains("NAME=b \"q\" [x] $y.jpg|ORIGIN=script|MODEL=TEST Camera"))
        << log.Text();
}

namespace {

// Points the simulated cameras at a capture folder of the test's own for as long as it
// lives.
struct OwnCaptureFolder {
    // Writes two small files, a.jpg and b.jpg, for the simulated cameras to take photos from, and
    // overwrites the environment variable.
    explicit OwnCaptureFolder(const std::string& folder) : path(folder) {
        std::filesystem::create_directories(folder);
        for (const char* name : {"a.jpg", "b.jpg"})
            std::ofstream(folder + "/" + name) << "jpeg " << name;
        setenv("FENNICK_TESTCAMERA_DIR", folder.c_str(), 1);
    }
    // Unsets the variable rather than restoring any earlier value, so later tests see it unset.
    ~OwnCaptureFolder() { unsetenv("FENNICK_TESTCAMERA_DIR"); }
    std::string path;
};

} // namespace

TEST_F(ScriptHost, DownloadAllSettlesEveryPhotoAndSaysWhetherAllWereSaved) {
    // Inside root, so TearDown's remove_all takes it away along with its renamed copy.
    OwnCaptureFolder folder(root + "/camera");
    // Three photos on the card whose source files are gone: three failures that arrive
    // at once. Then the files come back and the same photos are saved.
    ASSERT_TRUE(Run("Fennick DetectCameras\n"
                    "Fennick Connect\n"
                    "Fennick Set Storage Card\n"
                    "foreach i {1 2 3} { Fennick TakePhoto }\n"
                    "file rename " +
                    folder.path + " " + folder.path +
                    ".away\n"
                    "puts FAILED=[Fennick DownloadAll]\n"
                    "file rename " +
                    folder.path + ".away " + folder.path +
                    "\n"
                    "puts SAVED=[Fennick DownloadAll]\n"
                    "puts NOTHING=[Fennick DownloadAll]\n"));
    // Each value is matched as a whole line between newlines, so "FAILED=0" cannot match inside
    // other text. NOTHING=1 shows that a call with nothing left to save also counts as success.
    EXPECT_TRUE(log.Contains("\nFAILED=0\n")) << log.Text();
    EXPECT_TRUE(log.Contains("\nSAVED=1\n"));
    EXPECT_TRUE(log.Contains("\nNOTHING=1\n"));
    // Three files: the photos saved after the folder came back are not duplicated by the failed
    // attempts.
    EXPECT_EQ(test_support::list_folder(root + "/photos").size(), 3u);
}

TEST_F(ScriptHost, DownloadAllSettlesAPhotoDeletedWhileItWaits) {
    OwnCaptureFolder folder(root + "/camera");
    // Slows each simulated transfer, so the delete below arrives while the first photo is still
    // being transferred.
    TestDevice::DownloadMicroseconds = 1500000;
    std::string path = Write("Fennick DetectCameras\n"
                             "Fennick Connect\n"
                             "Fennick Set Storage Card\n"
                             "Fennick TakePhoto\n"
                             "Fennick TakePhoto\n"
                             "puts ALL=[Fennick DownloadAll]\n");
    // Returns once the script runs; the Execute's own answer comes only when DownloadAll has
    // ended.
    int before = StartRunning(path);
    // The first photo is deleted while its transfer is under way: the camera service
    // names each photo as it hands it to the camera, so the first name means that the
    // script waits in DownloadAll and the transfer has begun.
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Downloading photo: "); })) << log.Text();
    MessageEncoder* e = client.GetEncoder();
    e->Begin();
    e->AddField(FIELD_Request, int(REQUEST_Delete));
    // Photo id 0, the first photo taken, sent as one raw value of its own size.
    photoid_t first = 0;
    e->AddData(FIELD_PhotoId, &first, sizeof(first), 1);
    Message remove = e->End();
    client.SendRequest(remove, Location::GetLocationId(CAMERA_ProcessorLocation, true));
    WaitForResponse(before);
    // Restored only after the script has answered, so later transfers in this process are not
    // slowed.
    TestDevice::DownloadMicroseconds = 0;
    EXPECT_GT(client.responses, before);
    // ALL=1 means the deleted photo was settled rather than left waiting; the other photo is
    // saved, giving the single file checked below.
    EXPECT_TRUE(log.Contains("\nALL=1\n")) << log.Text();
    // Either name may appear, since which capture file backs which photo is not fixed here.
    EXPECT_TRUE(log.Contains("Deleted: b.jpg") || log.Contains("Deleted: a.jpg"));
    EXPECT_EQ(test_support::list_folder(root + "/photos").size(), 1u);
}

TEST_F(ScriptHost, LiveViewWithoutFramesFailsInsteadOfWaitingForEver) {
    OwnCaptureFolder folder(root + "/camera");
    // Shortens how long EnableLiveView waits for a frame; it is set back after the second run.
    CameraCommand::LiveViewFrameMicroseconds = 300000;
    // No live-view folder: the cameras do not offer live view.
    ASSERT_TRUE(Run("Fennick DetectCameras\n"
                    "Fennick Connect\n"
                    "array set camera [Fennick GetCameraDetails]\n"
                    "puts SUPPORTED=$camera(IsLiveViewSupported)\n"
                    "puts REFUSED=[Fennick EnableLiveView]\n"));
    EXPECT_TRUE(log.Contains("\nSUPPORTED=0\n")) << log.Text();
    EXPECT_TRUE(log.Contains("\nREFUSED=0\n"));
    // A live-view "frame" that can never be read: live view starts but no frame comes.
    std::filesystem::create_directories(folder.path + "/liveview");
    // A named pipe with no writer: opening it for reading blocks. The folder now offers live view,
    // but no frame can ever be read from it.
    ASSERT_EQ(mkfifo((folder.path + "/liveview/frame.jpg").c_str(), 0600), 0);
    ASSERT_TRUE(Run("Fennick DetectCameras\n"
                    "Fennick SetActiveCamera 1\n"
                    "Fennick Connect\n"
                    "puts NOFRAME=[Fennick EnableLiveView]\n"));
    // Put back to the longer wait, so later tests in this process are not cut short.
    CameraCommand::LiveViewFrameMicroseconds = 10000000;
    EXPECT_TRUE(log.Contains("\nNOFRAME=0\n")) << log.Text();
    EXPECT_TRUE(log.Contains("No live view frame from camera"));
}

TEST_F(ScriptHost, ScriptErrorLogsErrorInfoAndFails) {
    // The default name that Run writes to.
    std::string path = root + "/script.tcl";
    EXPECT_FALSE(Run("proc inner {} { error \"broken lens\" }\ninner\n"));
    // The message and Tcl's trace ("while executing") arrive together in one error entry.
    EXPECT_TRUE(log.Contains("ERROR] TCL output:\nbroken lens\n    while executing"));
    EXPECT_TRUE(log.Contains("ERROR] TCL script failed: " + path));
    // A failed script still ends in the Finished state.
    EXPECT_EQ(script.GetState(), TclScript::Finished);
}

TEST_F(ScriptHost, OutputLinesBecomeLogEntries) {
    ASSERT_TRUE(Run("puts first\nputs second\n"));
    // Each output line appears after an info-level header of the TCL module, starting on a new
    // line.
    EXPECT_TRUE(log.Contains("      TCL    info] \nfirst\n")) << log.Text();
    EXPECT_TRUE(log.Contains("\nsecond\n"));
}

TEST_F(ScriptHost, StopEndsALoopInsideAProcInsideCatch) {
    // The catch around spin would swallow an ordinary error. puts unreachable staying silent
    // therefore shows that the stop cannot be caught.
    std::string path = Write("proc spin {} { puts spinning; while 1 {} }\ncatch { spin }\n"
                             "puts unreachable\n");
    int before = StartRunning(path);
    // Its line is out: the evaluation is inside the proc inside catch, where the stop must
    // reach it (a stop before the evaluation would leave the script unread instead).
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("\nspinning\n"); })) << log.Text();
    // Called from the test thread while the host's own thread is evaluating the loop.
    host->Stop(script);
    WaitForResponse(before);
    ASSERT_GT(client.responses, before);
    EXPECT_TRUE(client.last_success); // a stopped script counts as completed
    EXPECT_FALSE(log.Contains("unreachable"));
    EXPECT_TRUE(log.Contains("TCL script completed: " + path));
    // The host made a new interpreter, with the command still registered.
    EXPECT_TRUE(Run("puts [Fennick CheckStatus]\n"));
    EXPECT_TRUE(log.Contains("\n1\n"));
    // A stop that comes late (a second click) does not cut off the next run: it runs to
    // its end, and fails as it should.
    host->Stop(script);
    // Cleared, so the checks below see only the next run.
    log.Clear();
    // after 100 gives a pending stop time to act. line-2 appearing, followed by the failure entry,
    // shows the run went to its end.
    EXPECT_FALSE(Run("puts line-1\nafter 100\nputs line-2\nerror broken\n"));
    EXPECT_TRUE(log.Contains("\nline-2\n"));
    EXPECT_TRUE(log.Contains("TCL script failed"));
}

TEST_F(ScriptHost, StopInsideAWaitAndAQueuedScriptThatWasStopped) {
    // The first command brings the script's view of the cameras up to date, so that the
    // Wait goes straight to its waiting.
    std::string path = Write("Fennick CheckStatus\nFennick Wait 60 seconds\nputs unreachable\n");
    int before = StartRunning(path);
    ASSERT_TRUE(WaitUntil([&] {
        return log.Contains("Processing TCL command: Fennick Wait 60 seconds");
    })) << log.Text();
    // Timed from the stop call to the script's answer. The 3 s bound is far below the 60 s the
    // Wait asked for.
    uint64_t start = timer_now();
    host->Stop(script);
    WaitForResponse(before);
    EXPECT_LT(timer_now() - start, 3000000u); // noticed within a second or so
    EXPECT_FALSE(log.Contains("unreachable"));

    // Stopped before its turn: not evaluated, reported completed.
    log.Clear();
    // Inactive now, so the next Execute is answered without evaluating the file.
    script.SetActive(false);
    TclMessageBuilder builder(*client.GetEncoder());
    Message queued = builder.Execute(script);
    EXPECT_TRUE(Ask(queued));
    EXPECT_TRUE(log.Contains("TCL script completed: " + path));
    EXPECT_FALSE(log.Contains("TCL script: "));
    // Finished even though nothing was evaluated.
    EXPECT_EQ(script.GetState(), TclScript::Finished);
}

TEST_F(ScriptHost, ParametersAreTakenLiterally) {
    // The title value holds a closing brace, a command substitution calling exit, an opening
    // brace, a backslash and a dollar, and all of it must reach the script as plain text. The line
    // for gone is built with false.
    std::string params = tcl_parameter_line("title", "a} [exit 3] {b \\ $x", true) +
                         tcl_parameter_line("gone", "", false);
    // gone is given a value in an earlier run; the run with the parameters must still report it
    // absent.
    ASSERT_TRUE(Run("set gone 1\n", nullptr));
    ASSERT_TRUE(Run("puts \"TITLE=$title\"\nputs \"GONE=[info exists gone]\"\n", params.c_str()));
    EXPECT_TRUE(log.Contains("TITLE=a} [exit 3] {b \\ $x")) << log.Text();
    EXPECT_TRUE(log.Contains("GONE=0"));
    // No exit message appears, so the [exit 3] inside the value was never evaluated.
    EXPECT_FALSE(log.Contains("asked to exit"));
}

TEST_F(ScriptHost, ExitEndsTheScriptWithItsStatus) {
    // The catch around exit does not keep the script going: the host ends the script and puts the
    // status in the answer's text.
    EXPECT_TRUE(Run("catch { exit 3 }\nputs unreachable\n"));
    EXPECT_EQ(client.last_text, "exit 3");
    EXPECT_FALSE(log.Contains("unreachable"));
    EXPECT_TRUE(Run("puts [Fennick CheckStatus]\n")); // the host goes on
    // An ordinary run answers with no text, which replaces the previous "exit 3".
    EXPECT_EQ(client.last_text, "");
    // "exit" in an interpreter the script made ends the script the same way, not the
    // process.
    EXPECT_TRUE(Run("interp create child\nchild eval {exit 5}\nputs unreachable\n"));
    EXPECT_EQ(client.last_text, "exit 5");
    EXPECT_FALSE(log.Contains("unreachable"));
    // The status is the one the process would end with, as tclsh gives it: modulo 256.
    struct Case {
        const char* script;
        const char* text;
    } cases[] = {
        {"exit\n", "exit 0"},     {"exit -1\n", "exit 255"}, {"exit -2\n", "exit 254"},
        {"exit 256\n", "exit 0"}, {"exit 257\n", "exit 1"},  {"puts no-exit\n", ""},
    };
    // -1 and -2 wrap to 255 and 254, 256 to 0 and 257 to 1, taking each value modulo 256; a run
    // without exit gives an empty text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_TRUE(Run(c.script));
        EXPECT_EQ(client.last_text, c.text);
    }
    // An interpreter a child made ends the script the same way, and a catch in the child
    // does not keep the script going.
    EXPECT_TRUE(Run("interp create a\na eval {interp create b; b eval {exit 6}}\n"
                    "puts unreachable\n"));
    EXPECT_EQ(client.last_text, "exit 6");
    // The catch inside child a neither stops the exit nor lets a's own puts run.
    EXPECT_TRUE(Run("interp create a\na eval {catch {exit 7}; puts unreachable}\n"
                    "puts unreachable\n"));
    EXPECT_EQ(client.last_text, "exit 7");
    EXPECT_FALSE(log.Contains("unreachable"));
}

TEST_F(ScriptHost, MalformedAndUnknownRequestsAreEachAnsweredOnceAsFailed) {
    // Address of the fixture's script, copied into a request as raw pointer bytes so the object
    // field holds a real object.
    void* object = &script;
    struct Case {
        const char* name;
        const char* word; // null: no word at all
        int object_field; // -1: no object
        bool path;
    } cases[] = {
        {"no word", nullptr, TCL_FIELD_Script, true},
        {"unknown word", "Frobnicate", TCL_FIELD_Script, true},
        {"execute without a script", "Execute", -1, true},
        {"execute without a path", "Execute", TCL_FIELD_Script, false},
        {"execute with a command instead of a script", "Execute", TCL_FIELD_Command, true},
        {"register without a command", "Register", -1, false},
        {"unregister without a command", "Unregister", TCL_FIELD_Script, false},
    };
    // Any case that evaluated this file would log "unreachable", which is checked after the loop.
    const std::string path = Write("puts unreachable\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageEncoder* e = client.GetEncoder();
        ASSERT_TRUE(e->Begin());
        if (c.word != nullptr)
            e->AddField(TCL_FIELD_Word, c.word);
        if (c.object_field >= 0)
            e->AddData(c.object_field, &object, sizeof(void*), 1);
        if (c.path)
            e->AddField(TCL_FIELD_Path, path.c_str());
        Message request = e->End();
        int before = client.responses;
        ASSERT_TRUE(client.SendRequest(request, tcl_location));
        WaitForResponse(before);
        // Exactly one answer by the time the wait ended; a second answer arriving later is caught
        // by the total below.
        EXPECT_EQ(client.responses, before + 1);
        EXPECT_FALSE(client.last_success);
        EXPECT_EQ(client.last_word, c.word != nullptr ? c.word : "(none)");
    }
    // Answers come in order: a second answer to any of them would come before this one.
    Echo echo;
    TclMessageBuilder builder(*client.GetEncoder());
    EXPECT_TRUE(Ask(builder.Register(echo)));
    // The host's answers so far are set-up's Register, one per case and this Register; camera
    // answers are not counted here.
    EXPECT_EQ(client.responses, 1 + int(std::size(cases)) + 1); // with the set-up's Register
    EXPECT_TRUE(Ask(builder.Unregister(echo)));
    EXPECT_FALSE(log.Contains("\nunreachable"));
    EXPECT_TRUE(log.Contains("Unknown TCL request: Frobnicate"));
}

TEST_F(ScriptHost, ScriptsStillQueuedWhenTheHostStopsAreAnsweredAsFailed) {
    TclMessageBuilder builder(*client.GetEncoder());
    // Unregistered while the host still runs, so TearDown does not ask a stopped host.
    ASSERT_TRUE(Ask(builder.Unregister(command)));
    // From here on the host takes requests in without evaluating any.
    tcl_thread.held = true;
    TclScript first, second;
    first.Load(string_make(Write("puts first-ran\n", "first.tcl").c_str()));
    second.Load(string_make(Write("puts second-ran\n", "second.tcl").c_str()));
    int before = client.responses;
    Message one = builder.Execute(first);
    ASSERT_TRUE(client.SendRequest(one, tcl_location));
    Message two = builder.Execute(second);
    ASSERT_TRUE(client.SendRequest(two, tcl_location));
    // The second pump that ends after this point began after both were sent.
    int pumps = tcl_thread.pumps.load();
    while (tcl_thread.pumps.load() < pumps + 2)
        thread_sleep(1, TIMER_Milliseconds);
    // The host is held, so neither Execute has been answered yet.
    EXPECT_EQ(client.responses, before);
    // Stopping the thread with both scripts still queued makes the host answer each as failed,
    // without evaluation.
    EXPECT_TRUE(tcl_thread.Stop(nullptr, nullptr));
    uint64_t start = timer_now();
    while (client.responses < before + 2 && timer_now() - start < 10000000) {
        thread_sleep(5, TIMER_Milliseconds);
        queue.Pump();
    }
    // Pumped a little longer: nothing more comes.
    thread_sleep(50, TIMER_Milliseconds);
    // An extra wait and pump, so a duplicate answer would show in the count.
    queue.Pump();
    EXPECT_EQ(client.responses, before + 2);
    // Set-up's Register and this test's Unregister both succeeded, so the two failures are the two
    // Executes.
    EXPECT_EQ(client.failures, 2);
    EXPECT_EQ(client.last_word, "Execute");
    EXPECT_EQ(first.GetState(), TclScript::Finished);
    EXPECT_EQ(second.GetState(), TclScript::Finished);
    EXPECT_FALSE(log.Contains("-ran"));
    // The entry names the script that was still waiting when the host stopped.
    EXPECT_TRUE(
        log.Contains("TCL script not run (the script host is stopping): " + root + "/second.tcl"));
}

TEST_F(ScriptHost, RecursionPastTheStackFailsTheScriptAndTheHostGoesOn) {
    // Each interpreter in the chain recurses as deep as its limit lets it, then makes the
    // next one: only the stack bounds the whole.
    const std::string chain = "interp recursionlimit {} 1000000\n"
                              "proc dive {} {\n"
                              "    set c [interp create CREATE]\n"
                              "    $c eval [list proc dive {} [info body dive]]\n"
                              "    $c eval {\n"
                              "        proc f {n a b} {\n"
                              "            if {$n > 0} {\n"
                              "                lsort -command [list f [expr {$n - 1}]] {1 2}\n"
                              "            } else {\n"
                              "                dive\n"
                              "            }\n"
                              "            return 0\n"
                              "        }\n"
                              "        f 2000 1 2\n"
                              "    }\n"
                              "}\n"
                              "dive\n";
    // Swaps the six-character CREATE in chain for the options. For example, "" leaves a plain
    // "interp create" and "-safe" gives "interp create -safe". replace returns the edited text,
    // which is copied out.
    auto with = [](std::string text, const std::string& options) {
        return text.replace(text.find("CREATE"), 6, options);
    };
    // lsort -command calls f to compare 1 and 2, and f sorts again, so every level nests through
    // lsort rather than plain proc calls. The first three cases raise the limit within one
    // interpreter and hit Tcl's nesting check. In the chain, f counts n down from 2000, with lsort
    // filling a and b, and calls dive at 0, so depth spreads over new interpreters and the stack
    // check ends it.
    struct Case {
        const char* name;
        std::string script;
        const char* says;
    } cases[] = {
        {"lsort recursion at a raised limit",
         "interp recursionlimit {} 1000000\n"
         "proc f {a b} {lsort -command f {1 2}; return 0}\n"
         "lsort -command f {1 2}\n",
         "too many nested evaluations"},
        {"the same in a child interpreter",
         "set c [interp create]\n"
         "$c recursionlimit 1000000\n"
         "$c eval {proc f {a b} {lsort -command f {1 2}; return 0}; lsort -command f {1 2}}\n",
         "too many nested evaluations"},
        {"the same through interp eval",
         "interp create c\n"
         "interp recursionlimit c 1000000\n"
         "interp eval c {proc f {a b} {lsort -command f {1 2}; return 0}; lsort -command f {1 "
         "2}}\n",
         "too many nested evaluations"},
        {"through a chain of interpreters", with(chain, ""),
         "script recursion too deep: out of stack"},
        {"through a chain of safe interpreters", with(chain, "-safe"),
         "script recursion too deep: out of stack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the size bound and the trimmed-trace checks concern this case
        // alone.
        log.Clear();
        EXPECT_FALSE(Run(c.script));
        EXPECT_TRUE(log.Contains("ERROR] TCL output:\n" + std::string(c.says)))
            << log.Text().substr(0, 4000);
        EXPECT_TRUE(log.Contains("ERROR] TCL script failed"));
        // The trace of thousands of levels is cut to its beginning and its end, where the
        // script started it.
        EXPECT_TRUE(log.Contains(" bytes left out) ..."));
        EXPECT_TRUE(log.Contains("(file \"" + root + "/script.tcl\" line "));
        // The whole log of the case, trace included, stays under 64 KiB.
        EXPECT_LT(log.Text().size(), 64u * 1024);
        // A plain run straight afterwards shows the host still evaluates scripts.
        EXPECT_TRUE(Run("puts next-one-runs\n"));
        EXPECT_TRUE(log.Contains("\nnext-one-runs\n"));
    }
}

TEST_F(ScriptHost, DeepButReasonableRecursionStillWorks) {
    // p 500 and an lsort chain of 400 fit under Tcl's default limit, and DEEP raises the limit to
    // 5000 first. LIMIT prints what interp recursionlimit returns when asked for 99999, which is
    // the limit actually kept. WATCHED repeats both recursions after that lowering.
    ASSERT_TRUE(Run("proc p {n} { if {$n > 0} { return [expr {1 + [p [expr {$n - 1}]]}] }\n"
                    "             return 0 }\n"
                    "proc f {a b} { if {[incr ::d] < 400} { lsort -command f {1 2} }; return 0 }\n"
                    "puts PROC=[p 500]\n"
                    "set ::d 0; lsort -command f {1 2}; puts LSORT=$::d\n"
                    "interp recursionlimit {} 5000\n"
                    "puts DEEP=[p 4000]\n"
                    "puts LIMIT=[interp recursionlimit {} 99999]\n"
                    "set c [interp create]\n"
                    "$c eval [list proc p {n} [info body p]]\n"
                    "puts CHILD=[$c eval {p 500}]\n"
                    "puts CHILDLIMIT=[$c recursionlimit 99999]\n"
                    "set ::d 0; lsort -command f {1 2}\n"
                    "puts WATCHED=$::d,[p 4000]\n"));
    for (const char* line : {"\nPROC=500\n", "\nLSORT=400\n", "\nDEEP=4000\n", "\nCHILD=500\n",
                             "\nWATCHED=400,4000\n"})
        EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    // A limit above what the stack holds is lowered, in the host's interpreter and in a
    // child alike, and well above Tcl's default of 1000.
    std::string text = log.Text();
    size_t at = text.find("\nLIMIT=");
    ASSERT_NE(at, std::string::npos);
    // Offset 7 is the length of "\nLIMIT="; stoi stops at the newline after the number.
    int limit = std::stoi(text.substr(at + 7));
    EXPECT_GE(limit, 5000);
    EXPECT_LT(limit, 99999);
    // The child reports the same lowered value as the host's interpreter.
    EXPECT_TRUE(log.Contains("\nCHILDLIMIT=" + std::to_string(limit) + "\n"));
    EXPECT_TRUE(log.Contains("TCL recursion limit 99999 lowered to " + std::to_string(limit)));
}

TEST(ScriptInterpreter, CommandThatCannotBeRegisteredIsAnError) {
    test_support::LogCapture log;
    log_register_module(log_tcl);
    TclInterpreter interpreter; // never initialised: there is no Tcl interpreter to add to
    Echo echo;
    EXPECT_FALSE(interpreter.Register(echo));
    EXPECT_FALSE(echo.IsRegistered());
    EXPECT_TRUE(log.Contains("ERROR] Failed to register TCL command: echo\n")) << log.Text();
}

namespace {

// Runs fennick-cli with its data folder in `data` (or a fresh one) and returns its exit status;
// standard output and standard error go to `output` and `errors`.
int run_cli(const std::string& arguments, std::string* output = nullptr,
            const std::string& data = "", std::string* errors = nullptr) {
    // Files of this call's own: the runner tests run in parallel.
    char folder[] = "/tmp/fennick-cli-run-XXXXXX";
    // Returns -1, the same value as a run that did not exit normally, when no folder can be made.
    if (mkdtemp(folder) == nullptr)
        return -1;
    const std::string out_path = std::string(folder) + "/out";
    const std::string err_path = std::string(folder) + "/err";
    // Without a data folder of the caller's, one of this call's own.
    const std::string data_home = data.empty() ? std::string(folder) + "/data" : data;
    // The shell sets XDG_DATA_HOME for the runner alone and sends its standard output and error to
    // separate files, so the two can be told apart.
    std::string command = "XDG_DATA_HOME=" + data_home + " " + std::string(FENNICK_CLI) + " " +
                          arguments + " > " + out_path + " 2> " + err_path;
    int status = system(command.c_str());
    std::string out = test_support::read_text(out_path);
    std::string err = test_support::read_text(err_path);
    // Both files are read before the folder is removed.
    std::filesystem::remove_all(folder);
    // When only output is given, it receives both streams, standard output first. When errors is
    // given as well, output gets standard output alone.
    if (output != nullptr)
        *output = out + err;
    if (errors != nullptr) {
        *output = out;
        *errors = err;
    }
    // The runner's exit status from 0 to 255, or -1 when the shell reports no normal exit, as
    // after a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(Runner, ExitStatuses) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string root = folder;
    // Called while the cases array is built, so every script exists before the first run.
    auto write = [&](const char* name, const char* text) {
        std::string path = root + "/" + name;
        std::ofstream(path) << text;
        return path;
    };
    std::string photos = " --option photoPath=" + root + "/photos ";
    std::string output;
    // Status 2 is for command-line problems found before any script runs, 1 is for a failing
    // script, and otherwise the status is the script's exit value modulo 256. Each run gets a
    // fresh data folder from run_cli.
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"completed",
         "--verbose --simulate" + photos +
             write("ok.tcl", "Fennick DetectCameras\nFennick Connect\nFennick TakePhoto\n"),
         0, "TCL script completed"},
        {"failed", photos + write("bad.tcl", "no_such_command\n"), 1, "TCL script failed"},
        {"exit 3", "-v" + photos + write("exit.tcl", "exit 3\n"), 3, "exits with status 3"},
        {"exit -1", "-v" + photos + write("exit-1.tcl", "exit -1\n"), 255, "exits with status 255"},
        {"exit -2", "-v" + photos + write("exit-2.tcl", "exit -2\n"), 254, "exits with status 254"},
        {"exit", "-v" + photos + write("exit0.tcl", "exit\n"), 0, "exits with status 0"},
        {"no script", "--simulate", 2, "usage: fennick-cli"},
        {"unknown switch", "--frobnicate x.tcl", 2, "unknown switch"},
        {"bad option", "--option sequenceNum=zero x.tcl", 2, "takes a whole number"},
        {"unknown option", "--option colour=red x.tcl", 2, "unknown option key"},
        {"missing script", "/nonexistent/script.tcl", 2, "cannot read the script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_cli(c.arguments, &output), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    // Only the completed case takes a photo, so the shared photo folder holds exactly one file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/photos"),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(root);
}

TEST(Runner, ReadsTheUsersOptionsFileAndOverridesKeysForOneRun) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    const std::string data = root + "/data";
    // Under the data folder passed to every run below, which is where the runner reads its options
    // file.
    const std::string options_path = data + "/Fennick/fennick_options.json";
    std::filesystem::create_directories(data + "/Fennick");
    const std::string options = "{\n  \"photoPath\": \"" + root +
                                "/fromfile\",\n  \"filenameExpression\": \"FILE_[S]\",\n"
                                "  \"generateFilename\": true,\n"
                                "  \"supportPTP\": true\n}\n";
    test_support::write_text(options_path, options);
    const std::string script = root + "/shoot.tcl";
    test_support::write_text(script, "Fennick DetectCameras\nFennick Connect\nFennick TakePhoto\n");
    auto names = [](const std::string& path) {
        std::set<std::string> found;
        if (std::filesystem::exists(path))
            found = test_support::list_folder(path);
        return found;
    };
    std::string output;
    struct Case {
        const char* name;
        std::string arguments;
        std::string folder; // where the photo lands
        const char* prefix;
    } cases[] = {
        {"the file", "--simulate " + script, root + "/fromfile", "FILE_"},
        {"overridden",
         "--simulate -d --option photoPath=" + root +
             "/override --option filenameExpression=OVR_[S] " + script,
         root + "/override", "OVR_"},
        {"the file again", "--simulate " + script, root + "/fromfile", "FILE_"},
    };
    // Photos in fromfile accumulate over the runs that use it: the first case expects 1 and the
    // third expects 2, while the override folder holds its single photo.
    size_t in_file_folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_cli(c.arguments, &output, data), 0) << output;
        std::set<std::string> found = names(c.folder);
        const size_t expected = c.folder == root + "/fromfile" ? ++in_file_folder : 1u;
        EXPECT_EQ(found.size(), expected);
        // rfind from position 0 returns 0 only when the name begins with the prefix.
        for (const std::string& name : found)
            EXPECT_EQ(name.rfind(c.prefix, 0), 0u) << name;
        // Neither the overrides nor "-d" reach the file.
        EXPECT_EQ(test_support::read_text(options_path), options);
    }

    // A damaged file is reported and left as it is: the runner only reads it.
    test_support::write_text(options_path, "{ \"photoPath\": ");
    const std::string quiet = root + "/quiet.tcl";
    test_support::write_text(quiet, "puts ok\n");
    std::string errors;
    // A damaged file does not stop the run: it exits 0, with the error on standard error.
    EXPECT_EQ(run_cli(quiet, &output, data, &errors), 0) << errors;
    EXPECT_NE(errors.find("ERROR: Options file " + options_path + " is not valid JSON"),
              std::string::npos)
        << errors;
    EXPECT_EQ(test_support::read_text(options_path), "{ \"photoPath\": ");
    // No renamed copy is left beside the file.
    EXPECT_EQ(test_support::list_folder(data + "/Fennick").count("fennick_options.json.bad"), 0u);
    std::filesystem::remove_all(root);
}

// Parses the arguments and reads the options in this process, without running any script.
TEST(Runner, OptionsFileUnderTheCommandLine) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    // The environment of this process is changed for the test and put back at its end.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {
        {"XDG_DATA_HOME", "", false}, {"HOME", "", false}, {"XDG_PICTURES_DIR", "", false}};
    // Only variables that exist are recorded, so the end can unset those that were absent.
    for (Saved& v : saved)
        if (const char* value = getenv(v.name)) {
            v.value = value;
            v.set = true;
        }
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    // Unset, so the default photo folder follows HOME, giving root/home/Pictures/Fennick.
    unsetenv("XDG_PICTURES_DIR");
    const std::string options_path = root + "/data/Fennick/fennick_options.json";
    std::filesystem::create_directories(root + "/data/Fennick");
    // A path given on the command line beats the file's, and the live-view path follows the photo
    // path unless one is set somewhere. resetSequenceNum turns the file's 9 into 1, but a
    // sequenceNum given on the command line still wins.
    struct Case {
        const char* name;
        const char* file; // null: no options file
        std::vector<std::string> arguments;
        const char* photos;
        const char* live_view;
        int sequence;
    } cases[] = {
        {"defaults", nullptr, {}, "/home/Pictures/Fennick", "/home/Pictures/Fennick/LiveView", 1},
        {"live view follows", nullptr, {"--option", "photoPath=/x"}, "/x", "/x/LiveView", 1},
        {"both given",
         nullptr,
         {"--option", "photoPath=/x", "--option", "liveViewPath=/y"},
         "/x",
         "/y",
         1},
        {"the file moves the photos", R"({ "photoPath": "/f" })", {}, "/f", "/f/LiveView", 1},
        {"the file's own live view",
         R"({ "liveViewPath": "/lv", "sequenceNum": 9 })",
         {"--option", "photoPath=/x"},
         "/x",
         "/lv",
         9},
        {"reset on start",
         R"({ "resetSequenceNum": true, "sequenceNum": 9 })",
         {},
         "/home/Pictures/Fennick",
         "/home/Pictures/Fennick/LiveView",
         1},
        {"given wins over reset",
         R"({ "resetSequenceNum": true, "sequenceNum": 9 })",
         {"--option", "sequenceNum=5"},
         "/home/Pictures/Fennick",
         "/home/Pictures/Fennick/LiveView",
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each case, so a file from the previous case cannot leak in.
        std::filesystem::remove(options_path);
        if (c.file != nullptr)
            test_support::write_text(options_path, c.file);
        std::vector<std::string> words = {"fennick-cli"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        words.push_back("script.tcl");
        std::vector<char*> argv;
        // word.data() gives a writable char*; words outlives every use of argv.
        for (std::string& word : words)
            argv.push_back(word.data());
        fennick::runner_arguments_t args;
        std::string error;
        ASSERT_TRUE(fennick::runner_parse(int(argv.size()), argv.data(), args, error)) << error;
        fennick::options_t options;
        fennick::options_initialise(options);
        // True only when there was a file to read.
        EXPECT_EQ(fennick::runner_read_options(args, options), c.file != nullptr);
        // Strips the temporary root from the front, so expectations read as /home/...; a path
        // outside root, such as /x, stays as it is.
        auto relative = [&](const pathname_t& path) {
            std::string text = test_support::to_std(path.path.view);
            return text.rfind(root, 0) == 0 ? text.substr(root.size()) : text;
        };
        EXPECT_EQ(relative(options.photoPath), c.photos);
        EXPECT_EQ(relative(options.liveViewPath), c.live_view);
        EXPECT_EQ(options.sequenceNum, c.sequence);
        fennick::options_release(options);
        if (c.file != nullptr) {
            EXPECT_EQ(test_support::read_text(options_path), c.file) << "the runner never writes";
        }
    }
    // Each saved variable is restored, or unset if it was absent at the start.
    for (const Saved& v : saved) {
        if (v.set)
            setenv(v.name, v.value.c_str(), 1);
        else
            unsetenv(v.name);
    }
    std::filesystem::remove_all(root);
}

TEST(Runner, TerminalShowsTheScriptAndProblemsTheLogFileEverything) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string root = folder;
    std::string script = root + "/talk.tcl";
    std::ofstream(script) << "puts hello\nputs {two words}\nerror boom\n";
    std::string output, errors;
    // Exit status 1 from the error: standard output holds only the script's lines, and standard
    // error only the failure.
    EXPECT_EQ(run_cli(script, &output, root + "/data", &errors), 1);
    EXPECT_EQ(output, "hello\ntwo words\n");
    EXPECT_NE(errors.find("ERROR: TCL script failed: " + script), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Processing TCL command"), std::string::npos) << errors;
    // The log file gets everything, from its opening to its closing.
    const std::string log_file = root + "/data/Fennick/fennick_cli_log.txt";
    std::string log = test_support::read_text(log_file);
    for (const char* line : {"Log opened", "\nhello\n", "TCL script failed", "Log closed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The next run keeps this run's log as the previous one; verbose shows everything.
    EXPECT_EQ(run_cli("--verbose " + script, &output, root + "/data", &errors), 1);
    EXPECT_NE(output.find("Log opened"), std::string::npos) << output;
    // The second run keeps the first run's log as the previous log, byte for byte.
    EXPECT_EQ(test_support::read_text(root + "/data/Fennick/fennick_cli_prevlog.txt"), log);
    std::filesystem::remove_all(root);
}

TEST(Runner, InterruptStopsTheScriptWhateverItDoes) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string root = folder;
    struct Case {
        const char* name;
        const char* script;
        int signal;
    } cases[] = {
        {"busy loop", "while 1 {}", SIGINT},
        {"blocked reading a pipe that stays open", "gets stdin", SIGTERM},
        {"waiting for a program it started", "exec sleep 424242", SIGINT},
        {"in a long bulb exposure",
         "Fennick DetectCameras; Fennick Connect; Fennick Set ShutterSpeed Bulb\n"
         "puts started; Fennick BulbExposure 80000",
         SIGTERM},
    };
    // Numbers each run's output file.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = root + "/script.tcl";
        // The script prints started first, so the shell knows the script is running before it
        // signals.
        std::ofstream(path) << "puts started\n" << c.script << "\nputs unreachable\n";
        // A file of its own for each run: the wait below must not find the word in the
        // previous run's output before this run's redirection has emptied it.
        std::string log_path = root + "/output" + std::to_string(++run) + ".txt";
        // Standard input is a pipe nobody writes to or closes; the runner must end within
        // 10 s of the signal.
        std::string command =
            "(sleep 60 | XDG_DATA_HOME=" + root + "/data " + FENNICK_CLI + " --simulate " +
            "--option photoPath=" + root + "/photos " + path + " > " + log_path +
            " 2>&1 & for i in $(seq 100); do grep -q started " + log_path +
            " && break; sleep 0.1; done; pid=$(pgrep -n -f '" + path + "'); kill -" +
            std::to_string(c.signal) + " $pid; for i in $(seq 100); do kill -0 $pid 2>/dev/null " +
            "|| break; sleep 0.1; done; if kill -0 $pid 2>/dev/null; then kill -9 $pid; exit 99; " +
            "fi; exit 0)";
        // The shell pipes a sleep 60 into the runner so its input stays open, and waits up to 10 s
        // for "started". It signals the newest process whose command line holds the script path,
        // then allows 10 s more. The subshell exits 0 when the runner ended, or 99 after killing
        // it.
        EXPECT_EQ(WEXITSTATUS(system(command.c_str())), 0) << "still running 10 s after the signal";
        std::string log = test_support::read_text(root + "/data/Fennick/fennick_cli_log.txt");
        // 128 plus the signal's number is the status a process ended by that signal reports: 130
        // for SIGINT and 143 for SIGTERM.
        EXPECT_NE(log.find("exits with status " + std::to_string(128 + c.signal)),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("\nunreachable"), std::string::npos);
        EXPECT_NE(log.find("Log closed"), std::string::npos);
        // The bracket stops the pattern from matching the shell running this very command, whose
        // line holds "42424[2]" rather than the number. A match would mean the sleep started by
        // the script outlived the runner.
        EXPECT_NE(system("pgrep -f 'sleep 42424[2]' > /dev/null"), 0)
            << "the script's program lives";
        // Ends the sleep 60 feeding standard input, using the same bracket trick.
        system("pkill -f 'sleep 6[0]'");
    }
    std::filesystem::remove_all(root);
}

// A signal while the camera thread is still coming up (the simulated cameras wait for a
// file, as a slow bus scan would) ends start-up there: the runner goes no further, does
// not wait for the cameras, and ends in order with 128 + the signal.
TEST(Runner, ASignalWhileTheCamerasComeUpEndsStartUp) {
    char folder[] = "/tmp/fennick-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string root = folder;
    const std::string script = root + "/script.tcl";
    test_support::write_text(script, "puts unreachable\n");
    const std::string output = root + "/output.txt";
    // The simulated cameras hold their start until this file exists.
    const std::string gate = root + "/cameras-ready";
    // The camera thread's start is let go only once the runner said it stopped waiting
    // for it. Every wait is bounded; a runner still there 10 s after that is a failure.
    const std::string command =
        "(XDG_DATA_HOME=" + root + "/data FENNICK_TESTCAMERA_START_GATE=" + gate + " " +
        FENNICK_CLI + " --verbose --simulate " + script + " > " + output + " 2>&1 & pid=$!; " +
        "for i in $(seq 300); do grep -q 'Simulated cameras wait for' " + output +
        " && break; sleep 0.1; done; kill -INT $pid; " +
        "for i in $(seq 300); do grep -q 'Start-up stopped by a signal' " + output +
        " && break; sleep 0.1; done; touch " + gate + "; " +
        "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " +
        "if kill -0 $pid 2>/dev/null; then kill -9 $pid; exit 99; fi; wait $pid)";
    // The shell waits up to 30 s for the cameras' wait message, sends SIGINT, and waits up to 30 s
    // for the runner to report stopping start-up. It then releases the gate and gives the runner
    // 10 s to exit. wait $pid makes the runner's status the subshell's.
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    const std::string log = test_support::read_text(root + "/data/Fennick/fennick_cli_log.txt");
    // 2 is SIGINT's number.
    const size_t stopped = log.find("Start-up stopped by a signal (2)");
    ASSERT_NE(stopped, std::string::npos) << log;
    // find returns npos when a line is absent, so this check also holds if the camera processor
    // never reports being initialised.
    EXPECT_LT(stopped, log.find("CameraProcessor initialised")) << log;
    EXPECT_NE(log.find("exits with status 130"), std::string::npos) << log;
    EXPECT_NE(log.find("Log closed"), std::string::npos) << log;
    // None of these may appear: no photo folder reported, no script run and no thread forced down.
    for (const char* entry : {"Photos are saved to", "unreachable", "Forcing thread termination"})
        EXPECT_EQ(log.find(entry), std::string::npos) << entry;
    std::filesystem::remove_all(root);
}
