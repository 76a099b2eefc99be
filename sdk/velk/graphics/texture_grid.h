// TextureGrid: an image in one CPU pixel buffer, split into cells (textures that
// point into that buffer) no larger than the graphics device accepts. Decoders write
// the buffer row by row; the renderer uploads each cell whose stamp changed.
#pragma once

#include <atomic>
#include <cstdint>

#include "velk/container/vector.h"
#include "velk/graphics/pixelformat.h"

namespace velk {

class Texture;

// One cell: its place and used size in image pixels (y measured from the image's
// bottom), the used fraction of its texture, and the texture.
struct texture_cell_t {
    float x = 0, y = 0, width = 0, height = 0;
    float s_extent = 0, t_extent = 0;
    Texture* texture = nullptr;
};

class TextureGrid {
  public:
    // The largest buffer a grid allocates (padded width × height × bytes per pixel).
    static constexpr uint64_t MaxBytes = uint64_t(1) << 30;
    // The largest side of a grid, in pixels.
    static constexpr uint32_t MaxSide = 65535;

    // Process-wide cell limits, set from the graphics device on the main thread once it
    // knows them and read by whichever thread initialises a grid.
    static std::atomic<uint32_t> MaxTextureSize;
    static std::atomic<bool> NonPowerOfTwo;
    // Stores the device's maximum texture size (at least 64) and whether it supports
    // non-power-of-two textures; logs "TextureGrid max cell size: %d, npot: %s".
    static void SetDeviceCapabilities(uint32_t max_texture_size, bool non_power_of_two);

    TextureGrid() = default;
    ~TextureGrid();
    TextureGrid(const TextureGrid&) = delete;
    TextureGrid& operator=(const TextureGrid&) = delete;

    // Gives the grid a zeroed buffer of width × height pixels of the format, split into
    // cells. Keeps the buffer and cells when it already has this format and size.
    // Refuses (false, logged with the sizes) a zero or unknown format or size, a side
    // above MaxSide or a buffer above MaxBytes, all computed in 64 bits; a failure
    // leaves the grid released. Only the thread that owns the grid calls this.
    bool Initialise(pixelformat_t format, uint32_t width, uint32_t height);
    // Frees the cells and the buffer; safe to call twice.
    void Release();
    // Marks every cell as changed, so the renderer uploads it again.
    void Touch();
    // Set the filter of every cell (OpenGL values) and mark the cells changed.
    void SetMinFilter(uint32_t filter);
    void SetMagFilter(uint32_t filter);

    bool HasPixels() const { return pixels != nullptr; }
    // The buffer's size in bytes and the distance between rows in bytes.
    uint64_t BufferBytes() const;
    uint64_t RowBytes() const;

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0; // pixels between rows (the padded width)
    uint32_t cell_width = 0;
    uint32_t cell_height = 0;
    uint32_t padded_width = 0;
    uint32_t padded_height = 0;
    pixelformat_t format = PIXELFORMAT_None;
    uint8_t* pixels = nullptr; // owned
    vector_t<texture_cell_t> cells;
};

} // namespace velk
