// What every graphics resource carries besides its data: a change stamp and one
// instance slot per graphics device, holding that device's OpenGL object and the stamp
// it was last uploaded with. Releasing a resource on any thread hands its objects to
// the devices that own them, which destroy them on their own thread.
#pragma once

#include <cstdint>

#include "velk/core/version.h"

namespace velk {

// Devices are numbered 1 to GRAPHICS_MaxDevices; device n uses slot n − 1.
constexpr int GRAPHICS_MaxDevices = 8;

enum graphics_kind_t : uint32_t {
    GRAPHICS_Program = 0,
    GRAPHICS_Texture,
    GRAPHICS_VertexBuffer,
    GRAPHICS_VertexFormat,
    GRAPHICS_RenderTarget,
    GRAPHICS_KindCount,
};

// One device's view of a resource. `generation` tells which start of the device made
// the object: a slot of an earlier start (a context that is gone) is stale and ignored.
struct instance_slot_t {
    uint32_t object = 0;
    version_t stamp;
    uint64_t generation = 0;
};

struct instance_slots_t {
    instance_slot_t entries[GRAPHICS_MaxDevices];
};

// Hands every live object of `slots` to the dispose list of its device and empties the
// slots. Any thread; objects of a device that has stopped are only forgotten (they went
// with its context).
void graphics_dispose(graphics_kind_t kind, instance_slots_t& slots);

// Device registration, used by the device itself: takes the lowest free id (1 to
// GRAPHICS_MaxDevices) for a new start and returns it with a fresh generation, or
// returns 0 when every id is in use. `graphics_device_free` gives the id back.
int graphics_device_allocate(uint64_t& generation);
void graphics_device_free(int id);
// Moves the objects queued for device `id` of kind `kind` into `objects` (at most
// `capacity`; returns how many). Called on the device's thread.
uint32_t graphics_device_take_disposed(int id, graphics_kind_t kind, uint32_t* objects,
                                       uint32_t capacity);
// How many objects wait for disposal on device `id` (all kinds); for tests.
uint32_t graphics_device_pending_disposals(int id);

} // namespace velk
