// FreeType's own rendering of a glyph, for comparing atlases against.
#include "font/font_fixtures.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace velk::test_support {

bool render_reference_glyph(const std::string& font_file, int size, unsigned code,
                            reference_glyph_t& out) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Face(library, font_file.c_str(), 0, &face) == 0 &&
              FT_Set_Char_Size(face, size * 64, size * 64, 96, 96) == 0 &&
              FT_Load_Char(face, code, FT_LOAD_RENDER) == 0 &&
              face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    if (ok) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        out.width = int(bitmap.width);
        out.rows = int(bitmap.rows);
        out.left = face->glyph->bitmap_left;
        out.top = face->glyph->bitmap_top;
        out.coverage.clear();
        for (int y = 0; y < out.rows; ++y) {
            // The pitch can exceed the width through padding, so only width bytes of each row are
            // copied.
            const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
            out.coverage.insert(out.coverage.end(), row, row + out.width);
        }
    }
    // face is still null when FT_New_Face failed.
    if (face != nullptr)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

} // namespace velk::test_support
