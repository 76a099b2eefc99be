// LiveViewCache: latest JPEG per camera per cycle, decoded on demand into double-buffered
// texture grids, with the histogram mesh of the decoded picture.
#include "controller/liveview_cache.h"

#include <cstring>
#include <new>

#include "core/options.h"
#include "velk/core/log.h"
#include "velk/core/memory.h"
#include "velk/image/image_codec.h"

namespace velk::fennick {

namespace {

// Refusals come at the camera's frame rate: log the 1st, 2nd, 4th, 8th … so a camera that
// keeps sending damage is visible in the log without flooding it.
void log_refusal(unsigned long& refused, const char* what, unsigned long camera,
                 unsigned long value) {
    ++refused;
    if ((refused & (refused - 1)) == 0)
        log_writef(LEVEL_Warning, log_application,
                   "Live view frame refused: %s %lu (camera %lu; %lu refused so far)", what, value,
                   camera, refused);
}

} // namespace

LiveViewCache::LiveViewCache() {
    log_register_module(log_application);
    version_initialise(m_stamp);
    vector_initialise(m_frames, 0);
    image_codec_t* codec = jpeg_codec_create();
    if (codec == nullptr) {
        log_writef(LEVEL_Error, log_application, "Failed to create live view codec");
        return;
    }
    if (!image_codec_open(*codec)) {
        log_writef(LEVEL_Error, log_application, "Failed to open live view codec: %.*s",
                   int(codec->name.length), codec->name.text);
        image_codec_close(*codec);
        image_codec_destroy(*codec);
        return;
    }
    m_codec = codec;
    log_writef(LEVEL_Info, log_application, "Initialised live view codec: %.*s",
               int(codec->name.length), codec->name.text);
}

LiveViewCache::~LiveViewCache() {
    for (uint32_t i = 0; i < m_frames.count; ++i) {
        Frame* frame = m_frames.items[i];
        for (int g = 0; g < 2; ++g) {
            frame->grids[g].Release();
            histogram_mesh_release(frame->meshes[g]);
        }
        memory_free(frame->data, VELK_TAG);
        delete frame;
    }
    vector_release(m_frames);
    if (m_codec != nullptr) {
        image_codec_close(*m_codec);
        image_codec_destroy(*m_codec);
        m_codec = nullptr;
    }
}

void LiveViewCache::Update() { version_increment(m_stamp); }

const LiveViewCache::Frame* LiveViewCache::FrameAt(unsigned long index) const {
    return index < m_frames.count ? m_frames.items[index] : nullptr;
}

bool LiveViewCache::GrowTo(unsigned long index) {
    while (m_frames.count <= index) {
        Frame* frame = new (std::nothrow) Frame;
        if (frame == nullptr) {
            log_writef(LEVEL_Error, log_application, "Out of memory for live view camera %u",
                       m_frames.count);
            return false;
        }
        frame->index = m_frames.count;
        histogram_clear(frame->histogram);
        // A mesh whose buffers failed is still safe: its curves are skipped.
        histogram_mesh_initialise(frame->meshes[0]);
        histogram_mesh_initialise(frame->meshes[1]);
        if (!vector_append(m_frames, frame)) {
            histogram_mesh_release(frame->meshes[0]);
            histogram_mesh_release(frame->meshes[1]);
            delete frame;
            return false;
        }
    }
    return true;
}

void LiveViewCache::LoadFrame(unsigned long index, const unsigned char* data, unsigned long size) {
    if (size == 0 || data == nullptr)
        return;
    if (index >= MaxCameras) {
        log_refusal(m_refused_index, "camera index", index, index);
        return;
    }
    if (!GrowTo(index))
        return;
    Frame& frame = *m_frames.items[index];
    if (version_equal(frame.loaded, m_stamp))
        return;
    frame.loaded = m_stamp;
    // From here the camera's latest frame is this one: if it cannot be kept, the camera
    // shows nothing rather than an older picture as if it were live.
    frame.size = 0;
    if (size > MaxFrameBytes) {
        log_refusal(m_refused_size, "size", index, size);
        return;
    }
    if (frame.data == nullptr || frame.capacity < size) {
        memory_free(frame.data, VELK_TAG);
        frame.data = nullptr;
        frame.capacity = 0;
        // Room for frames up to four times this one, so a growing stream seldom
        // reallocates; MaxFrameBytes keeps this within 32 bits.
        uint32_t capacity = uint32_t(size * 4);
        frame.data = static_cast<unsigned char*>(memory_alloc(capacity, 4, VELK_TAG));
        if (frame.data == nullptr) {
            log_writef(LEVEL_Error, log_application,
                       "Out of memory for a live view frame of %lu bytes (camera %lu)", size,
                       index);
            return;
        }
        frame.capacity = capacity;
    }
    memcpy(frame.data, data, size);
    frame.size = uint32_t(size);
}

void LiveViewCache::SetDecodeSize(unsigned long index, uint32_t max_width, uint32_t max_height) {
    if (index >= MaxCameras) {
        log_refusal(m_refused_index, "camera index", index, index);
        return;
    }
    if (!GrowTo(index))
        return;
    Frame& frame = *m_frames.items[index];
    if (frame.request.max_width == max_width && frame.request.max_height == max_height)
        return;
    frame.request.max_width = max_width;
    frame.request.max_height = max_height;
    // The stored frame is shown at the old size until it is decoded again at the new one.
    if (frame.loaded.id != 0)
        frame.decoded = version_t{};
}

bool LiveViewCache::Decode(Frame& frame, TextureGrid& grid) {
    image_surface_t surface;
    if (!image_codec_read_header(*m_codec, frame.data, frame.size, nullptr, surface))
        return false;
    // libjpeg-turbo decodes fast at the full size, a half, a quarter and an eighth; other
    // eighths take longer than the full size (bench_liveview). So the request is rounded
    // to the smallest of those scales that still covers it, and the header read again.
    if (frame.request.max_width != 0 && frame.request.max_height != 0) {
        image_request_t scaled;
        for (uint32_t divisor = 8; divisor >= 2; divisor /= 2) {
            uint32_t width = (surface.width + divisor - 1) / divisor;
            uint32_t height = (surface.height + divisor - 1) / divisor;
            if (width >= frame.request.max_width && height >= frame.request.max_height) {
                scaled.max_width = width;
                scaled.max_height = height;
                break;
            }
        }
        if (scaled.max_width != 0 &&
            !image_codec_read_header(*m_codec, frame.data, frame.size, &scaled, surface))
            return false;
    }
    if (surface.width > MaxSide || surface.height > MaxSide ||
        uint64_t(surface.width) * surface.height > MaxPixels) {
        log_writef(LEVEL_Warning, log_application,
                   "Live view frame of %ux%u pixels exceeds the limit (camera %u)", surface.width,
                   surface.height, frame.index);
        return false;
    }
    if (surface.format != R8G8B8 && surface.format != R8G8B8A8)
        return false;
    if (!grid.Initialise(surface.format, surface.width, surface.height))
        return false;
    // Rows lie the grid's pitch apart, which is the padded width whenever the picture is
    // split into cells or the driver needs power-of-two textures.
    if (!image_codec_decode(*m_codec, grid.pixels, grid.BufferBytes(), grid.RowBytes()))
        return false;
    grid.Touch();
    return true;
}

TextureGrid* LiveViewCache::GetFrame(unsigned long index) {
    if (m_codec == nullptr || index >= m_frames.count)
        return nullptr;
    Frame& frame = *m_frames.items[index];
    if (!version_equal(frame.decoded, frame.loaded)) {
        frame.decoded = frame.loaded;
        // Decode into the grid the display is not drawing; `current` moves only on
        // success, so it always names the last good picture and the other grid is free.
        int32_t next = 1 - frame.current;
        frame.valid = frame.data != nullptr && frame.size > 0 && Decode(frame, frame.grids[next]);
        if (frame.valid) {
            frame.current = next;
            ++frame.pictures;
        } else if (frame.size > 0) {
            log_writef(LEVEL_Error, log_application, "Failed to decode live view frame");
        }
    }
    if (!frame.valid)
        return frame.loaded.id == 0 ? &frame.grids[frame.current] : nullptr;
    return &frame.grids[frame.current];
}

histogram_mesh_t* LiveViewCache::GetHistogram(unsigned long index) {
    if (index >= m_frames.count)
        return nullptr;
    Frame& frame = *m_frames.items[index];
    if (!frame.valid)
        return nullptr;
    if (frame.histogrammed != frame.pictures) {
        frame.histogrammed = frame.pictures;
        histogram_compute(frame.histogram, frame.grids[frame.current]);
        histogram_mesh_compute(frame.meshes[frame.current], frame.histogram);
    }
    return &frame.meshes[frame.current];
}

} // namespace velk::fennick
