// DrawBuffer: a ring of vertex buffers for immediate-mode drawing. Each draw takes room
// in the current buffer and then moves the ring on, so a buffer is written again only
// after every other buffer of the ring has been drawn from: no allocation per draw and
// no waiting for the driver to finish with a buffer.
#pragma once

#include <cstdint>

#include "velk/graphics/vertex_buffer.h"

namespace velk {

class DrawBuffer {
  public:
    DrawBuffer() = default;
    ~DrawBuffer();
    DrawBuffer(const DrawBuffer&) = delete;
    DrawBuffer& operator=(const DrawBuffer&) = delete;

    // (Re)allocates `count` buffers of `size` bytes; false, released, on failure.
    bool Initialise(uint32_t size, uint32_t count);
    void Release();

    // Room for `count` vertices of T in the current buffer, after what it already holds
    // (or from its start when they no longer fit). False, logged as "DrawBuffer is not
    // big enough", when the buffer cannot hold them at all.
    template <typename T> bool DrawBegin(T*& vertices, uint32_t count) {
        uint8_t* room = Reserve(uint32_t(sizeof(T)), count);
        vertices = reinterpret_cast<T*>(room);
        return room != nullptr;
    }
    // The buffer the last DrawBegin wrote to and the index of its first vertex there.
    VertexBuffer& Current() { return m_buffers[m_current]; }
    uint32_t FirstVertex() const { return m_first; }
    // Marks the written vertices changed and moves the ring to the next buffer.
    void DrawEnd();

    uint32_t BufferCount() const { return m_count; }

  private:
    uint8_t* Reserve(uint32_t vertex_size, uint64_t count);

    VertexBuffer* m_buffers = nullptr;
    uint32_t m_count = 0;
    uint32_t m_current = 0;
    uint32_t m_first = 0;
};

} // namespace velk
