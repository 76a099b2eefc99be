// Live view figures: 3 and 8 cameras sending 30 frames a second each through the live
// view cache, as the controller and the display drive it (Update, LoadFrame per camera,
// then GetFrame and GetHistogram per camera, which decode the JPEG, count the histogram
// and rewrite its mesh), beside plain libjpeg-turbo (tjDecompress2) decoding the same
// frames. Reported as thread CPU time per frame and the share of one core that 30 frames
// a second per camera cost. The goal: 8 cameras at 30 fps within one core. Each set is
// run at the full size and with the display asking for panels of 640x427 (eight cameras
// on a 2560x1440 screen), which the cache decodes at a half, a quarter or an eighth when
// that still covers the panel.
//
// Two frame sets: the simulated camera's live view frames (1024x680), and 1920x1280
// frames made from the sample camera JPEGs (scaled with libjpeg-turbo, then encoded at
// quality 85 with 4:2:0 sampling, as cameras send live view).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "controller/liveview_cache.h"
#include "velk/core/log.h"

using velk::fennick::LiveViewCache;

namespace {

typedef std::vector<unsigned char> bytes_t;

const std::string SamplesDir = FENNICK_SAMPLES_DIR;
const std::string LiveViewDir = FENNICK_LIVEVIEW_DIR;

constexpr int FramesPerSecond = 30;
constexpr int Seconds = 2; // of camera time per measurement

double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

bytes_t read_file(const std::string& path) {
    bytes_t bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(file);
    return bytes;
}

// A sample photo decoded at the smallest libjpeg-turbo scale that still covers the size,
// resampled (nearest) to exactly width x height and encoded again.
bytes_t make_frame(const bytes_t& photo, int width, int height) {
    tjhandle decoder = tjInitDecompress();
    int photo_width = 0, photo_height = 0, sampling = 0, colours = 0;
    if (tjDecompressHeader3(decoder, photo.data(), photo.size(), &photo_width, &photo_height,
                            &sampling, &colours) != 0) {
        tjDestroy(decoder);
        return {};
    }
    int factor_count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
    int scaled_width = photo_width, scaled_height = photo_height;
    for (int i = 0; i < factor_count; ++i) {
        int w = TJSCALED(photo_width, factors[i]), h = TJSCALED(photo_height, factors[i]);
        if (w >= width && h >= height && w * h < scaled_width * scaled_height)
            scaled_width = w, scaled_height = h;
    }
    bytes_t scaled(size_t(scaled_width) * scaled_height * 3);
    int result = tjDecompress2(decoder, photo.data(), photo.size(), scaled.data(), scaled_width,
                               scaled_width * 3, scaled_height, TJPF_RGB, 0);
    tjDestroy(decoder);
    if (result != 0)
        return {};
    bytes_t pixels(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* from =
                scaled.data() + (size_t(y) * scaled_height / height * scaled_width +
                                 size_t(x) * scaled_width / width) *
                                    3;
            std::copy(from, from + 3, pixels.data() + (size_t(y) * width + x) * 3);
        }
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_size = 0;
    result = tjCompress2(encoder, pixels.data(), width, width * 3, height, TJPF_RGB, &jpeg,
                         &jpeg_size, TJSAMP_420, 85, 0);
    bytes_t out;
    if (result == 0)
        out.assign(jpeg, jpeg + jpeg_size);
    tjFree(jpeg);
    tjDestroy(encoder);
    return out;
}

struct frame_set_t {
    std::string name;
    std::vector<bytes_t> frames;
    int width = 0, height = 0;
    size_t average_bytes = 0;
};

struct figures_t {
    double per_frame_ms = 0;        // CPU per camera frame, all of it
    double load_ms = 0;             // of which storing the bytes
    double decode_ms = 0;           // of which GetFrame (the decode)
    double histogram_ms = 0;        // of which GetHistogram (counting and the mesh)
    uint32_t width = 0, height = 0; // the size decoded
};

// Runs `cameras` cameras for Seconds of camera time, one controller cycle per frame
// interval, with the display asking for every camera's picture and histogram each cycle.
figures_t run_cache(const frame_set_t& set, int cameras, uint32_t panel_width,
                    uint32_t panel_height) {
    LiveViewCache cache;
    for (int c = 0; c < cameras; ++c)
        cache.SetDecodeSize(unsigned(c), panel_width, panel_height);
    figures_t f;
    const int cycles = FramesPerSecond * Seconds;
    double load = 0, decode = 0, histogram = 0;
    size_t shown = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        double t0 = thread_seconds();
        cache.Update();
        for (int c = 0; c < cameras; ++c) {
            const bytes_t& frame = set.frames[size_t(cycle + c * 3) % set.frames.size()];
            cache.LoadFrame(unsigned(c), frame.data(), frame.size());
        }
        double t1 = thread_seconds();
        for (int c = 0; c < cameras; ++c) {
            velk::TextureGrid* grid = cache.GetFrame(unsigned(c));
            if (grid != nullptr) {
                ++shown;
                f.width = grid->width, f.height = grid->height;
            }
        }
        double t2 = thread_seconds();
        for (int c = 0; c < cameras; ++c)
            shown += cache.GetHistogram(unsigned(c)) != nullptr ? 1 : 0;
        double t3 = thread_seconds();
        load += t1 - t0;
        decode += t2 - t1;
        histogram += t3 - t2;
    }
    if (shown != size_t(cycles) * cameras * 2)
        fprintf(stderr, "  (only %zu of %d pictures and histograms were shown)\n", shown,
                cycles * cameras * 2);
    double frames = double(cycles) * cameras;
    f.load_ms = load / frames * 1000;
    f.decode_ms = decode / frames * 1000;
    f.histogram_ms = histogram / frames * 1000;
    f.per_frame_ms = f.load_ms + f.decode_ms + f.histogram_ms;
    return f;
}

