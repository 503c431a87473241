// The tone within a range of a whole spectrum at any analysis size: the peak
// line of the linear and musical axes, and what the peak key there counts
// as a tone.
#pragma once

#include "display/units.h"

// No clear tone to read: noise, a broad peak, a glide faster than the
// analysis follows (see tone_reading.cpp for the measure and its limit).
constexpr int PEAK_NO_CLEAR_TONE = 3;

// The tone within bins [first, last] of `spectrum`, `bins` magnitudes of one
// block (a full-scale sine at a bin's centre reading 1.0): the strongest
// local maximum there (a bin above 0 that neither neighbour exceeds, bin 0
// and bin bins - 1 never), at DB_FLOOR dBFS or more; its place in bins and
// its level read from it and its neighbours (read_three_bins), and `doubt`:
// PEAK_TOO_LOW below LOWEST_PEAK_BIN, PEAK_TOO_CLOSE for another tone too
// close to tell apart, PEAK_NO_CLEAR_TONE where no one sine stands there.
// Not found where the range holds no such maximum.
row_peak find_range_peak(const float* spectrum, int bins, int first, int last);

// True when bin k of `spectrum` is a local maximum as above: what the peak
// key takes for a tone, never at 0 Hz nor leaning on the end of a range.
bool is_local_peak(const float* spectrum, int bins, int k);
