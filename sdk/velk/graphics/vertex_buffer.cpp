// Vertex and index buffers.
#include "velk/graphics/vertex_buffer.h"

#include <cstring>

#include "velk/core/log.h"
#include "velk/core/memory.h"

namespace velk {

namespace {
// Buffers beyond this are a caller's mistake, not a draw.
constexpr uint64_t MaxBufferBytes = uint64_t(1) << 30;
} // namespace

VertexBuffer::VertexBuffer() { version_initialise(stamp); }

VertexBuffer::~VertexBuffer() { Release(); }

bool VertexBuffer::Initialise(uint32_t size) {
    // The stamp increases on every call, whether the buffer is reused, reallocated or refused.
    version_increment(stamp);
    // Reuse resets the offsets but keeps the old bytes and the larger capacity. For example, a
    // 4096-byte buffer asked for 1000 stays 4096.
    if (bytes != nullptr && capacity >= size && size > 0) {
        offset = 0;
        used = 0;
        return true;
    }
    Release();
    // `size` is 32-bit and so can reach 4 GiB; anything above the 1 GiB cap is refused and logged.
    if (size == 0 || size > MaxBufferBytes) {
        log_writef(LEVEL_Error, LOG_Graphics, "VertexBuffer: refused size %u", size);
        return false;
    }
    bytes = static_cast<uint8_t*>(memory_alloc(size, 16, VELK_TAG));
    if (bytes == nullptr)
        return false;
    // `offset` and `used` are already 0 from `Release`.
    memset(bytes, 0, size);
    capacity = size;
    return true;
}

void VertexBuffer::Release() {
    memory_free(bytes, VELK_TAG);
    bytes = nullptr;
    capacity = 0;
    offset = 0;
    used = 0;
    graphics_dispose(GRAPHICS_VertexBuffer, instances);
}

IndexBuffer::IndexBuffer() { version_initialise(stamp); }

IndexBuffer::~IndexBuffer() { Release(); }

bool IndexBuffer::Initialise(index_format_t new_format, uint32_t new_count) {
    // Unlike `VertexBuffer`, an index buffer is always reallocated, even when it is already large
    // enough.
    Release();
    version_increment(stamp);
    // Computed in 64 bits. For example, 300 million 32-bit indices need 1.2 × 10⁹ bytes, above the
    // 2³⁰ cap, and are refused.
    uint64_t size = uint64_t(new_count) * (new_format == INDEX_32 ? 4 : 2);
    if (new_count == 0 || size > MaxBufferBytes) {
        log_writef(LEVEL_Error, LOG_Graphics, "IndexBuffer: refused count %u", new_count);
        return false;
    }
    bytes = static_cast<uint8_t*>(memory_alloc(size_t(size), 16, VELK_TAG));
    if (bytes == nullptr)
        return false;
    memset(bytes, 0, size_t(size));
    format = new_format;
    count = new_count;
    return true;
}

void IndexBuffer::Release() {
    memory_free(bytes, VELK_TAG);
    bytes = nullptr;
    // The format is left as it was; only the bytes and the count are reset.
    count = 0;
}

} // namespace velk
