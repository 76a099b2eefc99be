// LiveViewCache: the latest live view frame of each camera, kept as the camera's JPEG
// bytes and decoded only when the display asks for it and it changed, into one of two
// texture grids per camera (the grid the display drew last stays untouched while the next
// frame is decoded into the other), with the frame's histogram mesh on demand.
//
// Owned by the application controller and used on the main thread only: the controller
// calls Update at the start of each cycle and LoadFrame for each live view broadcast; the
// live view scene calls GetFrame and the overlay GetHistogram while the display updates.
#pragma once

#include <cstdint>

#include "controller/histogram_mesh.h"
#include "velk/container/vector.h"
#include "velk/core/version.h"
#include "velk/graphics/texture_grid.h"
#include "velk/image/histogram.h"
#include "velk/image/image_codec.h"

namespace velk::fennick {

class LiveViewCache {
  public:
    // Camera indexes at or beyond this are taken as damage and ignored.
    static constexpr unsigned long MaxCameras = 1024;
    // Frames larger than this are refused: no camera sends such live view frames, and
    // the buffer of four times the frame must stay within 32 bits.
    static constexpr unsigned long MaxFrameBytes = 32ul << 20;
    // Frames whose header claims a larger picture are refused before any pixels are
    // allocated: a few bytes of header must not reserve gigabytes.
    static constexpr uint32_t MaxSide = 8192;
    static constexpr uint64_t MaxPixels = uint64_t(8192) * 4608;

    // The latest frame of one camera.
    struct Frame {
        uint32_t index = 0;
        uint32_t size = 0;     // bytes of JPEG data stored
        uint32_t capacity = 0; // bytes allocated for data
        unsigned char* data = nullptr;
        version_t loaded;  // the cache's stamp when data was last stored; 0 before
        version_t decoded; // the loaded stamp the current grid was decoded from
        // Pictures decoded so far (a stored frame is decoded again at a new decode size),
        // and the one the histogram was computed from.
        uint32_t pictures = 0;
        uint32_t histogrammed = 0;
        // Whether the stored frame decoded; false until one did and after a failure. A
        // failed frame shows neither a picture nor a histogram until the next one.
        bool valid = false;
        int32_t current = 0;     // which grid holds the latest good picture
        image_request_t request; // the size to decode at; 0, 0 for the full size
        histogram_t histogram;
        histogram_mesh_t meshes[2];
        TextureGrid grids[2];
    };

    // Creates and opens the JPEG codec ("Initialised live view codec: JPEG"); without it
    // (logged) nothing is ever decoded and GetFrame gives null.
    LiveViewCache();
    // Frees every frame, its grids, meshes and data, and closes the codec.
    ~LiveViewCache();
    LiveViewCache(const LiveViewCache&) = delete;
    LiveViewCache& operator=(const LiveViewCache&) = delete;

    // Starts a new cycle: the next frame of each camera will be stored.
    void Update();

    // Stores a copy of the camera's JPEG bytes, the first frame per camera per cycle
    // only; later ones in the same cycle are dropped. Creates frames for every index up
    // to this one. Ignores an empty frame, and refuses (logged) an index of MaxCameras or
    // more and a frame above MaxFrameBytes. When the buffer cannot be allocated the
    // camera holds no frame until a later one fits.
    void LoadFrame(unsigned long index, const unsigned char* data, unsigned long size);

    // Decodes the camera's frames from now on at the smallest of the full size, a half, a
    // quarter and an eighth that still covers max_width × max_height, or at the full size
    // for 0, 0 (the default). The display sets it from the size it shows the camera
    // at, so small panels do not pay for full-size decodes; a stored frame is decoded
    // again at the new size on the next GetFrame. Refuses (logged) an index of
    // MaxCameras or more.
    void SetDecodeSize(unsigned long index, uint32_t max_width, uint32_t max_height);

    // The camera's latest picture, decoded now if the stored frame changed. Null for an
    // unknown index, without a codec, and while the latest frame failed to decode
    // ("Failed to decode live view frame", logged once per frame) or was lost to memory:
    // a broken frame is not covered up with an older one. A grid without pixels when
    // nothing was stored for the camera yet. A grid returned keeps its pixels while the
    // next picture is decoded (into the other grid); the one after that reuses it.
    TextureGrid* GetFrame(unsigned long index);

    // The histogram mesh of the picture GetFrame last gave, computed when that picture
    // changed. Null for an unknown index and whenever there is no picture (nothing
    // decoded yet, or the latest frame failed).
    histogram_mesh_t* GetHistogram(unsigned long index);

    // How many cameras have frames, and the frame of one (null beyond); for tests.
    unsigned long FrameCount() const { return m_frames.count; }
    const Frame* FrameAt(unsigned long index) const;

  private:
    bool GrowTo(unsigned long index);
    bool Decode(Frame& frame, TextureGrid& grid);

    version_t m_stamp;
    image_codec_t* m_codec = nullptr;
    vector_t<Frame*> m_frames; // index = camera index; grows, never shrinks
    // Frames refused so far for a camera index or a size beyond the limits (for the log).
    unsigned long m_refused_index = 0;
    unsigned long m_refused_size = 0;
};

} // namespace velk::fennick
