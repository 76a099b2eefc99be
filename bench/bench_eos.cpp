// The EOS camera interface with a simulated EOS camera, through the real framing:
// capture to file of a 25 MB RAW (release, the camera's transfer request, the download in
// 1 MiB pieces, the write with fsync), beside writing the same 25 MB with fsync (the
// limit the disk sets). Prints the median of each over a few captures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "velk/camera/src/eos/eds.h"
#include "velk/camera/src/eos/eds_layer.h"
#include "velk/core/thread.h"

using namespace velk;

namespace {

// The RAW size in KiB written into the profile: 24415 KiB is 25,000,960 bytes.
constexpr uint32_t RawKb = 24415; // 25 MB
// Five captures, so each median is the third value after sorting.
constexpr int Captures = 5;
// Written to the camera's ImageQuality property before the captures.
constexpr uint32_t QualityRaw = 0x0064FF0F;

// Milliseconds from the steady clock's epoch; only the difference between two calls is meaningful.
double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sorts a copy and returns the middle value, or 0 when there are no samples.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Loops because write may take fewer bytes than asked, and a write of zero or an error stops the
// loop. The result is true only when every byte was written and fsync succeeded. O_TRUNC makes
// each capture replace the last file.
bool write_synced(const std::string& path, const uint8_t* data, size_t length) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    const bool ok = done == length && fsync(fd) == 0;
    close(fd);
    return ok;
}

// Cleared before each release and set by the handler to that shot's first transfer request; main
// then downloads the item and releases it.
EdsBaseRef requested = nullptr;
// Keeps an item only when it is a transfer request and none is held yet. Every other item,
// including a second request, is released at once.
EdsError on_object(EdsObjectEvent event, EdsBaseRef item, EdsVoid*) {
    if (event == kEdsObjectEvent_DirItemRequestTransfer && requested == nullptr)
        requested = item;
    else
        EdsRelease(item);
    return EDS_ERR_OK;
}

} // namespace

int main() {
    namespace fs = std::filesystem;
    const std::string resources = FENNICK_RESOURCES_DIR;
    // A folder per process, holding the copied profile and the written files; it is removed before
    // exit.
    const fs::path work = fs::temp_directory_path() / ("bench-eos-" + std::to_string(getpid()));
    const fs::path body = work / "body";
    fs::create_directories(work);
    // The profile folder is copied, then profile.json is overwritten so the body has no busy time
    // after capture and produces a RAW of RawKb.
    fs::copy(resources + "/eos-profiles/eos-5d-mark-iii", body);
    {
        // The same body with a RAW of 25 MB.
        std::ofstream json(body / "profile.json", std::ios::trunc);
        json << "{\"busy_after_capture_ms\": 0, \"raw_kb\": " << RawKb
             << ", \"capture\": [\"9128\"]}\n";
    }
    // Simulation only, with no USB: the body folder becomes the one simulated camera and
    // testcamera supplies its images. This must be configured before EdsInitializeSDK.
    eds_options_t options;
    options.usb = false;
    options.simulated = {body.string()};
    options.image_folder = resources + "/testcamera";
    eds_configure(options);
    EdsCameraListRef list = nullptr;
    EdsCameraRef camera = nullptr;
    if (EdsInitializeSDK() != EDS_ERR_OK || EdsGetCameraList(&list) != EDS_ERR_OK ||
        EdsGetChildAtIndex(list, 0, &camera) != EDS_ERR_OK) {
        fprintf(stderr, "bench_eos: no simulated EOS camera\n");
        return 1;
    }
    EdsRelease(list);
    EdsSetObjectEventHandler(camera, kEdsObjectEvent_All, on_object, nullptr);
    uint32_t host = kEdsSaveTo_Host, quality = QualityRaw;
    // Saving to the host makes each shot arrive as a transfer request for the handler. Any failed
    // step ends the run with 1.
    if (EdsOpenSession(camera) != EDS_ERR_OK ||
        EdsSetPropertyData(camera, kEdsPropID_ImageQuality, 0, 4, &quality) != EDS_ERR_OK ||
        EdsSetPropertyData(camera, kEdsPropID_SaveTo, 0, 4, &host) != EDS_ERR_OK ||
        EdsSetCapacity(camera, EdsCapacity{0x7FFFFFFF, 0x1000, 1}) != EDS_ERR_OK) {
        fprintf(stderr, "bench_eos: the session could not be set up\n");
        return 1;
    }
    std::vector<uint8_t> buffer;
    std::vector<double> capture_ms, write_ms;
    uint64_t bytes = 0;
    for (int i = 0; i < Captures; ++i) {
        const double start = now_ms();
        requested = nullptr;
        if (EdsSendCommand(camera, kEdsCameraCommand_TakePicture, 0) != EDS_ERR_OK)
            break;
        // Pumps events up to 5000 times with a 1 ms sleep between them, about 5 s, until the
        // handler sets requested. If no request comes, the loop is left.
        for (int polls = 0; requested == nullptr && polls < 5000; ++polls) {
            EdsPumpEvents();
            if (requested == nullptr)
                thread_sleep(1, TIMER_Milliseconds);
        }
        if (requested == nullptr)
            break;
        EdsDirectoryItemInfo info;
        EdsGetDirectoryItemInfo(requested, &info);
        bytes = info.size;
        // The buffer only grows, so captures of the same size reuse one allocation.
        if (buffer.size() < info.size)
            buffer.resize(info.size);
        EdsStreamRef stream = nullptr;
        EdsCreateMemoryStreamFromPointer(buffer.data(), buffer.size(), &stream);
        bool ok = true;
        // Downloads in pieces of at most 1 MiB. For example, 25,000,960 bytes would take 23 full
        // pieces and one of 883,712 bytes. The loop stops after the first failed piece.
        for (uint64_t done = 0; ok && done < info.size;) {
            const uint64_t piece = std::min<uint64_t>(info.size - done, 1u << 20);
            ok = EdsDownload(requested, piece, stream) == EDS_ERR_OK;
            done += piece;
        }
        EdsRelease(stream);
        // Runs whether or not the download succeeded.
        EdsDownloadComplete(requested);
        EdsRelease(requested);
        ok = ok && write_synced((work / "capture.cr2").string(), buffer.data(), info.size);
        if (!ok) {
            fprintf(stderr, "bench_eos: capture %d failed\n", i + 1);
            break;
        }
        // capture_ms spans the release through the synced write. write_ms then times only a synced
        // write of the same bytes to a second file.
        capture_ms.push_back(now_ms() - start);
        const double write_start = now_ms();
        write_synced((work / "direct.cr2").string(), buffer.data(), info.size);
        write_ms.push_back(now_ms() - write_start);
    }
    EdsCloseSession(camera);
    EdsRelease(camera);
    EdsTerminateSDK();
    fs::remove_all(work);
    // An early break leaves fewer than Captures figures, and the program then exits with 1 without
    // printing.
    if (capture_ms.size() != size_t(Captures))
        return 1;
    printf("EOS capture to file, %.1f MB: %.1f ms (median of %d)\n", double(bytes) / 1e6,
           median(capture_ms), Captures);
    printf("Writing the same bytes with fsync: %.1f ms\n", median(write_ms));
    return 0;
}
