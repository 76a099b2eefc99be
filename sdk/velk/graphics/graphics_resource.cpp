// The process-wide table of graphics devices and their dispose lists.
#include "velk/graphics/graphics_resource.h"

#include <pthread.h>

#include "velk/container/vector.h"
#include "velk/core/log.h"

namespace velk {

namespace {

// One record per device id. Each disposed list holds the object names queued for that kind by any
// thread.
struct device_record_t {
    bool in_use = false;
    uint64_t generation = 0;
    vector_t<uint32_t> disposed[GRAPHICS_KindCount];
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
device_record_t g_devices[GRAPHICS_MaxDevices];
// Generations start at 1 and rise on every allocate. A restart on the same id therefore gets a new
// generation, and slots from the earlier start no longer match.
uint64_t g_next_generation = 1;

const char* kind_name(graphics_kind_t kind) {
    static const char* names[GRAPHICS_KindCount] = {"program", "texture", "vertexbuffer",
                                                    "vertexformat", "rendertarget"};
    // A kind out of range is named "resource".
    return kind < GRAPHICS_KindCount ? names[kind] : "resource";
}

} // namespace

// Every slot is emptied, queued or not. An object is queued only if its device is in use with the
// slot's generation; otherwise it is dropped. A failed append is logged and the object is lost.
void graphics_dispose(graphics_kind_t kind, instance_slots_t& slots) {
    if (kind >= GRAPHICS_KindCount)
        return;
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < GRAPHICS_MaxDevices; ++i) {
        instance_slot_t& slot = slots.entries[i];
        device_record_t& device = g_devices[i];
        if (slot.object != 0 && device.in_use && device.generation == slot.generation &&
            !vector_append(device.disposed[kind], slot.object))
            log_writef(LEVEL_Error, LOG_Graphics, "Failed to queue a %s for disposal",
                       kind_name(kind));
        slot = instance_slot_t{};
    }
    pthread_mutex_unlock(&g_lock);
}

// The loop scans for the lowest free index and stops at the first hit. The id is the index + 1, so
// 0 can mean failure.
int graphics_device_allocate(uint64_t& generation) {
    int id = 0;
    pthread_mutex_lock(&g_lock);
    for (int i = 0; i < GRAPHICS_MaxDevices && id == 0; ++i) {
        if (!g_devices[i].in_use) {
            g_devices[i].in_use = true;
            g_devices[i].generation = g_next_generation++;
            generation = g_devices[i].generation;
            id = i + 1;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return id;
}

// Objects still queued are released with their lists and never handed out.
void graphics_device_free(int id) {
    if (id < 1 || id > GRAPHICS_MaxDevices)
        return;
    pthread_mutex_lock(&g_lock);
    device_record_t& device = g_devices[id - 1];
    device.in_use = false;
    device.generation = 0;
    for (vector_t<uint32_t>& list : device.disposed)
        vector_release(list);
    pthread_mutex_unlock(&g_lock);
}

// Takes from the end of the list. With 5 queued and capacity 2, the last two are returned and 3
// wait for the next call.
uint32_t graphics_device_take_disposed(int id, graphics_kind_t kind, uint32_t* objects,
                                       uint32_t capacity) {
    if (id < 1 || id > GRAPHICS_MaxDevices || kind >= GRAPHICS_KindCount)
        return 0;
    uint32_t taken = 0;
    pthread_mutex_lock(&g_lock);
    vector_t<uint32_t>& list = g_devices[id - 1].disposed[kind];
    while (taken < capacity && list.count > 0) {
        objects[taken++] = list.items[list.count - 1];
        --list.count;
    }
    pthread_mutex_unlock(&g_lock);
    return taken;
}

uint32_t graphics_device_pending_disposals(int id) {
    if (id < 1 || id > GRAPHICS_MaxDevices)
        return 0;
    uint32_t count = 0;
    pthread_mutex_lock(&g_lock);
    for (const vector_t<uint32_t>& list : g_devices[id - 1].disposed)
        count += list.count;
    pthread_mutex_unlock(&g_lock);
    return count;
}

} // namespace velk
