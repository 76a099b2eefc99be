// The photo display's overlay.
#include "display/display_overlay.h"

#include <cstdio>

#include "controller/liveview_cache.h"
#include "core/options.h"
#include "display/display_host.h"
#include "display/display_options.h"
#include "velk/camera/client/camera_data_surface.h"
#include "velk/core/timer.h"
#include "velk/graphics/debugfont.h"
#include "velk/graphics/graphics_device.h"
#include "velk/image/image.h"
#include "velk/message/message_queue.h"

namespace velk::fennick {

namespace {

// Drawn behind the status and connection text; its alpha is scaled down while the status fades.
const rgba_t BackgroundColour{0.1f, 0.1f, 0.1f, 0.85f};
const rgba_t TextColour{1, 1, 1, 1};

// A label in the top-right corner of a histogram box.
void draw_label(GraphicsDevice& device, const font_t* font, const char* text, float x, float y) {
    // Without a font the labels are skipped, but the histograms are still drawn.
    if (font == nullptr)
        return;
    shape2d_t shape;
    shape_clear(shape);
    shape.kinds = SHAPE_Text;
    shape.alignment = ALIGN_Right | ALIGN_Top;
    shape.textColour = TextColour;
    shape.font = font;
    shape.margin = 4;
    shape.text = string_make(text);
    shape_draw(device, shape, x, y);
}

} // namespace

DisplayOverlay::DisplayOverlay(display_options_t& options, QObject* parent)
    : QObject(parent), m_options(options) {
    DisplayHost* host = options.host;
    MessageQueue* queue = host != nullptr ? host->Queue() : nullptr;
    // The font is requested only once the overlay is registered on the queue; the answer comes
    // through FontHandleLoad. The statusMessage signal is connected whether or not a queue exists.
    if (queue != nullptr && queue->Register(this)) {
        m_registered = true;
        FontLoad(string_make("DejaVuSans.ttf"), 10);
    }
    if (host != nullptr)
        connect(host, &DisplayHost::statusMessage, this, &DisplayOverlay::handleStatus);
    // The result is kept so the destructor releases the library only if it started.
    m_meshLibrary = histogram_mesh_library_initialise();
    histogram_mesh_initialise(m_mesh);
}

DisplayOverlay::~DisplayOverlay() {
    histogram_mesh_release(m_mesh);
    if (m_meshLibrary)
        histogram_mesh_library_release();
    // Only a font that came from the service is unloaded; a font handed in directly is left to its
    // maker.
    if (m_fontFromServer && m_font != nullptr)
        FontUnload(m_font);
    m_font = nullptr;
    if (m_registered && GetQueue() != nullptr)
        GetQueue()->Unregister(this);
}

uint64_t DisplayOverlay::Now() const {
    return m_options.clock != nullptr ? m_options.clock() : timer_now();
}

void DisplayOverlay::FontHandleLoad(unsigned ref, font_t* font) {
    // A null answer keeps the current font.
    if (font == nullptr)
        return;
    // A font from the service is given back when the overlay goes; one handed in
    // directly (ref 0) belongs to whoever made it.
    if (m_fontFromServer && m_font != nullptr && m_font != font)
        FontUnload(m_font);
    m_font = font;
    m_fontFromServer = ref != 0;
}

void DisplayOverlay::handleStatus(const char* text) {
    m_status = text != nullptr ? text : "";
    // Cut to StatusMaxBytes − 3 bytes plus "...", so the result is exactly StatusMaxBytes long.
    if (m_status.size() > StatusMaxBytes)
        m_status = m_status.substr(0, StatusMaxBytes - 3) + "...";
    // Restarts the timer, so each new message gets the full display time.
    m_statusStart = Now();
    m_statusDuration = StatusDuration;
}

void DisplayOverlay::Render(GraphicsDevice& device) {
    RenderHistogram(device);
    RenderStatus(device);
}

void DisplayOverlay::RenderHistogram(GraphicsDevice& device) {
    if (!m_options.showHistogram)
        return;
    // The boxes stack down from 10 pixels inside the top-right corner: the photo's histogram
    // first, then the live view's, HISTOGRAM_Height + 10 lower.
    float x = float(device.State().view_width) - 10;
    float y = float(device.State().view_height) - 10;
    const image_t* image = m_options.histogramImage;
    if (image != nullptr) {
        m_mesh.shape.alignment = ALIGN_Right | ALIGN_Top;
        histogram_mesh_compute(m_mesh, image->histogram);
        histogram_mesh_draw(device, m_mesh, x, y);
        draw_label(device, m_font, image->name.text, x, y);
        y -= HISTOGRAM_Height + 10;
    }
    LiveViewCache* cache = m_options.host != nullptr ? m_options.host->Cache() : nullptr;
    // Render resets liveViewCamera to −1, so the live view histogram appears only when a live view
    // updated during this frame.
    if (m_options.liveViewCamera >= 0 && cache != nullptr) {
        histogram_mesh_t* mesh = cache->GetHistogram(uint32_t(m_options.liveViewCamera));
        if (mesh != nullptr) {
            mesh->shape.alignment = ALIGN_Right | ALIGN_Top;
            histogram_mesh_draw(device, *mesh, x, y);
            draw_label(device, m_font, "Live View", x, y);
        }
    }
}

std::string DisplayOverlay::ConnectionSummary() const {
    CameraDataSurface* surface = m_options.host != nullptr ? m_options.host->Surface() : nullptr;
    // Empty with fewer than two cameras, so a single camera shows no summary. Otherwise, for
    // example, 3 connected out of 5 gives "3 of 5 cameras connected".
    if (surface == nullptr || surface->GetNumCameras() < 2)
        return "";
    size_t total = surface->GetNumCameras(), connected = 0;
    for (size_t i = 0; i < total; ++i)
        if (surface->GetCamera(long(i)).connected)
            ++connected;
    if (connected == total)
        return "All cameras connected";
    if (connected == 0)
        return "No cameras connected";
    char text[64];
    snprintf(text, sizeof(text), "%d of %d cameras connected", int(connected), int(total));
    return text;
}

float DisplayOverlay::StatusAlpha() const {
    // A zero duration means no message has been shown yet. A clock reading earlier than the start
    // counts as no time elapsed.
    if (m_statusDuration == 0)
        return 0;
    uint64_t now = Now();
    uint64_t elapsed = now > m_statusStart ? now - m_statusStart : 0;
    if (elapsed > m_statusDuration)
        return 0;
    // Microseconds become milliseconds. Alpha falls linearly over the last StatusFade: halfway
    // through the fade it is 0.5.
    uint64_t remaining = (m_statusDuration - elapsed) / 1000; // milliseconds
    if (remaining < StatusFade / 1000)
        return float(remaining) / float(StatusFade / 1000);
    return 1;
}

void DisplayOverlay::RenderStatus(GraphicsDevice& device) {
    // Both the summary and the status need a font, so nothing is drawn without one.
    if (m_font == nullptr)
        return;
    shape2d_t shape;
    shape_clear(shape);
    shape.kinds = SHAPE_Fill | SHAPE_Text;
    shape.fillColour = BackgroundColour;
    shape.textColour = TextColour;
    shape.font = m_font;
    shape.margin = float(m_font->height / 2);
    float height = float(device.State().view_height);

    std::string summary = ConnectionSummary();
    if (!summary.empty()) {
        shape.alignment = ALIGN_Left | ALIGN_Top;
        shape.text = string_make(summary.c_str(), uint32_t(summary.size()));
        shape_draw(device, shape, 10, height - 10);
    }

    const options_t* options = m_options.host != nullptr ? m_options.host->Options() : nullptr;
    // When the profile text is shown, the status is lifted above it, by four debug-font lines plus
    // 10.
    float y = options != nullptr && options->drawProfile ? float(4 * debugfont_height() + 10) : 10;
    float alpha = StatusAlpha();
    if (m_status.empty() || alpha <= 0)
        return;
    // Scales the 0.85 background alpha as well: at alpha 0.5 it becomes 0.425.
    shape.fillColour.a *= alpha;
    shape.textColour.a *= alpha;
    shape.alignment = ALIGN_Left | ALIGN_Bottom;
    shape.text = string_make(m_status.c_str(), uint32_t(m_status.size()));
    shape_draw(device, shape, 10, y);
}

} // namespace velk::fennick
