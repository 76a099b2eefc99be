// The ring of vertex buffers.
#include "velk/graphics/draw_buffer.h"

#include <new>

#include "velk/core/log.h"

namespace velk {

DrawBuffer::~DrawBuffer() { Release(); }

// Release comes first, so initialising again drops the old ring. A partly built ring is released
// whole, leaving m_count 0, which Reserve and DrawEnd treat as empty.
bool DrawBuffer::Initialise(uint32_t size, uint32_t count) {
    Release();
    if (count == 0)
        return false;
    m_buffers = new (std::nothrow) VertexBuffer[count];
    if (m_buffers == nullptr)
        return false;
    m_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (!m_buffers[i].Initialise(size)) {
            Release();
            return false;
        }
    }
    return true;
}

void DrawBuffer::Release() {
    delete[] m_buffers;
    m_buffers = nullptr;
    m_count = 0;
    m_current = 0;
    m_first = 0;
}

uint8_t* DrawBuffer::Reserve(uint32_t vertex_size, uint64_t count) {
    VertexBuffer* buffer = m_count > 0 ? &m_buffers[m_current] : nullptr;
    uint64_t bytes = uint64_t(vertex_size) * count;
    if (buffer == nullptr || buffer->bytes == nullptr || bytes > buffer->capacity ||
        vertex_size == 0) {
        log_writef(LEVEL_Warning, LOG_Graphics, "DrawBuffer is not big enough");
        return nullptr;
    }
    // Start on a whole vertex, so the draw can address its vertices by index.
    uint64_t offset = (uint64_t(buffer->offset) + vertex_size - 1) / vertex_size * vertex_size;
    // When the vertices no longer fit after the earlier ones, they overwrite the buffer from its
    // start; `used` keeps the highest byte ever written.
    if (offset + bytes > buffer->capacity)
        offset = 0;
    m_first = uint32_t(offset / vertex_size);
    buffer->offset = uint32_t(offset + bytes);
    if (buffer->offset > buffer->used)
        buffer->used = buffer->offset;
    return buffer->bytes + offset;
}

void DrawBuffer::DrawEnd() {
    if (m_count == 0)
        return;
    m_buffers[m_current].Touch();
    // Only after the draw does the ring move on, so Current and FirstVertex still describe the
    // buffer just drawn from.
    m_current = (m_current + 1) % m_count;
}

} // namespace velk
