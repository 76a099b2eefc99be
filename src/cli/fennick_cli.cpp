// fennick-cli: the headless runner. Starts the bus, the "CAMERA" and "TCL" threads, applies
// the camera-service options (the user's options file with the command line's overrides
// over it), runs one script to its end and shuts everything down in order. Exit status:
// 0 the script completed (or the status it gave to "exit"), 1 it failed, 2 a usage error,
// 128 + the signal when stopped by SIGINT or SIGTERM.
//
// A signal during start-up ends the wait for the threads at once. A signal stops the
// script wherever it is and ends the processes it started. A script
// that still does not end (blocked reading a pipe, sleeping in "after") is left behind
// after a short grace: the camera service is shut down in order, so every photo is
// saved whole, and the runner leaves without waiting for the script's thread.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include "cli/camera_report.h"
#include "cli/child_processes.h"
#include "cli/runner_log.h"
#include "cli/runner_options.h"
#include "core/options.h"
#include "core/runtime.h"
#include "velk/camera/camera_processor.h"
#include "velk/camera/client/camera_message_builder.h"
#include "velk/core/file.h"
#include "velk/core/filename.h"
#include "velk/core/thread.h"
#include "velk/message/distributor.h"
#include "velk/message/location.h"
#include "velk/message/message_queue.h"
#include "velk/message/message_thread.h"
#include "velk/tcl/camera_command.h"
#include "velk/tcl/tcl_processor.h"

using namespace velk;
using namespace velk::fennick;

