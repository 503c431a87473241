// The tone within a range of a whole spectrum at any analysis size: the peak
// line of the linear and musical axes, and what the peak key there counts
// as a tone.
#pragma once

#include "display/units.h"

// No clear tone to read: noise, a broad peak, a glide or a decay faster than
// the analysis follows. (PEAK_TOO_LOW and PEAK_TOO_CLOSE, display/units.h,
// keep their meaning: below LOWEST_PEAK_BIN, and another tone too close to
// tell apart.)
constexpr int PEAK_NO_CLEAR_TONE = 3;

// The limits of the reading, measured on the analysis at every size (see
// docs/readout.md for the measurements):
// - a tone stands at least PEAK_STANDOUT_DB above the floor of its
//   surroundings: the lower quartile of the bins STANDOUT_NEAREST to
//   STANDOUT_FARTHEST bins either side, beyond its window's main lobe.
//   Noise and the plateau of a fast glide stand less; a tone in noise that
//   stands less reads more than 0.2 dB off one time in six or more.
constexpr double PEAK_STANDOUT_DB = 40.0;
constexpr int STANDOUT_NEAREST = 3;
constexpr int STANDOUT_FARTHEST = 16;
// - another local maximum two bins away, no more than CLOSE_PEAK_DB below
//   this one, is a tone too close to read; so is one 3 to NEIGHBOUR_REACH
//   bins away where the three bins misfit one sine by more than
//   SHAPE_MISFIT (with none, nor a shoulder, the peak is broad: no clear
//   tone).
constexpr int NEIGHBOUR_REACH = 5;
// - the bins two away hold more than HIDDEN_TONE_DB of the peak beyond what
//   its sine's lobe (and that of the next maximum on that side) gives there:
//   a tone merged into this one's lobe, too close to read; with a misfit,
//   on one side only by SHOULDER_DB or more (on both, the peak is broad).
constexpr double HIDDEN_TONE_DB = -20.0;
constexpr double SHOULDER_DB = 12.0;

// The tone within bins [first, last] of `spectrum`, `bins` magnitudes of one
// block (a full-scale sine at a bin's centre reading 1.0): the strongest
// local maximum there (a bin above 0 that neither neighbour exceeds, bin 0
// and bin bins - 1 never), at DB_FLOOR dBFS or more; its place in bins and
// its level read from it and its neighbours (read_three_bins), and `doubt`:
// PEAK_TOO_LOW below LOWEST_PEAK_BIN; PEAK_NO_CLEAR_TONE where it does not
// stand clear of its surroundings, or its shape is no one sine's and no
// other tone is near; PEAK_TOO_CLOSE for another tone too close to tell
// apart. The rules look at the spectrum beyond the range too. Not found
// where the range holds no such maximum.
row_peak find_range_peak(const float* spectrum, int bins, int first, int last);

// True when bin k of `spectrum` is a local maximum as above: what the peak
// key takes for a tone, never at 0 Hz nor leaning on the end of a range.
bool is_local_peak(const float* spectrum, int bins, int k);
