// The program's icon (data/waterfall.svg) as pixels, for the window's icon
// property: rendered at each size when the program is built.
#pragma once

constexpr int WINDOW_ICON_SIZES[] = {16, 32, 48, 64};
constexpr int WINDOW_ICON_SIZE_COUNT = sizeof WINDOW_ICON_SIZES / sizeof WINDOW_ICON_SIZES[0];
constexpr int WINDOW_ICON_PIXELS = 16 * 16 + 32 * 32 + 48 * 48 + 64 * 64;

// Every size's pixels one after the other, rows from the top, 4 bytes each:
// red, green, blue, alpha (not premultiplied).
extern const unsigned char WINDOW_ICON_RGBA[4 * WINDOW_ICON_PIXELS];
