// Text in window pixels over the 3D picture, and the cross-hair readout.
#pragma once

// Writes `text` with its lower left at (x, y) window pixels (origin lower
// left) with a one-pixel black shadow; a line break starts the next line 18
// pixels lower. At a display_scale above 1 (display/history.h) the font is
// that many times 18 pixels, and the shadow's offset and the line step that
// many pixels. Leaves the model-view matrix selected, the colour white and
// depth testing on.
void draw_text(int x, int y, const char* text);
// The time index, stored height and bin under the cross-hair, lower left;
// then the units block when units_enabled is set. Every place below, and the
// line steps, are display_scale times as far from the corner.
void draw_readout();

// The font's line height in pixels.
constexpr int LINE_STEP = 18;
// The units block: the cross-hair's cell in seconds, dBFS and Hz, the row's
// interpolated peak near it and the scale of the views' heights
// (format_units in display/units.h), to the right of the readout, one line
// per LINE_STEP up from the baseline of the readout's lowest line.
constexpr int UNITS_X = 300;
constexpr int UNITS_BOTTOM = 55;
void draw_units_block();
