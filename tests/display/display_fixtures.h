// Test helpers for the photo display: a host with camera records, options and a live
// view cache of its own that records what the display asks of it; pictures made in
// memory; a fake clock; and the image service on a "LOAD" thread for the panels.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "controller/liveview_cache.h"
#include "core/options.h"
#include "display/display_host.h"
#include "image/image_fixtures.h"
#include "message/node_fixture.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/image/image.h"
#include "velk/image/image_client.h"
#include "velk/image/image_server.h"
#include "velk/message/msghub.h"
#include "velk/message/msgthread.h"

namespace velk::test_support {

// A clock the tests move by hand (microseconds).
inline uint64_t g_fake_now = 1000000000;
inline uint64_t fake_clock() { return g_fake_now; }

class TestHost final : public fennick::DisplayHost {
  public:
    TestHost() : surface(string_make("test")) {
        fennick::options_initialise(options);
        fennick::options_reset(options);
    }
    ~TestHost() override {
        surface.Release();
        fennick::options_release(options);
    }

    CameraDataSurface* Surface() override { return &surface; }
    fennick::LiveViewCache* Cache() override { return &cache; }
    fennick::options_t* Options() override { return &options; }
    void PositionLiveView(int x, int y) override { positions.emplace_back(x, y); }
    void FocusNear() override { ++focusNear; }
    void FocusFar() override { ++focusFar; }

    // Camera records 0 to count − 1, connected or not.
    void SetCameras(int count, bool connected = true) {
        surface.cameras.clear();
        for (int i = 0; i < count; ++i) {
            camera_t* camera = surface.AddCamera(unsigned(i));
            camera->connected = connected;
            camera->liveViewZoomWidth = 1;
            camera->liveViewZoomHeight = 1;
        }
    }
    camera_t& CameraAt(int index) { return surface.cameras[size_t(index)]; }

    // Stores a live view frame of one colour for the camera.
    void LiveViewFrame(unsigned index, uint32_t width, uint32_t height, rgb_t colour) {
        std::vector<unsigned char> jpeg = encode_jpeg(
            width, height, [colour](uint32_t, uint32_t) { return colour; }, 98);
        cache.Update();
        cache.LoadFrame(index, jpeg.data(), jpeg.size());
    }

    CameraDataSurface surface;
    fennick::options_t options;
    fennick::LiveViewCache cache;
    std::vector<std::pair<int, int>> positions;
    int focusNear = 0, focusFar = 0;
};

// A decoded picture made in memory (not from the image service): width × height pixels
// from the function, its histogram computed. Released by the destructor.
struct TestImage {
    TestImage(uint32_t width, uint32_t height,
              const std::function<rgb_t(uint32_t, uint32_t)>& pixel,
              const char* path = "/p/a.jpg") {
        image_initialise(image);
        stringid_resolve(image.path, string_make(path));
        const char* slash = strrchr(path, '/');
        stringid_resolve(image.name, string_make(slash != nullptr ? slash + 1 : path));
        image.full_width = width;
        image.full_height = height;
        if (width > 0 && height > 0 && image.grid.Initialise(R8G8B8, width, height)) {
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x) {
                    rgb_t p = pixel(x, y);
                    uint8_t* at = image.grid.pixels + y * image.grid.RowBytes() + x * 3;
                    at[0] = p.r;
                    at[1] = p.g;
                    at[2] = p.b;
                }
            histogram_compute(image.histogram, image.grid);
        }
    }
    ~TestImage() { image_release(image); }
    image_t image;
};

// The image service on a "LOAD" thread, and the node messaging of the test's thread
// that the panels' clients use.
struct ImageService {
    bool Start() {
        if (!distributor_initialise())
            return false;
        server = image_server_create();
        if (server == nullptr)
            return false;
        msgthread_initialise(thread, string_make("LOAD"));
        msgthread_add_server(thread, server);
        started = msgthread_start(thread);
        return started;
    }
    void Stop() {
        if (started)
            msgthread_stop(thread, nullptr, nullptr);
        else if (server != nullptr)
            image_server_destroy(server->node.user);
        started = false;
        server = nullptr;
        msgthread_release(thread);
        distributor_release();
    }
    msgserver_t* server = nullptr;
    msgthread_t thread;
    bool started = false;
};

// Writes a JPEG of one colour (or from the function) and returns its path.
inline std::string write_jpeg(const ScratchFolder& folder, const std::string& name, uint32_t width,
                              uint32_t height,
                              const std::function<rgb_t(uint32_t, uint32_t)>& pixel) {
    std::vector<unsigned char> bytes = encode_jpeg(width, height, pixel, 98);
    std::string path = folder.File(name);
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return "";
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return path;
}

// A photo record of the camera with the saved file.
inline photo_t photo_of(int camera, const std::string& path, stringid_t& hold) {
    photo_t photo{};
    photo.id = 0;
    photo.owner.number = camera;
    photo.owner.index = uint32_t(camera);
    stringid_resolve(hold, string_make(path.c_str(), uint32_t(path.size())));
    photo.filename = hold;
    photo.valid = true;
    photo.downloaded = true;
    return photo;
}

} // namespace velk::test_support
