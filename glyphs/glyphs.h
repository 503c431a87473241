// Text glyphs of a scalable font at any size, for a window drawn at a
// desktop's scale: the glyphs of the desktop's font for Helvetica, as 1-bit
// bitmaps in the form GL's bitmap drawing (glBitmap) takes.
#pragma once

// One character's glyph. Its rows run bottom up, each a whole number of
// bytes with the leftmost pixel in the top bit (GL's unpack alignment 1).
struct glyph_bitmap {
    int width;     // pixels
    int height;    // rows
    int x_origin;  // pixels from the bitmap's left edge to the pen (glBitmap's xorig)
    int y_origin;  // rows from the bitmap's bottom row up to the baseline (glBitmap's yorig)
    int advance;   // pixels the pen moves on after it
    const unsigned char* bits;
};

// Loads the font the desktop's font configuration (fontconfig) gives for
// Helvetica, regular: a metric clone such as Nimbus Sans where one is
// installed, else its nearest sans-serif, and renders the printable ASCII
// characters at `pixel_size` pixels to the em. True when it could; loading
// the size loaded already does nothing, another size replaces it.
bool glyphs_load(int pixel_size);

// The glyph of `c` at the size loaded; null for a character outside
// printable ASCII, or when no size is loaded.
const glyph_bitmap* glyph_of(char c);
