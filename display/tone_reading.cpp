// The strongest tone within a range of a spectrum, read from three bins, and
// whether that reading holds.
#include "display/tone_reading.h"

#include <cmath>
#include <initializer_list>

bool is_local_peak(const float* spectrum, int bins, int k) {
    if (k <= 0 || k >= bins - 1 || !(spectrum[k] > 0.0f)) return false;
    return spectrum[k] >= spectrum[k - 1] && spectrum[k] >= spectrum[k + 1];
}

row_peak find_range_peak(const float* spectrum, int bins, int first, int last) {
    row_peak peak{false, 0, 0.0, 0.0, PEAK_HOLDS};
    const double floor = std::pow(10.0, DB_FLOOR / 20.0);
    for (int k = first; k <= last; ++k)
        if (is_local_peak(spectrum, bins, k) && spectrum[k] >= floor &&
            (!peak.found || spectrum[k] > spectrum[peak.bin])) {
            peak.found = true;
            peak.bin = k;
        }
    if (!peak.found) return peak;
    const double centre = spectrum[peak.bin];
    const three_bin_reading reading =
        read_three_bins(spectrum[peak.bin - 1], centre, spectrum[peak.bin + 1]);
    peak.place = peak.bin + reading.offset;
    peak.dbfs = 20.0 * std::log10(reading.amplitude);
    const double close = centre * std::pow(10.0, CLOSE_PEAK_DB / 20.0);
    bool second = false;
    for (const int k : {peak.bin - 2, peak.bin + 2})
        if (k > 0 && k < bins - 1 && is_local_peak(spectrum, bins, k) && spectrum[k] >= close)
            second = true;
    if (peak.place < LOWEST_PEAK_BIN - 0.01)
        peak.doubt = PEAK_TOO_LOW;
    else if (second)
        peak.doubt = PEAK_TOO_CLOSE;
    else if (std::abs(reading.misfit) > SHAPE_MISFIT)
        peak.doubt = PEAK_NO_CLEAR_TONE;
    return peak;
}
