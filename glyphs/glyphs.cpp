// Glyphs through fontconfig (which font) and FreeType (its outlines drawn
// at the size asked for, monochrome, as GL's bitmaps want them).
#include "glyphs/glyphs.h"

#include <fontconfig/fontconfig.h>
#include <freetype/freetype.h>
#include <ft2build.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks fontconfig for a font file, has FreeType render each character from FIRST to LAST as a
// 1-bit bitmap, and keeps the results in one static table that glyph_of reads. Control runs from
// glyphs_load through render_font, which calls matched_file once and store_glyph per character.
// Until a load has succeeded, glyph_of returns null.
constexpr int FIRST = 32;  // blank
constexpr int LAST = 126;  // tilde

struct loaded_font {
    // Zero means nothing usable is loaded; glyphs_load and glyph_of both test it before trusting
    // the arrays.
    int pixel_size = 0;
    std::array<glyph_bitmap, LAST - FIRST + 1> glyphs{};
    std::array<std::vector<unsigned char>, LAST - FIRST + 1> bits;
};

loaded_font font;

// The file (and face in it) fontconfig matches for Helvetica; empty when it
// finds none.
std::string matched_file(int* face_index) {
    if (FcInit() == FcFalse) return "";
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Helvetica:style=Regular"));
    if (pattern == nullptr) return "";
    // Both substitutions have to come before FcFontMatch, which expects a pattern completed by the
    // configuration's rules and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    if (match != nullptr) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr)
            file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, face_index) != FcResultMatch) *face_index = 0;
        FcPatternDestroy(match);
    }
    // The path string belonged to the match pattern, so it was copied into `file` before that
    // pattern was destroyed.
    return file;
}

// A monochrome FreeType bitmap (rows top down, `pitch` bytes apart) as GL
// takes it: rows bottom up, packed.
void store_glyph(const FT_GlyphSlot slot, glyph_bitmap& glyph, std::vector<unsigned char>& bits) {
    const FT_Bitmap& bitmap = slot->bitmap;
    const int width = static_cast<int>(bitmap.width), rows = static_cast<int>(bitmap.rows);
    const int row_bytes = (width + 7) / 8;
    // The extra byte keeps the vector non-empty for a glyph without pixels, such as the blank, so
    // `bits.data()` still points at storage.
    bits.assign(static_cast<std::size_t>(row_bytes) * rows + 1, 0);
    for (int r = 0; r < rows; ++r) {
        const int pitch = bitmap.pitch;
        const unsigned char* from =
            bitmap.buffer + (pitch >= 0 ? r * pitch : (rows - 1 - r) * -pitch);
        std::memcpy(&bits[static_cast<std::size_t>(rows - 1 - r) * row_bytes], from, row_bytes);
    }
    glyph.width = width;
    glyph.height = rows;
    glyph.x_origin = -slot->bitmap_left;
    // With 12 rows and the top 9 pixels above the baseline, this gives 3: three rows hang below
    // it.
    glyph.y_origin = rows - slot->bitmap_top;
    // FreeType's advance is in 64ths of a pixel; adding 32 rounds to the nearest, so 618 becomes
    // 650 >> 6 = 10.
    glyph.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    glyph.bits = bits.data();
}

bool render_font(int pixel_size) {
    int face_index = 0;
    const std::string file = matched_file(&face_index);
    if (file.empty()) return false;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool rendered = FT_New_Face(library, file.c_str(), face_index, &face) == 0 &&
                    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) == 0;
    for (int c = FIRST; rendered && c <= LAST; ++c) {
        rendered = FT_Load_Char(face, static_cast<FT_ULong>(c),
                                FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0 &&
                   face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        if (rendered) store_glyph(face->glyph, font.glyphs[c - FIRST], font.bits[c - FIRST]);
    }
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    // A failure midway may have overwritten some glyphs of the previous size, so that size is
    // dropped too.
    font.pixel_size = rendered ? pixel_size : 0;
    return rendered;
}

}  // namespace

bool glyphs_load(int pixel_size) {
    if (pixel_size <= 0) return false;
    if (font.pixel_size == pixel_size) return true;
    return render_font(pixel_size);
}

const glyph_bitmap* glyph_of(char c) {
    // Going through unsigned char turns a negative char into 128 to 255, which the range test then
    // rejects.
    const int code = static_cast<unsigned char>(c);
    if (font.pixel_size == 0 || code < FIRST || code > LAST) return nullptr;
    return &font.glyphs[code - FIRST];
}
