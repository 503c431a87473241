// The strongest tone within a range of a spectrum, read from three bins, and
// whether that reading holds: the peak stands clear of its surroundings, no
// other maximum or hidden tone lies within its lobe, and its shape is one
// sine's.
#include "display/tone_reading.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

double ratio_of(double db) { return std::pow(10.0, db / 20.0); }

// How many times bin k stands above the floor of its surroundings: the lower
// quartile of the bins STANDOUT_NEAREST to STANDOUT_FARTHEST away (bin 0 and
// the last bin left out); infinite where they are silent or there are none.
double standout(const float* spectrum, int bins, int k) {
    float around[2 * (STANDOUT_FARTHEST - STANDOUT_NEAREST + 1)];
    int count = 0;
    for (int j = STANDOUT_NEAREST; j <= STANDOUT_FARTHEST; ++j) {
        if (k - j > 0) around[count++] = spectrum[k - j];
        if (k + j < bins - 1) around[count++] = spectrum[k + j];
    }
    if (count == 0) return std::numeric_limits<double>::infinity();
    float* quartile = around + count / 4;
    std::nth_element(around, quartile, around + count);
    if (!(*quartile > 0.0f)) return std::numeric_limits<double>::infinity();
    return spectrum[k] / *quartile;
}

// The nearest local maximum 3 to NEIGHBOUR_REACH bins from bin k on `side`
// (-1 below, +1 above) of magnitude `weakest` or more; -1 where there is none.
int neighbour_peak(const float* spectrum, int bins, int k, int side, double weakest) {
    for (int j = 3; j <= NEIGHBOUR_REACH; ++j) {
        const int n = k + side * j;
        if (is_local_peak(spectrum, bins, n) && spectrum[n] >= weakest) return n;
    }
    return -1;
}

// What bin k + 2 side holds beyond the lobes of the sine `reading` read at
// bin k and of the nearest maximum on that side, in parts of bin k's
// magnitude (0 beyond the spectrum's ends).
double unexplained(const float* spectrum, int bins, int k, const three_bin_reading& reading,
                   int side, double weakest) {
    const int two = k + 2 * side;
    if (two < 0 || two >= bins) return 0.0;
    double lobes = reading.amplitude * std::abs(hann_response(2 * side - reading.offset));
    const int n = neighbour_peak(spectrum, bins, k, side, weakest);
    if (n >= 0) {
        const three_bin_reading next =
            read_three_bins(spectrum[n - 1], spectrum[n], spectrum[n + 1]);
        lobes += next.amplitude * std::abs(hann_response(n + next.offset - two));
    }
    return (spectrum[two] - lobes) / spectrum[k];
}

// Why the reading of the sine at bin k does not hold, or PEAK_HOLDS.
int doubt_of(const float* spectrum, int bins, int k, const three_bin_reading& reading) {
    // A hundredth of a bin for rounding: a tone on bin 2 is read.
    if (k + reading.offset < LOWEST_PEAK_BIN - 0.01) return PEAK_TOO_LOW;
    if (standout(spectrum, bins, k) < ratio_of(PEAK_STANDOUT_DB)) return PEAK_NO_CLEAR_TONE;
    const double weakest = spectrum[k] * ratio_of(CLOSE_PEAK_DB);
    for (const int n : {k - 2, k + 2})
        if (is_local_peak(spectrum, bins, n) && spectrum[n] >= weakest) return PEAK_TOO_CLOSE;
    const double below = unexplained(spectrum, bins, k, reading, -1, weakest);
    const double above = unexplained(spectrum, bins, k, reading, 1, weakest);
    const double more = std::max(below, above), less = std::min(below, above);
    const bool hidden = more > ratio_of(HIDDEN_TONE_DB);
    if (std::abs(reading.misfit) > SHAPE_MISFIT) {
        const bool neighbour = neighbour_peak(spectrum, bins, k, -1, weakest) >= 0 ||
                               neighbour_peak(spectrum, bins, k, 1, weakest) >= 0;
        const bool shoulder = hidden && less < more * ratio_of(-SHOULDER_DB);
        return neighbour || shoulder ? PEAK_TOO_CLOSE : PEAK_NO_CLEAR_TONE;
    }
    return hidden ? PEAK_TOO_CLOSE : PEAK_HOLDS;
}

}  // namespace

bool is_local_peak(const float* spectrum, int bins, int k) {
    if (k <= 0 || k >= bins - 1 || !(spectrum[k] > 0.0f)) return false;
    return spectrum[k] >= spectrum[k - 1] && spectrum[k] >= spectrum[k + 1];
}

row_peak find_range_peak(const float* spectrum, int bins, int first, int last) {
    row_peak peak{false, 0, 0.0, 0.0, PEAK_HOLDS};
    const double floor = ratio_of(DB_FLOOR);
    for (int k = first; k <= last; ++k)
        if (is_local_peak(spectrum, bins, k) && spectrum[k] >= floor &&
            (!peak.found || spectrum[k] > spectrum[peak.bin])) {
            peak.found = true;
            peak.bin = k;
        }
    if (!peak.found) return peak;
    const int k = peak.bin;
    const three_bin_reading reading =
        read_three_bins(spectrum[k - 1], spectrum[k], spectrum[k + 1]);
    peak.place = k + reading.offset;
    peak.dbfs = 20.0 * std::log10(reading.amplitude);
    peak.doubt = doubt_of(spectrum, bins, k, reading);
    return peak;
}
