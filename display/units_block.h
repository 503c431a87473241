// The lines of the readout's units block, and frequencies written for the
// user.
#pragma once

#include <cstddef>

// The units block for the cell (row, column) of the grid shown, top line
// first: its time from the start of the playback that captured it, its
// level, its frequency (on the linear and musical axes the column's range),
// the peak of the tone there, the scale the views' heights show, and on the
// linear and musical axes the analysis size and its bins' width. Returns how
// many lines it wrote: UNITS_LINES, or one less on the low-bins axis.
constexpr int UNITS_LINES = 6;
constexpr int UNITS_LINE_SIZE = 64;
int format_units(int row, int column, char (&lines)[UNITS_LINES][UNITS_LINE_SIZE]);

// `hz` in hertz below 1 kHz and in kilohertz from there ("430.7 Hz",
// "8.19 kHz"), with as many decimals as `step` (the smallest difference it
// must show, in Hz) needs to show as a few in the last one, at least
// `fewest`, at most three.
void format_frequency(double hz, double step, int fewest, char* text, std::size_t size);
