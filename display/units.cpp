// Hertz, seconds and dBFS for the grid, the interpolated peak of a row, and
// the decibel scale of the views.
#include "display/units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "display/history.h"
#include "display/view_settings.h"

double level_dbfs(double height) {
    if (!(height > 0.0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(height / HEIGHT_SCALE);
}

float decibel_height(float height) {
    const double shown = DB_TOP * (1.0 - level_dbfs(height) / DB_FLOOR);
    return shown > 0.0 ? static_cast<float>(shown) : 0.0f;
}

namespace {

bool is_local_maximum(const float* row, int b) {
    if (b < 0 || b >= ROW_BINS - 1 || !(row[b] > 0.0f) || row[b] < row[b + 1]) return false;
    return b == 0 || row[b] >= row[b - 1];
}

}  // namespace

// The stored spectrum is the magnitude of a SPECTRUM_SIZE-point transform of a block
// under a periodic Hann window. Near its peak a sine of amplitude A at
// position k + d (|d| <= 1/2) then reads, in bins k - 1, k, k + 1,
//     A W(d + 1),  A W(d),  A W(d - 1),  with W(x) = sinc(x) / (1 - x^2)
// (sinc(x) = sin(pi x) / (pi x); W(0) = 1). The three share the factor
// sin(pi d) / (pi d (1 - d^2)(4 - d^2)), which leaves them in the ratio
//     (1 - d)(2 - d) : (4 - d^2) : (1 + d)(2 + d),
// so that d = 2 (right - left) / (left + 2 centre + right) exactly, and the
// amplitude is the centre bin's magnitude over W(d): up to 1.42 dB more than
// that bin reads for a sine halfway between bins (the scalloping loss). The
// transform's own kernel and the mirror image of the sine below 0 Hz move
// this by less than 0.01 bin and 0.1 dB for sines from 100 Hz up.
double hann_response(double d) {
    if (d == 0.0) return 1.0;
    // At d = +-1 the quotient is 0 / 0; its limit is 1/2.
    if (std::abs(d) == 1.0) return 0.5;
    const double x = std::numbers::pi * d;
    return std::sin(x) / x / (1.0 - d * d);
}

three_bin_reading read_three_bins(double left, double centre, double right) {
    double d = 2.0 * (right - left) / (left + 2.0 * centre + right);
    // Heights that no single sine gives (one neighbour as high as the peak,
    // the other near 0) would put the estimate past the bin's edge.
    d = std::clamp(d, -0.5, 0.5);
    // One sine leaves its neighbours in the ratio above: (left + right) /
    // centre = (4 + 2 d^2) / (4 - d^2).
    const double misfit = (left + right) / centre * (4.0 - d * d) / (4.0 + 2.0 * d * d) - 1.0;
    return {d, centre / hann_response(d), misfit};
}

row_peak find_row_peak(const float* row, int bin) {
    row_peak peak{false, 0, 0.0, 0.0, PEAK_HOLDS};
    // Maxima far below the strongest within reach (the rounding of a
    // transform's empty bins, noise beside a tone) are no tone of their own.
    float strongest = 0.0f;
    for (int b = bin - PEAK_REACH; b <= bin + PEAK_REACH; ++b)
        if (is_local_maximum(row, b) && row[b] > strongest) strongest = row[b];
    const double weakest = std::max(HEIGHT_SCALE * std::pow(10.0, DB_FLOOR / 20.0),
                                    strongest * std::pow(10.0, CLOSE_PEAK_DB / 20.0));
    for (int b = bin - PEAK_REACH; b <= bin + PEAK_REACH; ++b) {
        if (!is_local_maximum(row, b) || row[b] < weakest) continue;
        const int distance = b > bin ? b - bin : bin - b;
        const int best = peak.bin > bin ? peak.bin - bin : bin - peak.bin;
        if (!peak.found || distance < best || (distance == best && row[b] > row[peak.bin])) {
            peak.found = true;
            peak.bin = b;
        }
    }
    if (!peak.found) return peak;
    if (peak.bin == 0) {
        peak.dbfs = level_dbfs(row[0]);
        peak.doubt = PEAK_TOO_LOW;
        return peak;
    }
    const double centre = row[peak.bin];
    const three_bin_reading reading = read_three_bins(row[peak.bin - 1], centre, row[peak.bin + 1]);
    peak.place = peak.bin + reading.offset;
    peak.dbfs = level_dbfs(reading.amplitude);
    const double misfit = reading.misfit;
    const double close_height = centre * std::pow(10.0, CLOSE_PEAK_DB / 20.0);
    bool second = false;
    for (const int b : {peak.bin - 2, peak.bin + 2})
        if (is_local_maximum(row, b) && row[b] >= close_height) second = true;
    // A hundredth of a bin for rounding: a tone on bin 2 is read.
    if (peak.place < LOWEST_PEAK_BIN - 0.01)
        peak.doubt = PEAK_TOO_LOW;
    else if (second || std::abs(misfit) > SHAPE_MISFIT)
        peak.doubt = PEAK_TOO_CLOSE;
    return peak;
}
