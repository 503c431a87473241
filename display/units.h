// The grid in physical units: a bin's frequency, a height's level in dBFS,
// the interpolated peak of a row near a bin, and the heights drawn when the
// views show decibels.
#pragma once

#include "analysis/analysis.h"
#include "display/history.h"
#include "display/view_settings.h"

// Heights in decibels: DB_FLOOR dBFS is drawn at 0 and 0 dBFS (a full-scale
// sine) at DB_TOP, 4 units per dB, and louder still higher; anything quieter
// than DB_FLOOR, silence included, lies at 0. DB_TOP stays below the
// camera's height (400), so that a full-scale ridge stays inside the window,
// where its stored height (500) leaves it.
constexpr double DB_FLOOR = -80.0;
constexpr double DB_TOP = 320.0;

// Frequency of bin position `bin` (fractions between bins allowed), in Hz.
constexpr double bin_frequency(double bin) { return bin * BIN_WIDTH; }

// Level of a stored height in dBFS: 20 log10 of its magnitude (the height
// over HEIGHT_SCALE), so that a full-scale sine centred on its bin reads 0;
// minus infinity for a height of 0 or less.
double level_dbfs(double height);

// The height drawn for a stored height on the decibel scale (DB_FLOOR above).
float decibel_height(float height);
// The height the views draw for a stored height: the stored height itself,
// or decibel_height() while decibel_heights_enabled is set. Inline: the
// views call it for every vertex.
inline float shown_height(float height) {
    return decibel_heights_enabled ? decibel_height(height) : height;
}

// The peak of the tone under the cross-hair: the local maximum of a row
// nearest a bin, interpolated between bins, and whether that estimate holds.
struct row_peak {
    bool found;    // false: no local maximum within PEAK_REACH bins
    int bin;       // the bin of the local maximum
    double place;  // its interpolated position in bins, within half a bin of `bin`
    double dbfs;   // the interpolated level of the tone, scalloping corrected
    int doubt;     // PEAK_HOLDS, or why place and dbfs are not the tone's
};
constexpr int PEAK_REACH = 2;
constexpr int PEAK_HOLDS = 0;
// Below LOWEST_PEAK_BIN: the window's main lobe, two bins either side of the
// tone, reaches past 0 Hz, where the tone's mirror image adds to it.
constexpr int PEAK_TOO_LOW = 1;
// Another tone too close to tell apart: a second local maximum two bins away
// (one bin away is the same peak, a sine halfway between bins), no weaker
// than CLOSE_PEAK_DB below this one, or three bins whose shape no single
// sine gives (two tones merged into one maximum) by more than SHAPE_MISFIT.
constexpr int PEAK_TOO_CLOSE = 2;
constexpr double LOWEST_PEAK_BIN = 2.0;
constexpr double CLOSE_PEAK_DB = -40.0;
constexpr double SHAPE_MISFIT = 0.03;

// One sine read from the three magnitudes (or heights) around a local
// maximum, as the Hann-windowed spectrum of a sine gives them (see
// units.cpp): its place past the centre bin, in bins (within half a bin),
// its amplitude in the magnitudes' own units, scalloping corrected, and how
// far the three's shape is from the one a single sine gives (0: exactly).
struct three_bin_reading {
    double offset;
    double amplitude;
    double misfit;
};
three_bin_reading read_three_bins(double left, double centre, double right);
// The window's response W(x) = sinc(x) / (1 - x^2) to a sine x bins from a
// bin's centre, relative to its response at the centre (see units.cpp).
double hann_response(double x);

// The local maximum of `row` (ROW_BINS heights) in bins
// [bin - PEAK_REACH, bin + PEAK_REACH] nearest `bin`: of two as near, the
// stronger, and the lower on a tie. Maxima below DB_FLOOR dBFS, or more than
// CLOSE_PEAK_DB below the strongest one within reach, do not count. A local
// maximum is a bin of a height above 0 that no neighbour exceeds; bin 0, which lacks the lower
// neighbour, is one when bin 1 does not exceed it (and then always too low), and bin ROW_BINS - 1
// never is. Its position and level come from the three heights around it, read as the Hann-windowed
// spectrum of one sine (see units.cpp), with `doubt` saying where that reading does not hold.
row_peak find_row_peak(const float* row, int bin);
