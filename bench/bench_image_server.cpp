// Image server figures: the time from a client's load request to the image in its loaded
// callback, through the "LOAD" message thread, beside the same decode done synchronously
// with an image manager on the calling thread. The difference is what the server and the
// messaging add to a decode; the goal is under 1 ms. Every load decodes (the image is
// unloaded, and so dropped from the cache, before the next one).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

#include "velk/core/log.h"
#include "velk/core/timer.h"
#include "velk/image/image_client.h"
#include "velk/image/image_manager.h"
#include "velk/image/image_server.h"
#include "velk/message/msghub.h"
#include "velk/message/msgserver.h"
#include "velk/message/msgthread.h"

using namespace velk;

namespace {

const std::string SamplesDir = FENNICK_SAMPLES_DIR;

// A small grey JPEG, so that the decode is short beside the overhead measured.
bool write_small_jpeg(const std::string& path) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = 64;
    info.image_height = 48;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(64 * 3, 128);
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(file);
    return true;
}

struct stats_t {
    double median_ms = 0;
    double p90_ms = 0;
};

stats_t summarise(std::vector<uint64_t> microseconds) {
    std::sort(microseconds.begin(), microseconds.end());
    stats_t s;
    s.median_ms = double(microseconds[microseconds.size() / 2]) / 1000.0;
    s.p90_ms = double(microseconds[microseconds.size() * 9 / 10]) / 1000.0;
    return s;
}

// The synchronous decode: load (which decodes) timed, unload untimed.
stats_t decode_directly(const std::string& path, int rounds) {
    image_manager_t manager;
    image_manager_initialise(manager);
    image_manager_register(manager, jpeg_codec_create);
    string_t name = string_make(path.c_str());
    std::vector<uint64_t> times;
    for (int i = 0; i < rounds; ++i) {
        const uint64_t start = timer_now();
        image_t* image = image_manager_load(manager, name);
        times.push_back(timer_now() - start);
        image_manager_unload(manager, image);
    }
    image_manager_release(manager);
    return summarise(times);
}

struct waiter_t {
    image_t* image = nullptr;
    bool loaded = false;
    bool unloaded = false;
    uint64_t loaded_at = 0;
};

void on_loaded(void* user, int, image_t* image) {
    waiter_t* w = static_cast<waiter_t*>(user);
    w->loaded_at = timer_now();
    w->image = image;
    w->loaded = true;
}

void on_unloaded(void* user, int) { static_cast<waiter_t*>(user)->unloaded = true; }

// Pumps the main hub, waking on arrival, until the flag is set (at most 10 s).
bool pump_until(const bool& flag) {
    msghub_t* hub = distributor_get_hub();
    const uint64_t start = timer_now();
    while (!flag) {
        distributor_pump(hub);
        if (flag)
            break;
        if (timer_now() - start > 10000000)
            return false;
        distributor_wait(hub, 5000);
    }
    return true;
}

// Through the server: from the load request to the image in the callback.
stats_t decode_through_server(image_client_t& client, waiter_t& waiter, const std::string& path,
                              int rounds) {
    string_t name = string_make(path.c_str());
    std::vector<uint64_t> times;
    for (int i = 0; i < rounds; ++i) {
        waiter.loaded = waiter.unloaded = false;
        const uint64_t start = timer_now();
        if (image_client_load(client, name) < 0 || !pump_until(waiter.loaded) ||
            waiter.image == nullptr) {
            fprintf(stderr, "load failed: %s\n", path.c_str());
            break;
        }
        times.push_back(waiter.loaded_at - start);
        image_client_unload(client, waiter.image);
        pump_until(waiter.unloaded);
    }
    if (times.empty())
        times.push_back(0);
    return summarise(times);
}

void report(const char* label, const std::string& path, image_client_t& client, waiter_t& waiter,
            int rounds) {
    // One round each first, so that the file is in the page cache for both.
    decode_directly(path, 1);
    decode_through_server(client, waiter, path, 1);
    stats_t direct = decode_directly(path, rounds);
    stats_t served = decode_through_server(client, waiter, path, rounds);
    std::printf("%-24s %5d  %10.3f %10.3f  %10.3f %10.3f  %10.3f\n", label, rounds,
                direct.median_ms, direct.p90_ms, served.median_ms, served.p90_ms,
                served.median_ms - direct.median_ms);
}

} // namespace

int main() {
    log_open();
    log_enable(LEVEL_Info, LOG_General, false);
    if (!distributor_initialise())
        return 1;
    log_enable(LEVEL_Info, LOG_Message, false);
    msgserver_t* server = image_server_create();
    msgthread_t thread;
    msgthread_initialise(thread, string_make("LOAD"));
    msgthread_add_server(thread, server);
    if (!msgthread_start(thread))
        return 1;
    // After the server's open, which registers the module: no line per decode.
    log_enable(LEVEL_Info, LOG_Image, false);

    waiter_t waiter;
    image_client_t client;
    image_client_initialise(client, &waiter, on_loaded, on_unloaded);
    image_client_register(client, jpeg_codec_create);

    char folder[] = "/tmp/fennick-bench-XXXXXX";
    const std::string small = std::string(mkdtemp(folder)) + "/small.jpg";
    write_small_jpeg(small);

    std::printf("Load latency (ms): synchronous decode with the manager, and request to callback\n"
                "through the LOAD thread; overhead = median through the thread - median direct\n");
    std::printf("%-24s %5s  %10s %10s  %10s %10s  %10s\n", "file", "runs", "direct", "p90",
                "server", "p90", "overhead");
    report("64x48 generated", small, client, waiter, 200);
    report("4288x2848 Nikon D90", SamplesDir + "/jpeg/mde-Nikon_D90.jpg", client, waiter, 15);
    report("6000x4000 Sony A6400", SamplesDir + "/jpeg/dc-Sony_A6400_DSC00008.JPG", client, waiter,
           10);

    image_client_unregister(client, jpeg_codec_create);
    image_client_release(client);
    msgthread_stop(thread, nullptr, nullptr);
    msgthread_release(thread);
    distributor_release();
    remove(small.c_str());
    rmdir(folder);
    log_close();
    return 0;
}