// tjDecompress2 of the same frames into one RGB buffer of width x height (a scale libjpeg-
// turbo offers), per frame.
double run_turbo(const frame_set_t& set, int cameras, int width, int height) {
    tjhandle handle = tjInitDecompress();
    bytes_t pixels(size_t(width) * height * 3);
    const int cycles = FramesPerSecond * Seconds;
    double t0 = thread_seconds();
    for (int cycle = 0; cycle < cycles; ++cycle)
        for (int c = 0; c < cameras; ++c) {
            const bytes_t& frame = set.frames[size_t(cycle + c * 3) % set.frames.size()];
            tjDecompress2(handle, frame.data(), frame.size(), pixels.data(), width, width * 3,
                          height, TJPF_RGB, 0);
        }
    double seconds = thread_seconds() - t0;
    tjDestroy(handle);
    return seconds / (double(cycles) * cameras) * 1000;
}

// One line of figures: `cameras` cameras, each decoded at the size that covers the panel
// (0, 0: the full size).
void report_line(const frame_set_t& set, int cameras, uint32_t panel_width, uint32_t panel_height) {
    run_cache(set, cameras, panel_width, panel_height); // warm the allocator and caches
    figures_t f = run_cache(set, cameras, panel_width, panel_height);
    double turbo = run_turbo(set, cameras, int(f.width), int(f.height));
    double share = f.per_frame_ms * cameras * FramesPerSecond / 1000 * 100;
    double turbo_share = turbo * cameras * FramesPerSecond / 1000 * 100;
    char panel[48] = "full size";
    if (panel_width != 0)
        std::snprintf(panel, sizeof(panel), "panels of %ux%u", panel_width, panel_height);
    std::printf("    %d cameras x %d fps, %s (decoded %ux%u): cache %.2f ms/frame (store %.3f, "
                "decode %.2f, histogram and mesh %.2f) = %.0f%% of a core; tjDecompress2 "
                "%.2f ms/frame = %.0f%% of a core; cache / tjDecompress2 %.2f\n",
                cameras, FramesPerSecond, panel, f.width, f.height, f.per_frame_ms, f.load_ms,
                f.decode_ms, f.histogram_ms, share, turbo, turbo_share, f.per_frame_ms / turbo);
    std::fflush(stdout);
}

void report(const frame_set_t& set) {
    std::printf("  %s: %zu frames of %dx%d, %zu bytes on average\n", set.name.c_str(),
                set.frames.size(), set.width, set.height, set.average_bytes);
    report_line(set, 3, 0, 0);
    report_line(set, 8, 0, 0);
    // Eight cameras side by side on a 2560x1440 screen: four across, two down, each shown
    // at most 640 pixels wide, 427 high for a 3:2 frame.
    report_line(set, 8, 640, 427);
}

bool load_set(frame_set_t& set) {
    if (set.frames.empty())
        return false;
    tjhandle handle = tjInitDecompress();
    int sampling = 0, colours = 0;
    bool ok = tjDecompressHeader3(handle, set.frames[0].data(), set.frames[0].size(), &set.width,
                                  &set.height, &sampling, &colours) == 0;
    tjDestroy(handle);
    size_t total = 0;
    for (const bytes_t& f : set.frames)
        total += f.size();
    set.average_bytes = total / set.frames.size();
    return ok;
}

} // namespace

int main() {
    frame_set_t camera;
    camera.name = "simulated camera live view";
    for (int n = 1; n <= 10; ++n) {
        std::string name =
            std::string("/frame_") + (n < 10 ? "0" : "") + std::to_string(n) + ".jpg";
        bytes_t bytes = read_file(LiveViewDir + name);
        if (!bytes.empty())
            camera.frames.push_back(bytes);
    }
    frame_set_t large;
    large.name = "sample photos scaled";
    for (const char* sample :
         {"dc-Canon_EOS5D-MIII__K6A7941.JPG", "dc-Sony_A6400_DSC00008.JPG", "mde-Nikon_D3100.jpg",
          "mde-Nikon_D90.jpg", "mde-Canon_EOS_450D.jpg", "mde-Kodak_PIXPRO_S-1.jpg"}) {
        bytes_t frame = make_frame(read_file(SamplesDir + "/jpeg/" + sample), 1920, 1280);
        if (!frame.empty())
            large.frames.push_back(frame);
    }

    std::printf("Live view through the cache (thread CPU time; one controller cycle per frame)\n");
    bool any = false;
    for (frame_set_t* set : {&camera, &large}) {
        if (!load_set(*set)) {
            std::printf("  %s: no frames\n", set->name.c_str());
            continue;
        }
        report(*set);
        any = true;
    }
    return any ? 0 : 1;
}
