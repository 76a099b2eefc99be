// Loading the OpenGL entry points.
#include "velk/graphics/opengl/opengl_functions.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "velk/core/log.h"

namespace velk {

namespace {
// The loader and its user pointer, shared by every lookup; opengl_set_loader replaces both.
opengl_loader_t g_loader = nullptr;
void* g_loader_user = nullptr;
} // namespace

void opengl_set_loader(opengl_loader_t loader, void* user) {
    g_loader = loader;
    g_loader_user = user;
}

void* opengl_get_proc(const char* name) {
    return g_loader != nullptr && name != nullptr ? g_loader(name, g_loader_user) : nullptr;
}

void opengl_pin_driver() {
    // The path of each mapped file starts at the first '/' of its line; mode "e" opens the file
    // close-on-exec.
    FILE* maps = fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return;
    char line[4096];
    while (fgets(line, sizeof(line), maps) != nullptr) {
        char* path = strchr(line, '/');
        if (path == nullptr || strstr(path, "_dri.so") == nullptr)
            continue;
        // Cuts the newline that fgets keeps, so dlopen gets the bare path.
        path[strcspn(path, "\n")] = 0;
        // Takes a reference to a library already loaded and marks it never to be unloaded.
        dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    fclose(maps);
}

bool opengl_functions_load(opengl_functions_t& gl) {
    // Clears every pointer and has_ flag first, so a failed or partial load leaves nothing from an
    // earlier context.
    gl = opengl_functions_t{};
    if (g_loader == nullptr) {
        log_writef(LEVEL_Error, LOG_Graphics, "No OpenGL entry point loader installed");
        return false;
    }
    bool complete = true;
    const char* missing = nullptr;
// Each entry records a failure and keeps the first missing name for the log.
#define OPENGL_LOAD_ENTRY(name, type)                                                              \
    gl.name = reinterpret_cast<type>(g_loader("gl" #name, g_loader_user));                         \
    if (gl.name == nullptr) {                                                                      \
        complete = false;                                                                          \
        if (missing == nullptr)                                                                    \
            missing = "gl" #name;                                                                  \
    }
    OPENGL_ENTRIES_1_1(OPENGL_LOAD_ENTRY)
    if (!complete) {
        log_writef(LEVEL_Error, LOG_Graphics, "Missing OpenGL entry point: %s", missing);
        return false;
    }
    // Later groups are optional: each gets its own complete flag, which is reset before the next
    // group.
    OPENGL_ENTRIES_1_3(OPENGL_LOAD_ENTRY)
    gl.has_1_3 = complete;
    complete = true;
    OPENGL_ENTRIES_1_5(OPENGL_LOAD_ENTRY)
    gl.has_1_5 = complete;
    complete = true;
    OPENGL_ENTRIES_2_0(OPENGL_LOAD_ENTRY)
    gl.has_2_0 = complete;
    complete = true;
    OPENGL_ENTRIES_3_0(OPENGL_LOAD_ENTRY)
    gl.has_3_0 = complete;
#undef OPENGL_LOAD_ENTRY
    return true;
}

} // namespace velk
