// TextureGrid: one shared pixel buffer split into texture cells.
#include "velk/graphics/texture_grid.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "velk/core/log.h"
#include "velk/core/memory.h"
#include "velk/graphics/texture.h"

namespace velk {

std::atomic<uint32_t> TextureGrid::MaxTextureSize{4096};
std::atomic<bool> TextureGrid::NonPowerOfTwo{true};

void TextureGrid::SetDeviceCapabilities(uint32_t max_texture_size, bool non_power_of_two) {
    // A reported size below 64 (including 0) is stored as 64.
    uint32_t size = std::max<uint32_t>(max_texture_size, 64);
    MaxTextureSize = size;
    NonPowerOfTwo = non_power_of_two;
    log_writef(LEVEL_Info, LOG_Graphics, "TextureGrid max cell size: %u, npot: %s", size,
               non_power_of_two ? "true" : "false");
}

TextureGrid::~TextureGrid() { Release(); }

// Zero is excluded explicitly, because 0 & (0 − 1) is also 0.
static bool is_power_of_two(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Adds in 64 bits so a value near the 32-bit limit cannot wrap before the division. For example,
// round_up(1500, 1024) = 2048.
static uint32_t round_up(uint32_t value, uint32_t step) {
    return static_cast<uint32_t>((uint64_t(value) + step - 1) / step * step);
}

bool TextureGrid::Initialise(pixelformat_t new_format, uint32_t new_width, uint32_t new_height) {
    // Reusing keeps the old pixels, which are not zeroed again.
    if (pixels != nullptr && format == new_format && width == new_width && height == new_height)
        return true;
    // Released before validating, so every failure below leaves the grid empty.
    Release();

    uint32_t bytes_per_pixel = pixelformat_bytes_per_pixel(new_format);
    if (bytes_per_pixel == 0 || new_width == 0 || new_height == 0 || new_width > MaxSide ||
        new_height > MaxSide) {
        log_writef(LEVEL_Error, LOG_Graphics,
                   "TextureGrid: refused size %ux%u (format 0x%x, largest side %u)", new_width,
                   new_height, unsigned(new_format), MaxSide);
        return false;
    }

    // Both limits are read once, so a concurrent `SetDeviceCapabilities` cannot change them
    // halfway through the layout.
    uint32_t max_size = MaxTextureSize.load();
    uint32_t tile = std::min<uint32_t>(max_size, 1024);
    // One cell covers the whole image when it fits the device. Without non-power-of-two support it
    // must also be square with a power-of-two side. Otherwise cells are square tiles of at most
    // 1024. For example, with a maximum of 4096 and no non-power-of-two support, a 1000 × 1000
    // image uses one 1024 tile, padded to 1024 × 1024.
    bool whole = NonPowerOfTwo.load() ? (new_width <= max_size && new_height <= max_size)
                                      : (new_width == new_height && is_power_of_two(new_width) &&
                                         new_width <= max_size);
    uint32_t new_cell_width = whole ? new_width : tile;
    uint32_t new_cell_height = whole ? new_height : tile;
    // Padding to whole cells lets every cell texture read a full cell_width × cell_height block.
    // For example, a width of 5000 with 1024 tiles pads to 5120, giving 5 columns.
    uint32_t new_padded_width = round_up(new_width, new_cell_width);
    uint32_t new_padded_height = round_up(new_height, new_cell_height);

    uint64_t bytes = uint64_t(new_padded_width) * new_padded_height * bytes_per_pixel;
    // For example, 65535 × 65535 at 4 bytes per pixel pads to 65536 × 65536 × 4, which is 16 GiB
    // and is refused.
    if (bytes > MaxBytes) {
        log_writef(LEVEL_Error, LOG_Graphics,
                   "TextureGrid: refused size %ux%u: %llu bytes exceed the limit of %llu",
                   new_width, new_height, static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(MaxBytes));
        return false;
    }
    uint8_t* buffer = static_cast<uint8_t*>(memory_alloc(size_t(bytes), 16, VELK_TAG));
    if (buffer == nullptr) {
        log_writef(LEVEL_Error, LOG_Graphics, "TextureGrid: out of memory for %ux%u", new_width,
                   new_height);
        return false;
    }
    // Zeroing also clears the padding beyond the image, which the cell textures upload with it.
    memset(buffer, 0, size_t(bytes));

    pixels = buffer;
    width = new_width;
    height = new_height;
    // Rows span the padded width, so image row y starts at y × pitch pixels whatever cell it
    // crosses.
    pitch = new_padded_width;
    cell_width = new_cell_width;
    cell_height = new_cell_height;
    padded_width = new_padded_width;
    padded_height = new_padded_height;
    format = new_format;

    uint32_t columns = new_padded_width / new_cell_width;
    uint32_t rows = new_padded_height / new_cell_height;
    // With a single column the padded width equals the cell width, so a pitch of 0 (meaning the
    // cell width) is equivalent. With several columns, each cell's rows lie a padded width apart
    // in the shared buffer.
    uint32_t cell_pitch = columns == 1 ? 0 : new_padded_width;
    if (!vector_initialise(cells, columns * rows)) {
        Release();
        return false;
    }
    for (uint32_t row = 0; row < rows; ++row) {
        uint32_t row_offset = row * new_cell_height;
        for (uint32_t column = 0; column < columns; ++column) {
            uint32_t x = column * new_cell_width;
            // Each cell texture adopts a pointer into the shared buffer without owning it; only
            // the grid frees the buffer.
            Texture* texture = new (std::nothrow) Texture();
            uint8_t* origin =
                buffer + (uint64_t(row_offset) * new_padded_width + x) * bytes_per_pixel;
            // On failure, the cell being made is deleted here, and `Release` deletes the cells
            // already appended and frees the buffer.
            if (texture == nullptr || !texture->Initialise(new_format, new_cell_width,
                                                           new_cell_height, cell_pitch, origin)) {
                delete texture;
                Release();
                return false;
            }
            texture_cell_t cell;
            // The image pixels that fall inside this cell; the last column is partial. For
            // example, width 5000 with cell x 4096 gives min(904, 1024) = 904.
            uint32_t used_width = std::min(new_width - std::min(new_width, x), new_cell_width);
            uint32_t used_height = std::min(new_height - row_offset, new_cell_height);
            cell.x = float(x);
            // Buffer row 0 is the image's top, and `y` counts from the bottom, clamped at 0 for a
            // short last row. For example, height 1500 with 1024 cells: row 0 gets y = 476 and
            // height 1024, and row 1 gets y = 0 and height 476.
            cell.y = float(std::max<int64_t>(0, int64_t(new_height) - int64_t(new_cell_height) -
                                                    int64_t(row_offset)));
            cell.width = float(used_width);
            cell.height = float(used_height);
            // The fraction of the texture the image uses. For example, 904 / 1024 ≈ 0.883.
            cell.s_extent = float(used_width) / float(new_cell_width);
            cell.t_extent = float(used_height) / float(new_cell_height);
            cell.texture = texture;
            vector_append(cells, cell);
        }
    }
    return true;
}

void TextureGrid::Release() {
    for (uint32_t i = 0; i < cells.count; ++i)
        delete cells.items[i].texture;
    vector_release(cells);
    memory_free(pixels, VELK_TAG);
    pixels = nullptr;
    width = height = pitch = 0;
    cell_width = cell_height = padded_width = padded_height = 0;
    format = PIXELFORMAT_None;
}

void TextureGrid::Touch() {
    for (uint32_t i = 0; i < cells.count; ++i)
        cells.items[i].texture->Touch();
}

void TextureGrid::SetMinFilter(uint32_t filter) {
    for (uint32_t i = 0; i < cells.count; ++i) {
        cells.items[i].texture->min_filter = filter;
        // Touching each cell makes the renderer upload it again with the new filter.
        cells.items[i].texture->Touch();
    }
}

void TextureGrid::SetMagFilter(uint32_t filter) {
    for (uint32_t i = 0; i < cells.count; ++i) {
        cells.items[i].texture->mag_filter = filter;
        cells.items[i].texture->Touch();
    }
}

uint64_t TextureGrid::BufferBytes() const {
    // Matches the size allocated by `Initialise`, and is 0 after `Release` because both padded
    // sizes and the format are reset.
    return uint64_t(padded_width) * padded_height * pixelformat_bytes_per_pixel(format);
}

uint64_t TextureGrid::RowBytes() const {
    return uint64_t(pitch) * pixelformat_bytes_per_pixel(format);
}

} // namespace velk
