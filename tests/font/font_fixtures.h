// Test helpers for fonts: the resource folder's display font, a scratch resource folder,
// and FreeType's own rendering of a glyph to compare atlases against.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velk/core/path.h"

namespace velk::test_support {

inline constexpr const char* DisplayFont = "DejaVuSans.ttf";

// The resource folder as the program finds it.
inline std::string resource_folder() {
    pathname_t folder;
    pathname_initialise(folder);
    std::string text = path_get_resource(folder) ? std::string(folder.path.view.text) : "";
    pathname_release(folder);
    return text;
}

// A resource folder of the test's own, made the program's through FENNICK_RESOURCES for
// the life of the object (every test runs in a process of its own).
struct ScratchResources {
    std::filesystem::path path;
    ScratchResources() {
        char pattern[] = "/tmp/fennick-font-XXXXXX";
        path = mkdtemp(pattern);
        setenv("FENNICK_RESOURCES", path.c_str(), 1);
    }
    ~ScratchResources() {
        unsetenv("FENNICK_RESOURCES");
        std::filesystem::remove_all(path);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

// A glyph as FreeType renders it for a font of `size` points at 96 dpi: coverage rows
// top first, and the bitmap's offsets from the pen.
struct reference_glyph_t {
    int width = 0;
    int rows = 0;
    int left = 0;
    int top = 0;
    std::vector<unsigned char> coverage;
};

bool render_reference_glyph(const std::string& font_file, int size, unsigned code,
                            reference_glyph_t& out);

} // namespace velk::test_support
