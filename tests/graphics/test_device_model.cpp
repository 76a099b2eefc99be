// The graphics device's choices that need no OpenGL: the version table for a driver
// version, extension and version flags, the texture limit of one chip family, device ids
// and the hand-over of OpenGL objects from released resources.
#include <gtest/gtest.h>
#include <thread>

#include "velk/graphics/graphics_resource.h"
#include "velk/graphics/opengl/opengl_context.h"
#include "velk/graphics/opengl/opengl_interface.h"
#include "velk/graphics/texture.h"
#include "velk/graphics/uniform_scope.h"
#include "velk/graphics/vertex_buffer.h"

using namespace velk;

TEST(OpenGLVersion, DriverVersionChoosesTheTable) {
    struct Case {
        const char* version;
        opengl_table_id_t table;
    } cases[] = {
        {"1.1", TABLE_1_1},
        {"1.3 Mesa", TABLE_1_1},
        {"1.4", TABLE_1_4},
        {"1.5 Mesa 22.3.6", TABLE_1_5},
        {"1.9", TABLE_1_5},
        {"2.0", TABLE_2_0},
        {"2.1 Mesa 22.3.6", TABLE_2_0},
        {"3.0 Mesa 22.3.6", TABLE_3_0},
        {"3.2", TABLE_3_0},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", TABLE_3_0},
        {"OpenGL ES 3.2", TABLE_1_1}, // unrecognised
        {"", TABLE_1_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Both start at 0, so they hold a known value whatever the parser does with a string it
        // cannot read.
        int major = 0, minor = 0;
        opengl_parse_version(c.version, major, minor);
        EXPECT_EQ(opengl_choose_table(major, minor), c.table);
        // The table looked up by id must report that same id, tying what opengl_choose_table
        // answers to the table it names.
        EXPECT_EQ(opengl_table(c.table)->id, c.table);
    }
}

// Each table holds only the entry points its version brings: vertex buffers from 1.5, programs
// from 2.0 and render targets from 3.0, so a null entry marks what the version cannot do. An id
// outside the known ones still yields a table, one whose id is TABLE_None.
TEST(OpenGLVersion, TablesHoldOnlyWhatTheirVersionCan) {
    EXPECT_EQ(opengl_table(TABLE_1_4)->CreateVertexBuffer, nullptr);
    EXPECT_NE(opengl_table(TABLE_1_5)->CreateVertexBuffer, nullptr);
    EXPECT_EQ(opengl_table(TABLE_1_5)->CreateProgram, nullptr);
    EXPECT_NE(opengl_table(TABLE_2_0)->CreateProgram, nullptr);
    EXPECT_EQ(opengl_table(TABLE_2_0)->CreateRenderTarget, nullptr);
    EXPECT_NE(opengl_table(TABLE_3_0)->CreateRenderTarget, nullptr);
    EXPECT_EQ(opengl_table(opengl_table_id_t(99))->id, TABLE_None);
}

// Extension names must match whole space-separated words: the non_power_of_two name is only the
// start of a longer listed name, and vertex_buffer only the start of vertex_buffer_object, so a
// plain substring search would wrongly find both.
TEST(OpenGLCapabilities, ExtensionsAreWholeWordsAndVersionsCountUp) {
    const char* extensions = "GL_ARB_multitexture GL_ARB_texture_non_power_of_two_extra "
                             "GL_ARB_vertex_buffer_object";
    EXPECT_TRUE(opengl_has_extension(extensions, "GL_ARB_multitexture"));
    EXPECT_TRUE(opengl_has_extension(extensions, "GL_ARB_vertex_buffer_object"));
    EXPECT_FALSE(opengl_has_extension(extensions, "GL_ARB_texture_non_power_of_two"));
    EXPECT_FALSE(opengl_has_extension(extensions, "GL_ARB_vertex_buffer"));

    // flags is left uninitialised, so each flag read below relies on opengl_read_capabilities
    // writing it.
    bool flags[CAPABILITY_Count];
    // Version 2.1 sets the flag of every version up to and including it and none above, while
    // extension flags come from the same whole-word matching.
    opengl_read_capabilities(flags, extensions, 2, 1);
    EXPECT_TRUE(flags[CAPABILITY_GL_ARB_multitexture]);
    EXPECT_FALSE(flags[CAPABILITY_GL_ARB_texture_non_power_of_two]);
    EXPECT_TRUE(flags[CAPABILITY_GL_VERSION_1_4_DEPRECATED]);
    EXPECT_TRUE(flags[CAPABILITY_GL_VERSION_2_1]);
    EXPECT_FALSE(flags[CAPABILITY_GL_VERSION_3_0]);
    // GetCStr turns a capability into its name; CAPABILITY_Count, one past the last capability,
    // gives an empty string.
    EXPECT_STREQ(OpenGLContext::GetCStr(CAPABILITY_GL_VERSION_3_1), "GL_VERSION_3_1");
    EXPECT_STREQ(OpenGLContext::GetCStr(CAPABILITY_Count), "");
}

// Only one chip family's renderer strings are capped at 4096, matched without regard to case. The
// spelling with (R) is not caught, a limit already at 4096 stays, and any other renderer keeps its
// own limit.
TEST(OpenGLCapabilities, OneChipFamilyIsHeldTo4096) {
    EXPECT_EQ(opengl_limit_texture_size("Intel(R) HD Graphics 3000", 8192), 8192);
    EXPECT_EQ(opengl_limit_texture_size("Intel HD Graphics 3000", 8192), 4096);
    EXPECT_EQ(opengl_limit_texture_size("INTEL hd 3000 OpenGL Engine", 8192), 4096);
    EXPECT_EQ(opengl_limit_texture_size("Intel HD Graphics 3000", 4096), 4096);
    EXPECT_EQ(opengl_limit_texture_size("llvmpipe (LLVM 15.0.6, 256 bits)", 16384), 16384);
}

// Ids are a small shared resource: every test gives back what it takes.
TEST(GraphicsDevices, IdsRunOutCleanlyAndAreRecycled) {
    // The arrays hold one slot beyond the maximum, so the loop asks for one id more than exist; an
    // id of 0 means none was free.
    uint64_t generations[GRAPHICS_MaxDevices + 1] = {};
    int ids[GRAPHICS_MaxDevices + 1] = {};
    int taken = 0;
    for (int i = 0; i <= GRAPHICS_MaxDevices; ++i) {
        ids[i] = graphics_device_allocate(generations[i]);
        if (ids[i] != 0)
            ++taken;
    }
    EXPECT_EQ(taken, GRAPHICS_MaxDevices);
    EXPECT_EQ(ids[GRAPHICS_MaxDevices], 0);
    // Freeing the fourth id makes it the only free one, so the next allocation must return it.
    graphics_device_free(ids[3]);
    uint64_t generation = 0;
    int again = graphics_device_allocate(generation);
    EXPECT_EQ(again, ids[3]);
    EXPECT_GT(generation, generations[3]); // objects of the old start are recognisably stale
    graphics_device_free(again);
    for (int i = 0; i < GRAPHICS_MaxDevices; ++i)
        if (i != 3)
            graphics_device_free(ids[i]);
}

TEST(GraphicsDevices, ReleasedResourcesHandTheirObjectsToTheirDevice) {
    uint64_t generation = 0;
    // Non-zero ids index a resource's per-device slots as entries[id - 1].
    int id = graphics_device_allocate(generation);
    ASSERT_NE(id, 0);

    Texture texture;
    ASSERT_TRUE(texture.Initialise(R8G8B8, 4, 4, 0, nullptr));
    // Object 17 is stamped with the device's current generation, so Release must queue it for this
    // device.
    texture.instances.entries[id - 1] = instance_slot_t{17, texture.stamp, generation};
    VertexBuffer stale;
    ASSERT_TRUE(stale.Initialise(64));
    // This slot carries the previous generation, an object from an earlier start of the device, so
    // Release drops it instead of queueing it.
    stale.instances.entries[id - 1] = instance_slot_t{23, stale.stamp, generation - 1};

    // Any thread may release; the objects wait for the device's own thread.
    std::thread([&] {
        texture.Release();
        stale.Release();
    }).join();
    // Release clears the slot's object number even though the OpenGL object itself only waits in
    // the queue.
    EXPECT_EQ(texture.instances.entries[id - 1].object, 0u);
    EXPECT_EQ(graphics_device_pending_disposals(id), 1u); // the stale one went with its context
    uint32_t objects[4];
    // Queued objects are taken by resource type: the texture's 17 comes back alone, and nothing
    // waits as a vertex buffer because the stale slot was never queued.
    EXPECT_EQ(graphics_device_take_disposed(id, GRAPHICS_Texture, objects, 4), 1u);
    EXPECT_EQ(objects[0], 17u);
    EXPECT_EQ(graphics_device_take_disposed(id, GRAPHICS_VertexBuffer, objects, 4), 0u);
    graphics_device_free(id);
}

// A fresh Texture has the LinearMipmapLinear default. Initialise switches to linear with nearest
// magnification and moves the stamp, and Release restores the default.
TEST(GraphicsResources, StampsChangeWithTheDataAndFiltersFollowTheLifecycle) {
    Texture texture;
    EXPECT_EQ(texture.min_filter, FILTER_LinearMipmapLinear);
    version_t before = texture.stamp;
    ASSERT_TRUE(texture.Initialise(R8G8B8A8, 8, 8, 0, nullptr));
    EXPECT_EQ(texture.min_filter, FILTER_Linear);
    EXPECT_EQ(texture.mag_filter, FILTER_Nearest);
    EXPECT_FALSE(version_equal(before, texture.stamp));
    uint8_t* pixels = texture.pixels;
    version_t same = texture.stamp;
    // Initialising again with the same format and size keeps the pixel buffer and the stamp; only
    // Touch then moves the stamp.
    ASSERT_TRUE(texture.Initialise(R8G8B8A8, 8, 8, 0, nullptr));
    EXPECT_EQ(texture.pixels, pixels); // nothing changed: the buffer stays
    EXPECT_TRUE(version_equal(same, texture.stamp));
    texture.Touch();
    EXPECT_FALSE(version_equal(same, texture.stamp));
    texture.Release();
    EXPECT_EQ(texture.min_filter, FILTER_LinearMipmapLinear);

    // The 16-bit RGB format is three channels of two bytes, as OpenGL reads it.
    EXPECT_EQ(pixelformat_channels(R16G16B16), 3u);
    // Six bytes is three channels of two bytes each; the RGBA form adds a fourth channel, for
    // eight.
    EXPECT_EQ(pixelformat_bytes_per_pixel(R16G16B16), 6u);
    EXPECT_EQ(pixelformat_bytes_per_pixel(R16G16B16A16), 8u);
}

TEST(UniformScope, NamesResolveOnceAndWritesAdvanceTheVersion) {
    scope_t scope;
    ASSERT_TRUE(scope_initialise(scope));
    // 64 bytes is sixteen floats, the size of values written below.
    scope_variable_t* matrix = scope_resolve(scope, string_make("gl_ModelViewMatrix"), 64, 4);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(scope_resolve(scope, string_make("gl_ModelViewMatrix"), 64, 4), matrix);
    // A name already resolved with 64 bytes is refused at any other size rather than given a
    // second variable.
    EXPECT_EQ(scope_resolve(scope, string_make("gl_ModelViewMatrix"), 16, 4), nullptr);
    // A newly resolved variable's bytes start at zero.
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(matrix->value[i], 0);
    uint32_t version = matrix->version;
    float values[16] = {1, 2, 3};
    scope_write(*matrix, values, sizeof(values));
    // Each scope_write advances the version by exactly one and copies the floats in, so the third
    // float reads 3.
    EXPECT_EQ(matrix->version, version + 1);
    EXPECT_EQ(reinterpret_cast<float*>(matrix->value)[2], 3.0f);
    scope_release(scope);
    // The second release checks that releasing an already released scope is harmless.
    scope_release(scope);
}
