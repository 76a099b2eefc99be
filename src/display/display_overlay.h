// DisplayOverlay: what the photo display draws over its scene: the histogram of the
// shown photo with its file name and the histogram of the live view (top-right corner),
// the cameras' connection summary (top-left) and the controller's status messages, which
// stay five seconds and fade out over two more (bottom-left). Its text font comes from
// the font service ("DejaVuSans.ttf" at 10 points); until it arrives the histograms are
// drawn without labels and no text at all. Owned by the display; main thread only.
#pragma once

#include <QObject>
#include <cstdint>
#include <string>

#include "controller/histogram_mesh.h"
#include "velk/font/font_client.h"

namespace velk {
class GraphicsDevice;
}

namespace velk::fennick {

struct display_options_t;

class DisplayOverlay : public QObject, public FontClient {
    Q_OBJECT

  public:
    // The status time: five seconds in full, then two of fading.
    static constexpr uint64_t StatusDuration = 7000000;
    static constexpr uint64_t StatusFade = 2000000;
    // Longer status texts are cut (with "...") to fit one text draw.
    static constexpr size_t StatusMaxBytes = 160;

    // Registers on the host's queue and asks for the font when there is one, follows the
    // host's status messages, and prepares the photo's histogram mesh.
    explicit DisplayOverlay(display_options_t& options, QObject* parent = nullptr);
    // Releases the mesh, gives the font back and leaves the queue.
    ~DisplayOverlay() override;

    void Update() {}
    // The histograms, then the status.
    void Render(GraphicsDevice& device);
    void RenderHistogram(GraphicsDevice& device);
    void RenderStatus(GraphicsDevice& device);

    // The font service's answer; also how a test hands in a font of its own.
    void FontHandleLoad(unsigned ref, font_t* font) override;

    const font_t* Font() const { return m_font; }
    const std::string& StatusText() const { return m_status; }
    // The connection summary for the cameras of the host ("" with fewer than two).
    std::string ConnectionSummary() const;
    // The alpha the status is drawn with at the options' time: 1 for five seconds, then
    // falling to 0; 0 once it is over or when there is none.
    float StatusAlpha() const;

  public slots:
    // Shows the text (null: the empty text) from now on.
    void handleStatus(const char* text);

  private:
    uint64_t Now() const;

    display_options_t& m_options;
    font_t* m_font = nullptr;
    bool m_registered = false;
    bool m_fontFromServer = false;
    std::string m_status;
    uint64_t m_statusStart = 0;
    uint64_t m_statusDuration = 0;
    bool m_meshLibrary = false;
    histogram_mesh_t m_mesh;
};

} // namespace velk::fennick
