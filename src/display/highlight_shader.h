// The highlight shader: draws pictures with every texel whose red, green or blue is at
// the edge of the range (0 or 1) pulsing towards its inverse once a second, driven by
// the uniform "Fennick_Timer" (seconds). For drivers with shaders (OpenGL 2.0 and later).
#pragma once

namespace velk::fennick {

extern const char* const HIGHLIGHT_VertexSource;
extern const char* const HIGHLIGHT_FragmentSource;
// The uniform's name and size in bytes (one float).
constexpr const char* HIGHLIGHT_TimerUniform = "Fennick_Timer";
constexpr unsigned HIGHLIGHT_TimerBytes = 4;

} // namespace velk::fennick