namespace {

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t signal_count = 0;

// The main queue, woken by a signal so that the main loop notices it at once.
std::atomic<int> main_queue_id{-1};

void handle_signal(int signal) {
    const int saved_errno = errno;
    stop_signal = signal;
    signal_count = signal_count + 1;
    // Lock-free atomics and a write to an eventfd: safe in a signal handler.
    if (main_queue_id.load() >= 0)
        Distributor::Wake(main_queue_id.load());
    errno = saved_errno;
}

// Start-up waits for each thread with this: a signal ends the wait.
bool no_signal(void*) { return stop_signal == 0; }

// How long a stopped script may take to end before the runner shuts down around it (a
// script blocked reading a pipe cannot be interrupted), and how long the processes it
// started have to end after SIGTERM before they are killed.
constexpr uint64_t StopGraceMilliseconds = 1500;
constexpr uint64_t ChildGraceMilliseconds = 300;

// Collects the responses the runner waits for.
class Runner final : public MessageProcessor {
  public:
    Runner() : MessageProcessor("fennick::Runner", false) {}
    void ReceiveResponse(const Message& message) override {
        const char* word = nullptr;
        bool ok = false;
        if (message.GetString(TCL_FIELD_Word, word)) {
            message.GetBool(TCL_FIELD_Success, ok);
            const char* text = nullptr;
            script_text = message.GetString(TCL_FIELD_Text, text) ? text : "";
        } else {
            message.GetBool(FIELD_Success, ok);
        }
        last_ref = message.GetHeader().refNum;
        last_success = ok;
        ++responses;
    }
    int responses = 0;
    int last_ref = 0;
    bool last_success = false;
    std::string script_text;
};

// Pumps the main queue whenever a message arrives until `done`, or until the time-out (0: none). On
// a signal calls `on_signal` once, and after the processes' grace kills what the script started; a
// second signal, or the script not ending within the grace period, ends the wait (false).
bool pump_until(MessageQueue& queue, const std::function<bool()>& done, uint64_t timeout_ms,
                const std::function<void()>& on_signal = nullptr) {
    uint64_t start = timer_now();
    uint64_t signalled = 0;
    bool killed = false;
    while (!done()) {
        if (stop_signal != 0 && on_signal) {
            const uint64_t now = timer_now();
            if (signalled == 0) {
                signalled = now;
                on_signal();
            } else if (!killed && now - signalled > ChildGraceMilliseconds * 1000) {
                killed = true;
                child_processes_signal(SIGKILL);
            } else if (signal_count > 1 || now - signalled > StopGraceMilliseconds * 1000) {
                log_writef(LEVEL_Warning, LOG_General,
                           "The script does not stop; shutting down around it");
                return false;
            }
        }
        if (timeout_ms > 0 && timer_now() - start > timeout_ms * 1000)
            return false;
        // Woken by an arriving message or a signal; the grace periods are looked at
        // every 100 ms.
        Distributor::WaitQueueId(queue.GetId(), 100000);
        queue.Pump();
    }
    return true;
}

// Sends a request and waits for its response; false on failure or time-out.
bool ask(MessageQueue& queue, Runner& runner, Message message, uint16_t destination) {
    if (!message.IsValid() || !runner.SendRequest(message, destination))
        return false;
    int ref = message.GetHeader().refNum;
    int before = runner.responses;
    bool answered = pump_until(
        queue, [&] { return runner.responses > before && runner.last_ref == ref; }, 30000);
    return answered && runner.last_success;
}

int exit_status_from(const std::string& text, bool success) {
    int code = 0;
    if (sscanf(text.c_str(), "exit %d", &code) == 1)
        return code & 0xff;
    return success ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    runner_arguments_t args;
    std::string error;
    if (!runner_parse(argc, argv, args, error)) {
        fprintf(stderr, "fennick-cli: %s\n\n%s%s", error.c_str(), runner_usage(),
                camera_switches_usage());
        return 2;
    }
    if (args.help) {
        ::printf("%s%s", runner_usage(), camera_switches_usage());
        return 0;
    }
    if (args.list_cameras || !args.save_ptp_profile.empty()) {
        pathname_t folder;
        pathname_initialise(folder);
        std::string path;
        if (options_data_folder(folder))
            path.assign(folder.path.view.text, folder.path.view.length);
        pathname_release(folder);
        runner_log_open(path, args.verbose);
        log_register_module(log_application);
        log_register_module(log_camera);
        int status = args.list_cameras ? camera_report_list(args)
                                       : camera_report_save_profile(args, args.save_ptp_profile);
        runner_log_close();
        return status;
    }
    filename_t script_file;
    filename_initialise(script_file);
    filename_set(script_file, string_make(args.script.c_str()));
    if (!file_exists(string_make(args.script.c_str()))) {
        fprintf(stderr, "fennick-cli: cannot read the script %s\n", args.script.c_str());
        filename_release(script_file);
        return 2;
    }

    pathname_t data_folder;
    pathname_initialise(data_folder);
    std::string data_path;
    if (options_data_folder(data_folder))
        data_path.assign(data_folder.path.view.text, data_folder.path.view.length);
    pathname_release(data_folder);
    std::string log_path = runner_log_open(data_path, args.verbose);
    log_register_module(log_application);
    log_register_module(log_camera);
    log_register_module(log_tcl);
    tcl_library_initialise(argv[0]);
    // What the script starts stays below the runner even when its parent dies first, so
    // a stop finds and ends all of it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction action = {};
    action.sa_handler = handle_signal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Distributor::Initialise();
    MessageQueue queue;
    Runner runner;

    // The options this run uses; the file is only read. "-d" switches the drivers off for
    // this run without touching the user's switches.
    options_t options;
    options_initialise(options);
    runner_read_options(args, options);
    options_apply_driver_switches(options, args.disable);
    Runtime runtime;
    runtime_parts_t parts;
    parts.switches = args.switches;
    parts.waiting = parts.cameraWaiting = no_signal;
    parts.beforeThreads = [&] {
        queue.SetName("main");
        const bool ok = queue.Initialise();
        main_queue_id = queue.GetId();
        return ok && queue.Register(&runner);
    };
    CameraCommand* command = new CameraCommand();
    TclScript script;

    int status = 1;
    bool script_stuck = false;
    if (!log_path.empty())
        log_writef(LEVEL_Info, log_application, "The log is written to: %s", log_path.c_str());
    log_writef(LEVEL_Info, log_application, "Starting the script and camera threads");
    const bool started = runtime.Start(parts);
    if (!started && stop_signal != 0) {
        // The threads are stopped below as after any run: one still coming up is waited
        // for, or ended by force, within the stop's bound.
        log_writef(LEVEL_Info, log_application, "Start-up stopped by a signal (%d)",
                   int(stop_signal));
        status = 128 + int(stop_signal);
    } else if (!started) {
        log_writef(LEVEL_Error, log_application, "Failed to start the camera and script threads");
    } else {
        const uint16_t camera_location = Runtime::CameraLocation();
        const uint16_t tcl_location = runtime.ScriptLocation();
        log_writef(LEVEL_Info, log_application, "Photos are saved to: %s",
                   options.photoPath.path.view.text);
        CameraMessageBuilder builder(runner.GetEncoder(), -1, cameraid_t{}, stringid_t{}, false);
        bool ready =
            ask(queue, runner, options_request(options, builder), camera_location) &&
            ask(queue, runner, builder.SetSequenceNum(options.sequenceNum), camera_location) &&
            ask(queue, runner, builder.SetBatchNum(options.batchNum), camera_location);
        TclMessageBuilder tcl(*runner.GetEncoder());
        ready = ready && ask(queue, runner, tcl.Register(*command), tcl_location);
        if (!ready) {
            log_writef(LEVEL_Error, log_application, "Failed to prepare the camera service");
        } else {
            script.Load(script_file.full_name.view);
            script.SetActive(true);
            Message execute = tcl.Execute(script);
            int before = runner.responses;
            if (runner.SendRequest(execute, tcl_location)) {
                script_stuck = !pump_until(
                    queue, [&] { return runner.responses > before; }, 0,
                    [&] {
                        log_writef(LEVEL_Info, log_application, "Stopping the script (signal %d)",
                                   int(stop_signal));
                        runtime.ScriptHost()->Stop(script);
                        int count = child_processes_signal(SIGTERM);
                        if (count > 0)
                            log_writef(LEVEL_Info, log_application,
                                       "Ending %d processes the script started", count);
                    });
                status = exit_status_from(runner.script_text, runner.last_success);
                if (stop_signal != 0 && runner.script_text.empty())
                    status = 128 + int(stop_signal);
            }
        }
        // Orderly shut-down: the script, the command, the bus, then the threads. A script
        // that would not stop holds its thread: the command stays where it is.
        script.SetActive(false);
        if (command->IsRegistered() && !script_stuck) {
            Message unregister = tcl.Unregister(*command);
            runner.SendRequest(unregister, tcl_location);
            pump_until(
                queue, [&] { return !command->IsRegistered(); }, 5000);
        }
    }
    runtime_stop_t how;
    // After a signal nothing the script started outlives the runner, even a program that
    // ignores SIGTERM.
    how.beforeScriptThread = [] {
        if (stop_signal != 0)
            child_processes_signal(SIGKILL);
    };
    // A script that would not stop holds its thread: the command stays where it is.
    how.leaveScriptThread = script_stuck;
    runtime.Stop(how);
    if (script_stuck) {
        // The camera service is down in order and every photo saved; the script's thread
        // is left as it is.
        log_writef(LEVEL_Info, log_application, "fennick-cli exits with status %d", status);
        runner_log_close();
        fflush(stdout);
        _exit(status);
    }
    if (!runtime.ScriptThreadForced()) {
        command->Detach();
        delete command;
    }
    const bool abandoned = runtime.Abandoned();
    runtime.Release();
    queue.Unregister(&runner);
    main_queue_id = -1;
    queue.Release();
    Distributor::Release();
    log_writef(LEVEL_Info, log_application, "fennick-cli exits with status %d", status);
    if (abandoned) {
        // A thread that could not be stopped may still use what the program would free
        // on the way out: leave at once.
        runner_log_close();
        fflush(stdout);
        _exit(status);
    }
    script.Release();
    filename_release(script_file);
    options_release(options);
    runner_log_close();
    return status;
}
