// The font manager: TrueType fonts from the resource folder rendered with FreeType into
// one glyph atlas per file name and size, cached and shared by reference count. It
// belongs to the font server and is touched only on the server's thread.
#pragma once

#include <cstdint>
#include <map>

#include "velk/core/file.h"
#include "velk/core/log.h"
#include "velk/core/string.h"
#include "velk/core/stringid.h"
#include "velk/graphics/font.h"

// FreeType's handles, so that users of the manager need not include FreeType.
typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;
struct FT_Bitmap_;

namespace velk {

extern log_module_t log_font; // "FONT": the font service

class Texture;

class FontManager {
  public:
    // Largest atlas side: a font whose 16 × 16 cells would need more is refused.
    static constexpr int32_t AtlasSideMax = 4096;

    struct FontKey {
        stringid_t name;
        int32_t size = 0;
        bool operator<(const FontKey& other) const {
            return name != other.name ? name < other.name : size < other.size;
        }
    };

    // A font and what it is made from. The face reads the file's bytes, so they stay
    // loaded as long as the face is open.
    struct FontEntry {
        font_t font;
        int32_t references = 0;
        FT_Face face = nullptr;
        filecontents_t file;
    };

    // Sets defaults only.
    FontManager() = default;
    // Releases whatever is still loaded.
    ~FontManager();
    FontManager(const FontManager&) = delete;
    FontManager& operator=(const FontManager&) = delete;

    // Opens the FreeType library. False (logged "Failed to intialise font library: %d")
    // when it cannot; the manager is then safe to release.
    bool Initialise();
    // Frees every font, loaded or not, and closes FreeType; safe to call twice.
    void Release();

    // The font made from the file `name` in the resource folder at `size` points: the
    // cached one with one more reference, or a newly generated one with a single
    // reference. Null (logged) when the name is not a plain file name, or the font
    // cannot be made. The caller gives each reference back with Unload.
    FontEntry* Load(const string_t& name, int size);
    // Gives back one reference to a font Load returned; the last one frees it. An
    // address that is not a loaded font is logged and left alone (it is never read).
    void Unload(font_t* font);
    // Reads the entry's file and renders the 256 byte values into its atlas, filling
    // the glyph table, height and descent. False (logged) on any failure; the entry
    // then holds what was made so far and is freed by the caller.
    bool Generate(FontEntry& entry);

    // Number of fonts loaded, and the references one holds (0 when it is not loaded).
    size_t GetCount() const { return m_entries.size(); }
    int32_t GetReferences(const font_t* font) const;

  private:
    void FreeEntry(FontEntry* entry);

    FT_Library m_library = nullptr;
    std::map<const font_t*, FontEntry*> m_entries; // every loaded font by its address
    std::map<FontKey, FontEntry*> m_cache;
};

// Copies `rows` × `width` coverage values of a FreeType bitmap (8-bit grey, or 1-bit
// mono read as 0 or 255) into the two-channel (luminance, alpha) 8-bit texture with the
// bitmap's top row at texel row `v` and its left column at texel column `u`; each texel
// becomes (255 when covered else 0, coverage). Rows are found through the bitmap's pitch,
// whose sign says whether they are stored top first or bottom first. Whatever would fall
// outside the texture or the bitmap is left out; other pixel modes copy nothing.
void font_copy_bitmap(Texture& atlas, uint32_t u, uint32_t v, const FT_Bitmap_& bitmap,
                      uint32_t width, uint32_t rows);

} // namespace velk
