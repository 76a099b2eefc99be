// PerfHud: frame rate, update and render times as three graphs and four lines of the
// debug font, drawn over the display. Main thread.
#pragma once

#include <cstdint>

#include "velk/core/timer.h"

namespace velk {

class GraphicsDevice;

class PerfHud {
  public:
    PerfHud() = default;
    ~PerfHud();
    PerfHud(const PerfHud&) = delete;
    PerfHud& operator=(const PerfHud&) = delete;

    // Rings of n samples each; holds the graph and debug font libraries. False,
    // released, on failure.
    bool Initialise(int n);
    void Release();

    // Bracket the controller's cycle and the scene's drawing.
    void UpdateBegin();
    void UpdateEnd();
    void DrawBegin();
    void DrawEnd();
    // Stores the frame time, reports at most once a second (verbose log), draws.
    void Draw(GraphicsDevice& device);
    // Restarts the "Time:" clock.
    void CheckPoint();

    float fps = 0;
    float render_time = 0; // milliseconds
    float update_time = 0; // milliseconds

  private:
    timerlog_t m_frames;  // seconds
    timerlog_t m_renders; // milliseconds
    timerlog_t m_updates; // milliseconds
    uint64_t m_check_point = 0;
    uint64_t m_last_report = 0;
    uint64_t m_last_draw = 0;
    bool m_initialised = false;
};

} // namespace velk
