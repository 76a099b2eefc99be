// Vertex and index buffers: bytes in CPU memory with a change stamp. Drawing code
// writes vertices behind the write offset; the device uploads the buffer to a buffer
// object (or draws from the CPU bytes on drivers without them) when the stamp changed.
#pragma once

#include <cstdint>

#include "velk/graphics/graphics_resource.h"

namespace velk {

class VertexBuffer {
  public:
    VertexBuffer();
    ~VertexBuffer();
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    // Keeps a buffer of at least `size` bytes (resetting the offsets) or allocates a
    // zeroed one; false, with the buffer released, when memory runs out or size is 0.
    bool Initialise(uint32_t size);
    // Frees the bytes and hands the device objects to their devices; safe twice.
    void Release();
    void Touch() { version_increment(stamp); }

    version_t stamp;
    uint8_t* bytes = nullptr; // owned
    uint32_t capacity = 0;
    uint32_t offset = 0; // where the next write goes
    uint32_t used = 0;   // bytes written so far (what an upload sends)
    instance_slots_t instances;
};

enum index_format_t : uint32_t {
    INDEX_16 = 0,
    INDEX_32 = 1,
};

class IndexBuffer {
  public:
    IndexBuffer();
    ~IndexBuffer();
    IndexBuffer(const IndexBuffer&) = delete;
    IndexBuffer& operator=(const IndexBuffer&) = delete;

    // A zeroed buffer of `count` indices of the format; false, released, on failure.
    bool Initialise(index_format_t format, uint32_t count);
    void Release();
    void Touch() { version_increment(stamp); }
    uint32_t IndexSize() const { return format == INDEX_32 ? 4 : 2; }

    version_t stamp;
    index_format_t format = INDEX_16;
    uint32_t count = 0;
    uint8_t* bytes = nullptr; // owned
};

} // namespace velk
