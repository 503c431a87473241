// What the display needs of the window toolkit: presenting a frame, the
// window's size and text glyphs. The only place display/ calls GLUT.
#pragma once

// The window toolkit's codes for the arrow keys, as the special-key callback
// receives them (window_services.cpp checks them against the toolkit's own).
constexpr int KEY_LEFT = 100;
constexpr int KEY_UP = 101;
constexpr int KEY_RIGHT = 102;
constexpr int KEY_DOWN = 103;

// Non-zero: present_frame() keeps frames at most 60 per second where the
// buffer swap does not wait for the display itself. Benchmarks clear it to
// measure drawing alone.
extern int frame_pacing_enabled;

// Swaps buffers, then waits out the rest of the frame period if needed.
void present_frame();
// Current client size of the window in pixels.
int window_width();
int window_height();
// Draws one glyph of the 18-point Helvetica bitmap font at the raster
// position; at a display_scale above 1, of the desktop's Helvetica at that
// many times 18 pixels (glyphs/), where the desktop has one.
void draw_glyph(char c);
