// The debug font: glyphs cut from the built-in 256 × 256 atlas of 16 × 16 pixel cells.
#include "velk/graphics/debugfont.h"

#include <cstdarg>
#include <new>

#include "velk/core/log.h"
#include "velk/core/stringbuffer.h"
#include "velk/graphics/debugfont_pixels.h"
#include "velk/graphics/font.h"
#include "velk/graphics/shape.h"

namespace velk {

namespace {

// State shared by every user of the debug font. It is made by the first initialise and counted by
// references.
struct debugfont_library_t {
    int references = 0;
    font_t font;
    rgba_t colour{1, 1, 1, 1};
};

debugfont_library_t* g_debugfont = nullptr;

} // namespace

// Later calls only add a reference. The first call also takes a shape library reference, and every
// failure path below gives that back, so a failed initialise leaves no count behind.
bool debugfont_library_initialise() {
    if (g_debugfont != nullptr) {
        ++g_debugfont->references;
        return true;
    }
    if (!shape_library_initialise())
        return false;
    debugfont_library_t* library = new (std::nothrow) debugfont_library_t;
    if (library == nullptr) {
        shape_library_release();
        return false;
    }
    font_t& font = library->font;
    font_initialise(font);
    stringid_resolve(font.name, string_make("DebugFont"));
    font.height = debugfont_height();
    // The texture reads the built-in pixels in place; they are never written.
    if (!font.texture.Initialise(L8A8, 256, 256, 0, const_cast<uint8_t*>(debugfontctx_pixels))) {
        font_release(font);
        delete library;
        shape_library_release();
        return false;
    }
    // Nearest filtering samples single texels, so glyphs keep their exact pixels and no
    // neighbouring cell is blended in.
    font.texture.min_filter = FILTER_Nearest;
    font.texture.mag_filter = FILTER_Nearest;
    for (int c = 0; c < 256; ++c) {
        font_glyph_t& glyph = font.glyphs[c];
        glyph.advance = debugfont_width();
        glyph.x0 = 0;
        glyph.y0 = 0;
        glyph.x1 = float(debugfont_width());
        glyph.y1 = float(debugfont_height());
        // Cell column c % 16 and row c / 16, box columns 3 to 12 and rows 1 to 14. For 'A' (65):
        // s0 = 19/256 and s1 = 29/256; t0 = 79/256 is the edge below row 14, paired with the
        // quad's bottom (y0 = 0), and t1 = 65/256 is the edge above row 1.
        glyph.s0 = float(16 * (c % 16) + 3) / 256.0f;
        glyph.s1 = glyph.s0 + 10.0f / 256.0f;
        glyph.t0 = float(16 * (c / 16) + 15) / 256.0f;
        glyph.t1 = float(16 * (c / 16) + 1) / 256.0f;
    }
    // The library becomes visible only after every step has succeeded, so a failure above leaves
    // g_debugfont null.
    library->references = 1;
    g_debugfont = library;
    log_writef(LEVEL_Info, LOG_General, "debugfont library initialised");
    return true;
}

void debugfont_library_release() {
    // Only the last reference frees anything: the texture, the name, and then the shape library
    // reference taken by the first initialise.
    if (g_debugfont == nullptr || --g_debugfont->references > 0)
        return;
    g_debugfont->font.texture.Release();
    font_release(g_debugfont->font);
    delete g_debugfont;
    g_debugfont = nullptr;
    shape_library_release();
    log_writef(LEVEL_Info, LOG_General, "debugfont_library_released");
}

const font_t* debugfont_font() { return g_debugfont != nullptr ? &g_debugfont->font : nullptr; }

void debugfont_set_colour(const rgba_t& colour) {
    if (g_debugfont != nullptr)
        g_debugfont->colour = colour;
}

// Nothing is drawn before initialise; the text shape anchors its bottom-left corner at (x, y) in
// the current colour.
void debugfont_draw(GraphicsDevice& device, int x, int y, const string_t& text) {
    if (g_debugfont == nullptr)
        return;
    shape2d_t shape;
    shape_clear(shape);
    shape.kinds = SHAPE_Text;
    shape.alignment = ALIGN_Left | ALIGN_Bottom;
    shape.font = &g_debugfont->font;
    shape.text = text;
    shape.textColour = g_debugfont->colour;
    shape_draw(device, shape, float(x), float(y));
}

void debugfont_drawf(GraphicsDevice& device, int x, int y, const char* format, ...) {
    stringbuffer_t text;
    stringbuffer_initialise(text);
    va_list args;
    va_start(args, format);
    // When formatting fails nothing is drawn, but the buffer is released either way.
    bool formatted = stringbuffer_formatv(text, format, args);
    va_end(args);
    if (formatted)
        debugfont_draw(device, x, y, text.view);
    stringbuffer_release(text);
}

} // namespace velk
