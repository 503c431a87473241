// What the display needs of the window toolkit: swapping a frame in, the
// window's size and scale, and text glyphs. The only place display/ calls
// GLUT.
#pragma once

// The desktop's scale for the window: 1, or 2 and more where the desktop is
// scaled for a high-resolution screen. The window's size, the text (its
// font's size, its places, line steps and shadow) and the widths of the
// views' lines are this many times what they are at 1, so that the picture
// keeps its proportions. Set once by the window's creation (app/window.cpp)
// before anything is drawn; read by the text, both views and the glyphs.
extern int display_scale;

// The font's line height in pixels at a display_scale of 1.
constexpr int LINE_STEP = 18;

// Non-zero: swap_frame() keeps frames at most 60 per second where the
// buffer swap does not wait for the display itself. Benchmarks clear it to
// measure drawing alone.
extern int frame_pacing_enabled;

// Swaps buffers, then waits out the rest of the frame period if needed.
// Frames are presented through present_frame (display/frame.h), which
// finishes them first.
void swap_frame();
// Current client size of the window in pixels.
int window_width();
int window_height();
// Draws one glyph of the 18-point Helvetica bitmap font at the raster
// position; at a display_scale above 1, of the desktop's Helvetica at that
// many times LINE_STEP pixels (glyphs/), where the desktop has one.
void draw_glyph(char c);
// Width in pixels of one line of `text` in those glyphs.
int text_width(const char* text);
