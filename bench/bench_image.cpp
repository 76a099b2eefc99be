// Image loading figures on the 24 MP camera sample: our JPEG decode beside
// libjpeg-turbo's own, the scaled decode for a 1920 × 1080 panel, the histogram of the
// decoded picture, RAW preview extraction beside LibRaw's own, and a cache hit. Prints
// the ratios after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <libraw/libraw.h>
#include <turbojpeg.h>

#include "velk/core/log.h"
#include "velk/graphics/texture_grid.h"
#include "velk/image/histogram.h"
#include "velk/image/image_codec.h"
#include "velk/image/image_manager.h"

using namespace velk;

namespace {

const std::string SamplesDir = FENNICK_SAMPLES_DIR;
const std::string JpegSample = SamplesDir + "/jpeg/dc-Sony_A6400_DSC00008.JPG";
const std::string RawSample = SamplesDir + "/raw/PowerShot_G2_CRW_0305.CRW";

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::vector<unsigned char> bytes;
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

// A created and opened codec for the length of one benchmark.
struct OpenCodec {
    image_codec_t* codec;
    explicit OpenCodec(image_codec_create_t create) : codec(create()) { image_codec_open(*codec); }
    ~OpenCodec() {
        image_codec_close(*codec);
        image_codec_destroy(*codec);
    }
};

// read_header and decode straight into a texture grid, as the image manager does.
bool decode_into(image_codec_t& codec, const std::vector<unsigned char>& bytes,
                 const image_request_t& request, TextureGrid& grid) {
    image_surface_t surface;
    return image_codec_read_header(codec, bytes.data(), bytes.size(), &request, surface) &&
           grid.Initialise(surface.format, surface.width, surface.height) &&
           image_codec_decode(codec, grid.pixels, grid.BufferBytes(), grid.RowBytes());
}

void BM_JpegDecodeFull(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(JpegSample);
    OpenCodec jpeg(jpeg_codec_create);
    TextureGrid grid;
    for (auto _ : state)
        if (!decode_into(*jpeg.codec, bytes, image_request_t{}, grid))
            state.SkipWithError("decode failed");
    state.counters["width"] = grid.width;
    state.counters["height"] = grid.height;
}

void BM_TurboJpegDecompress2(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(JpegSample);
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                        &colourspace);
    std::vector<unsigned char> pixels(size_t(width) * height * 3);
    for (auto _ : state)
        if (tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), width, width * 3,
                          height, TJPF_RGB, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
    tjDestroy(handle);
}

// The same picture marked as taken upright (EXIF orientation 6, turned 90° clockwise): an
// APP1 block inserted after the start-of-image marker comes before the camera's own.
void BM_JpegDecodePortrait(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(JpegSample);
    const unsigned char exif[] = {0xFF, 0xE1, 0, 30, 'E', 'x', 'i', 'f', 0,    0,    'M', 'M',
                                  0,    42,   0, 0,  0,   8,   0,   1,   0x01, 0x12, 0,   3,
                                  0,    0,    0, 1,  0,   6,   0,   0,   0,    0,    0,   0};
    bytes.insert(bytes.begin() + 2, exif, exif + sizeof(exif));
    OpenCodec jpeg(jpeg_codec_create);
    TextureGrid grid;
    for (auto _ : state)
        if (!decode_into(*jpeg.codec, bytes, image_request_t{}, grid) || grid.width != 4000)
            state.SkipWithError("decode failed or not turned");
    state.counters["width"] = grid.width;
    state.counters["height"] = grid.height;
}

void BM_JpegDecodeScaledForPanel(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(JpegSample);
    OpenCodec jpeg(jpeg_codec_create);
    TextureGrid grid;
    for (auto _ : state)
        if (!decode_into(*jpeg.codec, bytes, image_request_t{1920, 1080}, grid))
            state.SkipWithError("decode failed");
    state.counters["width"] = grid.width;
    state.counters["height"] = grid.height;
}

