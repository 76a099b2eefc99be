// The highlight shader's sources (GLSL 1.10, so every 2.0 driver compiles them).
#include "display/highlight_shader.h"

namespace velk::fennick {

// Passes each vertex's position, first texture coordinate and colour through unchanged, so all the
// visible work happens in the fragment stage.
const char* const HIGHLIGHT_VertexSource =
    "void main() {\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_FrontColor = gl_Color;\n"
    "}\n";

// step(0.5, |c - 0.5|) is 1 only for a channel at 0 or 1. pulse = (sin(2π·t) + 1) / 2 repeats
// every second, and at t = 0.25 it reaches 1, giving the full inverse. The result is then tinted
// by the vertex colour, alpha included.
const char* const HIGHLIGHT_FragmentSource =
    "uniform sampler2D texture0;\n"
    "uniform float Fennick_Timer;\n"
    "void main() {\n"
    "    vec4 colour = texture2D(texture0, gl_TexCoord[0].xy);\n"
    "    vec3 edge = step(vec3(0.5), abs(colour.rgb - vec3(0.5)));\n"
    "    if (edge.r + edge.g + edge.b > 0.0) {\n"
    "        float pulse = (sin(6.28318531 * Fennick_Timer) + 1.0) / 2.0;\n"
    "        colour.rgb = mix(colour.rgb, vec3(1.0) - colour.rgb, pulse);\n"
    "    }\n"
    "    gl_FragColor = gl_Color * colour;\n"
    "}\n";

} // namespace velk::fennick
