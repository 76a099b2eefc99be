// The runner's camera listing and profile saving.
#include "cli/camera_report.h"
#include "core/runtime.h"

#include <cstdio>
#include <functional>

#include "velk/camera/camera_processor.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/camera/src/eos/eos_driver.h"
#include "velk/camera/src/mic/camera_mic_driver.h"
#include "velk/camera/src/mtp/mtp_names.h"
#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/camera/src/mtp/sim/mtp_simcamera.h"
#include "velk/message/distributor.h"
#include "velk/message/message_queue.h"

namespace velk::fennick {

namespace {

// Runs `work` on a camera service that has detected and connected every camera, then
// disconnects them and shuts the service down.
int with_cameras(const runner_arguments_t& args,
                 const std::function<int(CameraProcessor&, int connected)>& work) {
    // The options record exists here only so the command line's driver switches can be applied to
    // it; it is released before the drivers are registered.
    options_t options;
    options_initialise(options);
    runner_read_options(args, options);
    options_apply_driver_switches(options, args.disable);
    options_release(options);
    // The bus is initialised and started before the queue is set up, and is taken down at the end
    // in the reverse order: stop, queue release, then bus release.
    Distributor::Initialise();
    Distributor::Start();
    MessageQueue queue;
    queue.SetName("CAMERA");
    queue.Initialise();
    runtime_register_drivers();
    // The processor is owned here. It is released, unregistered and deleted at the end on both
    // paths, whether or not the service started.
    CameraProcessor* processor = new CameraProcessor();
    camera_switches_apply(args.switches, *processor);
    // The service runs by hand on this thread, with no update loop: each camera's answer
    // is waited for before the call returns (a camera that stops answering is still given
    // up at the silence bound).
    MICDevice::AnswerWaitMicroseconds = MICDevice::SilentTimeoutMicroseconds + 1000000;
    // Stays 1 unless the service started and `work` ran, in which case it is whatever `work`
    // returned.
    int status = 1;
    // The `||` skips registration when initialisation fails; the release steps below run either
    // way.
    if (!processor->ProcessorInitialise() || !queue.Register(processor)) {
        fprintf(stderr, "fennick-cli: the camera service did not start (see the log)\n");
    } else {
        processor->DetectCameras();
        // Counts the devices connected after the attempts; each bool adds 0 or 1. For example,
        // three cameras with one refusing Connect give 2.
        int connected = 0;
        for (CameraDevice* device : processor->GetDevices()) {
            if (!device->camera.connected)
                device->Connect();
            connected += device->camera.connected;
        }
        status = work(*processor, connected);
        // Only cameras still connected are disconnected, and all of them before the processor is
        // released.
        for (CameraDevice* device : processor->GetDevices())
            if (device->camera.connected)
                device->Disconnect();
    }
    processor->ProcessorRelease();
    queue.Unregister(processor);
    delete processor;
    Distributor::Stop();
    queue.Release();
    Distributor::Release();
    return status;
}

void print_codes(const char* title, const vector_t<uint16_t>& codes,
                 const std::function<const char*(int32_t)>& name) {
    // Prints the count, then one line per code as four hex digits with its name. For example, a
    // list holding 0x1001 prints "    0x1001 " followed by the name the callback gives.
    printf("  %s (%u):\n", title, codes.count);
    for (uint32_t i = 0; i < codes.count; ++i)
        printf("    0x%04X %s\n", codes.items[i], name(codes.items[i]));
}

} // namespace

int camera_report_list(const runner_arguments_t& args) {
    // Returns 1 when nothing was detected or when any camera stayed unconnected. Every camera is
    // still listed first.
    return with_cameras(args, [](CameraProcessor& processor, int connected) {
        const std::vector<CameraDevice*>& devices = processor.GetDevices();
        if (devices.empty()) {
            fprintf(stderr, "fennick-cli: no camera found (is it switched on and plugged in? "
                            "Simulated cameras: --simulate, --simulate-ptp N)\n");
            return 1;
        }
        // Cameras are numbered from 0 in the order GetDevices returns them.
        int index = 0;
        for (CameraDevice* device : devices) {
            const camera_t& camera = device->camera;
            printf("Camera %d\n", index++);
            printf("  Driver: %s\n", device->driver->name.text);
            printf("  Name:   %s\n", camera.name.text);
            printf("  Make:   %s\n", camera.make.text);
            printf("  Model:  %s\n", camera.model.text);
            printf("  Serial: %s\n", camera.serial.text);
            if (!camera.connected) {
                printf("  Not connected (the log says why)\n");
                continue;
            }
            // Only a MIC device whose DeviceInfo was read gets the PTP details. Other drivers, and
            // a MIC device without a valid DeviceInfo, show just the identity lines.
            MICDevice* mic = dynamic_cast<MICDevice*>(device);
            if (mic == nullptr || !mic->mtp.deviceinfo_valid)
                continue;
            const mtp_deviceinfo_t& info = mic->mtp.deviceinfo;
            printf("  PTP standard version: %u\n", info.standard_version);
            printf("  Vendor extension: 0x%08X, version %u, \"%s\"\n", info.extension_id,
                   info.mtp_version, info.extensions.view.text);
            printf("  Device version: %s\n", info.device_version.view.text);
            // The codes as the camera's vendor names them.
            const uint32_t vendor = mic->mtp.vendor;
            // The vendor is captured by value so each name lookup uses the camera's own vendor.
            // Format names take no vendor.
            print_codes("Operations", info.supported_operations,
                        [vendor](int32_t code) { return mtp_command_to_cstr(vendor, code); });
            print_codes("Events", info.supported_events,
                        [vendor](int32_t code) { return mtp_event_to_cstr(vendor, code); });
            print_codes("Properties", info.supported_properties,
                        [vendor](int32_t code) { return mtp_property_to_cstr(vendor, code); });
            print_codes("Capture formats", info.capture_formats, mtp_format_to_cstr);
        }
        // Example: three cameras with two connected prints "1 of 3 cameras could not be connected"
        // and returns 1.
        if (connected < int(devices.size())) {
            fprintf(stderr, "fennick-cli: %d of %d cameras could not be connected (see the log)\n",
                    int(devices.size()) - connected, int(devices.size()));
            return 1;
        }
        return 0;
    });
}

int camera_report_save_profile(const runner_arguments_t& args, const std::string& folder) {
    // The connected count is unused: a camera that is not connected is skipped in the loop.
    return with_cameras(args, [&](CameraProcessor& processor, int) {
        // The first connected camera that is an EosDevice or a MICDevice decides the result.
        // Success or failure returns at once, so at most one profile is written.
        for (CameraDevice* device : processor.GetDevices()) {
            if (!device->camera.connected)
                continue;
            // A Canon EOS body: its DeviceInfo and its first event poll, as it sent them.
            if (EosDevice* eos = dynamic_cast<EosDevice*>(device)) {
                std::string error;
                if (!eds_save_profile(eos->GetEdsCamera(), folder, error)) {
                    fprintf(stderr, "fennick-cli: the profile of %s could not be saved to %s: %s\n",
                            device->camera.name.text, folder.c_str(), error.c_str());
                    return 1;
                }
                printf("Saved the EOS profile of %s %s (%s) to %s\n", device->camera.make.text,
                       device->camera.model.text, device->camera.name.text, folder.c_str());
                return 0;
            }
            MICDevice* mic = dynamic_cast<MICDevice*>(device);
            if (mic == nullptr)
                continue;
            // The profile is initialised here and released below on both outcomes before anything
            // is returned.
            mtp_profile_t profile;
            mtp_profile_initialise(profile);
            bool saved = mtp_profile_from_device(profile, mic->mtp);
            // A simulated camera's timings and live-view layout are not on the wire but
            // known: the replay keeps them.
            const mtp_simcamera_t* simulated = mtp_simcamera_from_pipe(mic->link.pipe);
            // The behaviour is copied only when the device's own data was read and its pipe
            // belongs to a simulated camera. A real camera's profile holds just what it sent.
            if (saved && simulated != nullptr)
                mtp_profile_copy_behaviour(profile, mtp_simcamera_profile(simulated));
            // Saving is skipped when reading failed, so `saved` stays false and the failure
            // message follows.
            saved = saved && mtp_profile_save(profile, string_make(folder.c_str()));
            mtp_profile_release(profile);
            if (!saved) {
                fprintf(stderr,
                        "fennick-cli: the profile of %s could not be saved to %s (see "
                        "the log)\n",
                        device->camera.name.text, folder.c_str());
                return 1;
            }
            printf("Saved the profile of %s %s (%s) to %s\n", device->camera.make.text,
                   device->camera.model.text, device->camera.name.text, folder.c_str());
            return 0;
        }
        // Reached when no connected camera is EOS or MIC, including when no camera was detected at
        // all.
        fprintf(stderr, "fennick-cli: no connected PTP camera to take a profile from\n");
        return 1;
    });
}

} // namespace velk::fennick
