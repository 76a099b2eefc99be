// The performance display.
#include "velk/graphics/perfhud.h"

#include "velk/core/log.h"
#include "velk/graphics/debugfont.h"
#include "velk/graphics/graph.h"
#include "velk/graphics/graphics_device.h"

namespace velk {

// Release does nothing unless Initialise succeeded, because it checks m_initialised, so destroying
// a display that never initialised leaves the libraries alone.
PerfHud::~PerfHud() { Release(); }

bool PerfHud::Initialise(int n) {
    // Releasing first lets a second Initialise drop the earlier rings and library references
    // before it takes new ones.
    Release();
    // n of 0 or less fails before any ring is made. The frame ring counts seconds and the update
    // and render rings count milliseconds, the units the lines below print.
    if (n <= 0 || !timerlog_initialise(m_frames, uint32_t(n), TIMER_Seconds) ||
        !timerlog_initialise(m_renders, uint32_t(n), TIMER_Milliseconds) ||
        !timerlog_initialise(m_updates, uint32_t(n), TIMER_Milliseconds)) {
        timerlog_release(m_frames);
        timerlog_release(m_renders);
        timerlog_release(m_updates);
        return false;
    }
    // m_initialised is still false here, so Release would skip the cleanup; the rings are
    // therefore dropped by hand.
    if (!graph_library_initialise()) {
        timerlog_release(m_frames);
        timerlog_release(m_renders);
        timerlog_release(m_updates);
        return false;
    }
    // A font failure must also hand back the graph library reference taken just above.
    if (!debugfont_library_initialise()) {
        graph_library_release();
        timerlog_release(m_frames);
        timerlog_release(m_renders);
        timerlog_release(m_updates);
        return false;
    }
    m_initialised = true;
    // The frame ring is marked and both clocks start now, so the first report comes about a second
    // after Initialise.
    timerlog_mark(m_frames);
    m_check_point = m_last_report = timer_now();
    return true;
}

void PerfHud::Release() {
    if (!m_initialised)
        return;
    debugfont_library_release();
    graph_library_release();
    timerlog_release(m_frames);
    timerlog_release(m_renders);
    timerlog_release(m_updates);
    m_initialised = false;
}

// Each Begin marks its ring and the matching End samples it, so each pair must bracket the same
// piece of work.
void PerfHud::UpdateBegin() { timerlog_mark(m_updates); }
void PerfHud::UpdateEnd() { timerlog_sample(m_updates); }
void PerfHud::DrawBegin() { timerlog_mark(m_renders); }
void PerfHud::DrawEnd() { timerlog_sample(m_renders); }
void PerfHud::CheckPoint() { m_check_point = timer_now(); }

void PerfHud::Draw(GraphicsDevice& device) {
    if (!m_initialised)
        return;
    // A sample goes into the frame ring on every Draw, whether or not a report is due.
    timerlog_sample(m_frames);
    uint64_t now = timer_now();
    // timer_now counts microseconds here (1000000 is one second, as at the "Time:" line), so the
    // log and the printed figures change at most once a second.
    if (now - m_last_report >= 1000000) {
        m_last_report = now;
        float frame = timerlog_latest(m_frames);
        // A frame of 0.016 s gives 62.5 Hz; a zero or negative frame gives 0 instead of a division
        // by zero.
        fps = frame > 0 ? 1.0f / frame : 0;
        render_time = timerlog_latest(m_renders);
        update_time = timerlog_latest(m_updates);
        log_writef(LEVEL_Verbose, LOG_General, "FPS:         %.2fhz", double(fps));
        log_writef(LEVEL_Verbose, LOG_General, "Update time: %.2fms", double(update_time));
        log_writef(LEVEL_Verbose, LOG_General, "Render time: %.2fms", double(render_time));
    }

    // A 10-pixel margin on each side: an 800-pixel view gives graphs 780 wide, drawn from x = 10,
    // with 780 / 4 = 195 samples (one every 4 pixels).
    float width = float(device.State().view_width) - 20;
    if (width > 0) {
        // The frame graph is inverted and scaled to 0.06 s, and the other two are scaled to 50 ms.
        // The colours match the text lines below.
        struct {
            const timerlog_t* ring;
            bool invert;
            float maximum;
            rgba_t colour;
        } plots[3] = {{&m_frames, true, 0.06f, {0, 1, 1, 1}},
                      {&m_updates, false, 50, {1, 1, 0, 1}},
                      {&m_renders, false, 50, {0, 1, 0, 1}}};
        for (const auto& plot : plots) {
            graph_t graph;
            graph_clear(graph);
            graph.shape.width = width;
            graph.shape.height = 42;
            graph.shape.alignment = ALIGN_Left | ALIGN_Bottom;
            graph.samples = plot.ring->samples;
            graph.capacity = int32_t(plot.ring->count);
            // Plotting starts one slot past the ring's index and wraps at count: with count 60 and
            // index 59, it starts at slot 0.
            graph.start = int32_t((plot.ring->index + 1) % plot.ring->count);
            graph.count = int32_t(width / 4);
            graph.invert = plot.invert;
            graph.maximum = plot.maximum;
            graph.lineColour = plot.colour;
            // All three graphs share the same origin and size, so they are overlaid.
            graph_draw(device, graph, 10, 14);
        }
    }

    // Seconds since the last CheckPoint. The four lines sit 14 pixels apart, upwards from y = 14,
    // which is the graphs' origin.
    float seconds = float(now - m_check_point) / 1000000.0f;
    debugfont_set_colour(rgba_t{1, 1, 1, 1});
    debugfont_drawf(device, 10, 56, "Time:        %.3fs", double(seconds));
    debugfont_set_colour(rgba_t{0, 1, 1, 1});
    debugfont_drawf(device, 10, 42, "FPS:         %.2fhz", double(fps));
    debugfont_set_colour(rgba_t{1, 1, 0, 1});
    debugfont_drawf(device, 10, 28, "Update time: %.2fms", double(update_time));
    debugfont_set_colour(rgba_t{0, 1, 0, 1});
    debugfont_drawf(device, 10, 14, "Render time: %.2fms", double(render_time));
}

} // namespace velk
