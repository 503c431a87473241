// The cross-hair's readout: its time index, the stored height under it and
// its frequency bin, lower left, and the units block beside them.
#pragma once

// The three readout lines, then the units block when units_enabled is set.
// Every place below, and the line steps, are display_scale times as far from
// the corner.
void draw_readout();

// The units block: the cross-hair's cell in seconds, dBFS and Hz, the row's
// interpolated peak near it and the scale of the views' heights
// (format_units in display/units.h), to the right of the readout, one line
// per LINE_STEP up from the baseline of the readout's lowest line.
constexpr int UNITS_X = 300;
constexpr int UNITS_BOTTOM = 55;
void draw_units_block();
