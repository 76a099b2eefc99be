// The font manager: FreeType glyph atlases, cached per file name and size.
#include "velk/font/font_manager.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "velk/core/path.h"
#include "velk/core/timer.h"
#include "velk/graphics/texture.h"

namespace velk {

// The module starts with id 0 and is registered in FontManager::Initialise.
log_module_t log_font = {0, "FONT"};

namespace {

// A font is named by a file directly inside the resource folder. The name arrives in a
// message, so anything that could lead elsewhere ("..", a separator) is refused.
bool is_plain_file_name(const string_t& name) {
    // Refuses an empty name, a NUL inside the view, "." and "..", and any separator. A name such
    // as "fonts/a.ttf" or "../a.ttf" therefore never reaches the path join in Generate.
    if (name.length == 0 || memchr(name.text, 0, name.length) != nullptr)
        return false;
    if (string_equal(name, string_make(".")) || string_equal(name, string_make("..")))
        return false;
    for (uint32_t i = 0; i < name.length; ++i)
        if (path_is_separator(name.text[i]))
            return false;
    return true;
}

} // namespace

// Writes the glyph at (u, v) as white pixels whose alpha is the coverage, clipped to the requested
// size, the bitmap's own size and the atlas edge. The atlas is left untouched for anything but an
// 8-bit grey or 1-bit mono bitmap, for an atlas not in L8A8 or without pixels, and for a corner
// outside the atlas.
void font_copy_bitmap(Texture& atlas, uint32_t u, uint32_t v, const FT_Bitmap& bitmap,
                      uint32_t width, uint32_t rows) {
    bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    if (atlas.pixels == nullptr || atlas.format != L8A8 || bitmap.buffer == nullptr ||
        (!mono && bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) || u >= atlas.width || v >= atlas.height)
        return;
    width = std::min({width, uint32_t(bitmap.width), atlas.width - u});
    rows = std::min({rows, uint32_t(bitmap.rows), atlas.height - v});
    // Each atlas pixel takes two bytes, luminance then alpha, so the pitch is counted in pixels; a
    // pitch of 0 means the rows are packed at the atlas width.
    size_t stride = size_t(atlas.pitch != 0 ? atlas.pitch : atlas.width) * 2;
    // The pitch is the step from one row to the row below it; when it is negative the
    // rows are stored bottom first and the buffer starts with the bottom row.
    ptrdiff_t pitch = bitmap.pitch;
    const unsigned char* top = bitmap.buffer;
    // Example: with pitch -10 and 3 rows the top row starts 20 bytes into the buffer, and each
    // step of y then moves 10 bytes back.
    if (pitch < 0)
        top -= pitch * (ptrdiff_t(bitmap.rows) - 1);
    for (uint32_t y = 0; y < rows; ++y) {
        const unsigned char* source = top + ptrdiff_t(y) * pitch;
        uint8_t* target = atlas.pixels + (v + y) * stride + size_t(u) * 2;
        for (uint32_t x = 0; x < width; ++x) {
            // Mono bitmaps hold eight pixels per byte, most significant bit first: x = 10 reads
            // bit 5 of byte 1 and becomes 255 or 0.
            uint8_t coverage = mono ? ((source[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : source[x];
            // Luminance is full wherever there is any coverage, so the glyph's shape and its
            // smooth edges live in the alpha alone.
            target[2 * x] = coverage != 0 ? 255 : 0;
            target[2 * x + 1] = coverage;
        }
    }
}

FontManager::~FontManager() { Release(); }

// The log module is registered on every call. A second call, with the library already made,
// succeeds without making another.
bool FontManager::Initialise() {
    log_register_module(log_font);
    if (m_library != nullptr)
        return true;
    FT_Error error = FT_Init_FreeType(&m_library);
    if (error != 0) {
        m_library = nullptr;
        log_writef(LEVEL_Error, log_font, "Failed to intialise font library: %d", error);
        return false;
    }
    return true;
}

// Every entry is freed whatever its reference count. The library goes last, after each face made
// from it has been done.
void FontManager::Release() {
    for (auto& [font, entry] : m_entries)
        FreeEntry(entry);
    m_entries.clear();
    m_cache.clear();
    if (m_library != nullptr)
        FT_Done_FreeType(m_library);
    m_library = nullptr;
}

// Returns 0 for an address that is not in the table.
int32_t FontManager::GetReferences(const font_t* font) const {
    auto found = m_entries.find(font);
    return found != m_entries.end() ? found->second->references : 0;
}

// Fonts are shared per name and size: a cache hit only raises the entry's reference count, so
// every Load needs its own Unload.
FontManager::FontEntry* FontManager::Load(const string_t& name, int size) {
    if (!is_plain_file_name(name)) {
        log_writef(LEVEL_Error, log_font, "Font name is not a file in the resource folder: %.*s",
                   int(name.length), name.text);
        return nullptr;
    }
    stringid_t id;
    stringid_resolve(id, name);
    // The key uses the resolved string id together with the size, so equal names at the same size
    // map to one entry.
    auto cached = m_cache.find(FontKey{id, size});
    if (cached != m_cache.end()) {
        stringid_resolve(id, string_t{});
        FontEntry* entry = cached->second;
        entry->references += 1;
        log_writef(LEVEL_Verbose, log_font, "Font retrieved from cache: %s", entry->font.name.text);
        return entry;
    }
    // On a miss the entry starts with one reference. If generating fails, FreeEntry takes the
    // partly built entry apart and nothing is cached.
    FontEntry* entry = new (std::nothrow) FontEntry();
    if (entry == nullptr) {
        log_writef(LEVEL_Error, log_font, "Out of memory for font: %s", id.text);
        stringid_resolve(id, string_t{});
        return nullptr;
    }
    font_initialise(entry->font);
    filecontents_initialise(entry->file);
    entry->font.name = id; // the entry takes over the reference
    entry->font.size = size;
    entry->references = 1;
    if (!Generate(*entry)) {
        FreeEntry(entry);
        return nullptr;
    }
    // Two tables point to the same entry. One is keyed by font address, so addresses that arrive
    // in messages can be checked; the other by name and size, so a later Load finds it. Unload
    // removes it from both together.
    m_entries[&entry->font] = entry;
    m_cache[FontKey{entry->font.name, size}] = entry;
    log_writef(LEVEL_Verbose, log_font, "Font added to cache: %s", entry->font.name.text);
    return entry;
}

void FontManager::Unload(font_t* font) {
    if (font == nullptr)
        return;
    // The address came in a message: it is looked up before anything is read through it.
    auto found = m_entries.find(font);
    if (found == m_entries.end()) {
        log_writef(LEVEL_Error, log_font, "Unloaded font does not exist in cache: %p",
                   static_cast<void*>(font));
        return;
    }
    FontEntry* entry = found->second;
    // Only the last Unload removes and frees the entry; earlier ones just drop a reference.
    entry->references -= 1;
    if (entry->references > 0)
        return;
    m_entries.erase(found);
    m_cache.erase(FontKey{entry->font.name, entry->font.size});
    log_writef(LEVEL_Verbose, log_font, "Font removed from cache: %s", entry->font.name.text);
    FreeEntry(entry);
}

// The face is done before the file is released, because a memory face reads the file's bytes. A
// partly built entry is handled too, since the face is checked for null.
void FontManager::FreeEntry(FontEntry* entry) {
    if (entry->face != nullptr)
        FT_Done_Face(entry->face);
    entry->face = nullptr;
    font_release(entry->font);
    entry->font.texture.Release();
    filecontents_release(entry->file);
    delete entry;
}

bool FontManager::Generate(FontEntry& entry) {
    uint64_t start = timer_now();
    font_t& font = entry.font;

    pathname_t path;
    pathname_initialise(path);
    // The file is read whole into the entry and stays loaded for as long as the face made from it.
    bool found = path_get_resource(path) && pathname_append(path, stringid_string(font.name));
    bool loaded = found && filecontents_load(entry.file, path.path.view);
    // The log names the full path when the resource folder was found, and otherwise just the
    // font's name.
    if (!loaded)
        log_writef(LEVEL_Error, log_font, "Failed to load font file: %s",
                   found ? path.path.view.text : font.name.text);
    pathname_release(path);
    if (!loaded)
        return false;

    if (m_library == nullptr) {
        log_writef(LEVEL_Error, log_font, "Failed to generate font: %d",
                   int(FT_Err_Invalid_Library_Handle));
        return false;
    }
    FT_Error error =
        FT_New_Memory_Face(m_library, entry.file.data, FT_Long(entry.file.length), 0, &entry.face);
    if (error != 0) {
        entry.face = nullptr;
        log_writef(LEVEL_Error, log_font, "Failed to generate font: %d", error);
        return false;
    }

    // The line height in pixels at 96 dpi, and the power-of-two atlas that holds 16 × 16
    // cells of that size. Sizes are checked before they are multiplied: they come in
    // messages.
    int32_t side_max = AtlasSideMax;
    // Example: size 12 gives height (1152 + 71) / 72 = 16, which rounds 12 × 96 / 72 up. The upper
    // bound keeps 16 × height within AtlasSideMax, and sizes of 0 or less are refused.
    if (font.size <= 0 || font.size > side_max / 16 * 72 / 96) {
        log_writef(LEVEL_Error, log_font, "Font size out of range: %d", font.size);
        log_writef(LEVEL_Error, log_font, "Failed to create font texture");
        return false;
    }
    int32_t height = (font.size * 96 + 71) / 72;
    uint32_t side = 1;
    // Doubling from 1 gives the smallest power of two at least 16 × height; for example 16 × 14 =
    // 224 gives 256.
    while (side < uint32_t(16 * height))
        side *= 2;
    font.height = height;
    // FreeType takes sizes in 26.6 fixed point, hence × 64, here at 96 dpi both ways to match the
    // height computed above.
    error = FT_Set_Char_Size(entry.face, FT_F26Dot6(font.size) * 64, FT_F26Dot6(font.size) * 64, 96,
                             96);
    if (error != 0) {
        log_writef(LEVEL_Error, log_font, "Failed to generate font: %d", error);
        return false;
    }

    Texture& atlas = font.texture;
    if (!atlas.Initialise(L8A8, side, side, 0, nullptr)) {
        log_writef(LEVEL_Error, log_font, "Failed to create font texture");
        return false;
    }
    if (atlas.pixels == nullptr) {
        log_writef(LEVEL_Error, log_font, "Failed to lock font texture");
        return false;
    }
    // Glyphs are drawn pixel for pixel: a blend with the neighbouring cell would show.
    atlas.min_filter = FILTER_Nearest;
    atlas.mag_filter = FILTER_Nearest;

    int32_t lowest = 0;
    float f = float(side);
    // Character codes 0 to 255 fill a 16 × 16 grid of height-sized cells, so code 65 sits at u =
    // height, v = 4 × height. A single character that fails to load or render fails the whole
    // font.
    for (uint32_t c = 0; c < 256; ++c) {
        error = FT_Load_Char(entry.face, c, FT_LOAD_DEFAULT);
        if (error != 0) {
            log_writef(LEVEL_Error, log_font, "Failed to load font character: %d", int(c));
            return false;
        }
        FT_Glyph glyph = nullptr;
        error = FT_Get_Glyph(entry.face->glyph, &glyph);
        // With its last argument set, the conversion replaces the glyph with its bitmap version,
        // so the one handle is freed afterwards whichever glyph it holds.
        if (error == 0)
            error = FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1);
        if (error != 0) {
            if (glyph != nullptr)
                FT_Done_Glyph(glyph);
            log_writef(LEVEL_Error, log_font, "Failed to load font glyph: %d", int(c));
            return false;
        }
        const FT_BitmapGlyph rendered = reinterpret_cast<FT_BitmapGlyph>(glyph);
        const FT_Bitmap& bitmap = rendered->bitmap;
        // Bitmaps are clipped to the cell so a large glyph cannot spill into its neighbours; the
        // quad and texture coordinates use the clipped size.
        uint32_t w = std::min(uint32_t(bitmap.width), uint32_t(height));
        uint32_t r = std::min(uint32_t(bitmap.rows), uint32_t(height));
        uint32_t u = (c % 16) * uint32_t(height);
        uint32_t v = (c / 16) * uint32_t(height);

        font_glyph_t& record = font.glyphs[c];
        // The glyph's advance is in 16.16 fixed point, so shifting it by 16 gives whole pixels.
        record.advance = int32_t(glyph->advance.x >> 16);
        record.x0 = float(rendered->left);
        // y0 is the bitmap's bottom relative to the baseline (its top minus its rows), and y1 is
        // its top.
        record.y0 = float(rendered->top - int32_t(r));
        record.x1 = record.x0 + float(w);
        record.y1 = record.y0 + float(r);
        record.s0 = float(u) / f;
        record.s1 = record.s0 + float(w) / f;
        // t1 is the cell's top row in the atlas and t0 lies r rows below it, so t0 pairs with the
        // quad's bottom edge y0.
        record.t1 = float(v) / f;
        record.t0 = record.t1 + float(r) / f;
        font_copy_bitmap(atlas, u, v, bitmap, w, r);
        lowest = std::min(lowest, rendered->top - int32_t(r));
        FT_Done_Glyph(glyph);
    }

    // Quads are measured from the bottom of the line, below the deepest descender.
    font.descent = -lowest;
    // Example: a glyph whose top is 7 with 10 rows ends at -3; if that is the lowest, descent is 3
    // and every quad moves up by 3. Because lowest starts at 0, descent is never negative.
    for (font_glyph_t& record : font.glyphs) {
        record.y0 += float(font.descent);
        record.y1 += float(font.descent);
    }

    atlas.Touch();
    // The start was read in microseconds from the timer clock, so dividing the difference by 1,000
    // logs milliseconds.
    log_writef(LEVEL_Info, log_font, "Generated font in %.2fms: %s",
               double(timer_now() - start) / 1000.0, font.name.text);
    return true;
}

} // namespace velk