void BM_Histogram24MP(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(JpegSample);
    OpenCodec jpeg(jpeg_codec_create);
    TextureGrid grid;
    decode_into(*jpeg.codec, bytes, image_request_t{}, grid);
    histogram_t histogram;
    histogram_clear(histogram);
    for (auto _ : state) {
        histogram_compute(histogram, grid);
        benchmark::DoNotOptimize(histogram.maximum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * grid.width * grid.height);
}

void BM_RawPreviewOurs(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(RawSample);
    OpenCodec raw(raw_codec_create);
    TextureGrid grid;
    for (auto _ : state)
        if (!decode_into(*raw.codec, bytes, image_request_t{}, grid))
            state.SkipWithError("decode failed");
}

// LibRaw's own extraction of the preview's bytes, then libjpeg-turbo's decode of them:
// the same work as ours done with the two libraries' own calls.
void BM_RawPreviewLibRawAndTurboJpeg(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(RawSample);
    libraw_data_t* raw = libraw_init(0);
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(size_t(4096) * 4096 * 3);
    for (auto _ : state) {
        libraw_recycle(raw);
        if (libraw_open_buffer(raw, bytes.data(), bytes.size()) != LIBRAW_SUCCESS ||
            libraw_unpack_thumb(raw) != LIBRAW_SUCCESS) {
            state.SkipWithError("LibRaw failed");
            break;
        }
        const libraw_thumbnail_t& t = raw->thumbnail;
        if (tjDecompress2(handle, reinterpret_cast<unsigned char*>(t.thumb), t.tlength,
                          pixels.data(), t.twidth, t.twidth * 3, t.theight, TJPF_RGB, 0) != 0)
            state.SkipWithError("tjDecompress2 failed");
    }
    tjDestroy(handle);
    libraw_close(raw);
}

// LibRaw's extraction alone (open and unpack the preview), without decoding it.
void BM_RawPreviewLibRawExtractOnly(benchmark::State& state) {
    std::vector<unsigned char> bytes = read_bytes(RawSample);
    libraw_data_t* raw = libraw_init(0);
    for (auto _ : state) {
        libraw_recycle(raw);
        if (libraw_open_buffer(raw, bytes.data(), bytes.size()) != LIBRAW_SUCCESS ||
            libraw_unpack_thumb(raw) != LIBRAW_SUCCESS)
            state.SkipWithError("LibRaw failed");
    }
    libraw_close(raw);
}

// A repeated load of a decoded file: a stat of the file and a cache lookup.
void BM_CacheHit(benchmark::State& state) {
    image_manager_t manager;
    image_manager_initialise(manager);
    image_manager_register(manager, jpeg_codec_create);
    string_t path = string_make(JpegSample.c_str());
    image_t* held = image_manager_load(manager, path);
    for (auto _ : state) {
        image_t* image = image_manager_load(manager, path);
        if (image != held)
            state.SkipWithError("not a cache hit");
        image_manager_unload(manager, image);
    }
    image_manager_unload(manager, held);
    image_manager_release(manager);
}

// Remembers each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> nanoseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            nanoseconds[run.benchmark_name()] =
                run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond   ? 1e6
                                             : run.time_unit == benchmark::kMicrosecond ? 1e3
                                                                                        : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_JpegDecodeFull)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJpegDecompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodePortrait)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecodeScaledForPanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Histogram24MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreviewOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreviewLibRawAndTurboJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPreviewLibRawExtractOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    // Decode timings would otherwise print a log line per iteration.
    log_enable(LEVEL_Info, LOG_Image, false);
    // As on a device that takes 16384-pixel textures (Mesa's llvmpipe does): the picture
    // is one cell, its rows as far apart as libjpeg-turbo's.
    TextureGrid::MaxTextureSize = 16384;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* name, const char* a, const char* b) {
        if (reporter.nanoseconds.count(a) == 0 || reporter.nanoseconds.count(b) == 0)
            return;
        std::printf("%-58s %.3g\n", name, reporter.nanoseconds[a] / reporter.nanoseconds[b]);
    };
    std::printf("\nRatios (time of the first / time of the second):\n");
    ratio("full decode: ours / tjDecompress2", "BM_JpegDecodeFull", "BM_TurboJpegDecompress2");
    ratio("portrait (EXIF orientation 6) / landscape decode (ours)", "BM_JpegDecodePortrait",
          "BM_JpegDecodeFull");
    ratio("scaled decode for 1920x1080 / full decode (ours)", "BM_JpegDecodeScaledForPanel",
          "BM_JpegDecodeFull");
    ratio("histogram of 24 MP / full decode (ours)", "BM_Histogram24MP", "BM_JpegDecodeFull");
    ratio("RAW preview: ours / LibRaw + tjDecompress2", "BM_RawPreviewOurs",
          "BM_RawPreviewLibRawAndTurboJpeg");
    ratio("RAW preview: ours / LibRaw extraction alone", "BM_RawPreviewOurs",
          "BM_RawPreviewLibRawExtractOnly");
    ratio("cache hit / full decode (ours)", "BM_CacheHit", "BM_JpegDecodeFull");
    benchmark::Shutdown();
    return 0;
}
