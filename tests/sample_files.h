// Test helper: the camera sample files (real JPEG and RAW photos) that live outside the
// repository, in a samples folder beside the checkout. A lone clone has no such folder, so
// the tests that read them skip with the reason and made fixtures cover the behaviour.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velk::test_support {

// The samples folder: $FENNICK_SAMPLES_DIR when set (a folder that does not exist hides
// the samples, which shows what a lone clone runs), else the one the build named.
inline std::string samples_dir() {
    const char* chosen = std::getenv("FENNICK_SAMPLES_DIR");
    if (chosen != nullptr && chosen[0] != '\0')
        return chosen;
    return FENNICK_SAMPLES_DIR;
}

inline std::string sample_path(const std::string& name) { return samples_dir() + "/" + name; }

// Why the samples cannot be read, or empty when their folder is there. A test that reads
// them starts with
//     if (std::string why = samples_missing(); !why.empty())
//         GTEST_SKIP() << why;
inline std::string samples_missing() {
    const std::string dir = samples_dir();
    if (std::filesystem::is_directory(dir))
        return {};
    return "no camera samples at " + dir +
           " (they live beside the checkout; set FENNICK_SAMPLES_DIR to point elsewhere)";
}

} // namespace velk::test_support
