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
    const double x = std::numbers::pi * d;
    return std::sin(x) / x / (1.0 - d * d);
}

}  // namespace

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
    const double left = row[peak.bin - 1], centre = row[peak.bin], right = row[peak.bin + 1];
    double d = 2.0 * (right - left) / (left + 2.0 * centre + right);
    // Heights that no single sine gives (one neighbour as high as the peak,
    // the other near 0) would put the estimate past the bin's edge.
    if (d > 0.5) d = 0.5;
    if (d < -0.5) d = -0.5;
    peak.place = peak.bin + d;
    peak.dbfs = level_dbfs(centre / hann_response(d));

    // One sine leaves its neighbours in the ratio above: (left + right) /
    // centre = (4 + 2 d^2) / (4 - d^2).
    const double misfit = (left + right) / centre * (4.0 - d * d) / (4.0 + 2.0 * d * d) - 1.0;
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

void format_units(int row, int bin, char (&lines)[UNITS_LINES][UNITS_LINE_SIZE]) {
    const float height = history[row][bin];
    if (row_period[row] > 0.0)
        std::snprintf(lines[0], UNITS_LINE_SIZE, "%.3f s        time", row * row_period[row]);
    else
        std::snprintf(lines[0], UNITS_LINE_SIZE, "-        time");  // no playback stored it

    const double level = level_dbfs(height);
    if (std::isinf(level))
        std::snprintf(lines[1], UNITS_LINE_SIZE, "-inf dBFS        level");
    else
        std::snprintf(lines[1], UNITS_LINE_SIZE, "%.2f dBFS        level", level);

    std::snprintf(lines[2], UNITS_LINE_SIZE, "%.1f Hz        frequency", bin_frequency(bin));

    const row_peak peak = find_row_peak(history[row], bin);
    if (!peak.found)
        std::snprintf(lines[3], UNITS_LINE_SIZE, "none        peak");
    else if (take_clipped)
        std::snprintf(lines[3], UNITS_LINE_SIZE, "take clipped, no reading        peak");
    else if (peak.doubt == PEAK_TOO_LOW)
        std::snprintf(lines[3], UNITS_LINE_SIZE, "below %.0f Hz, no reading        peak",
                      bin_frequency(LOWEST_PEAK_BIN));
    else if (peak.doubt == PEAK_TOO_CLOSE)
        std::snprintf(lines[3], UNITS_LINE_SIZE, "tones too close, no reading        peak");
    else
        std::snprintf(lines[3], UNITS_LINE_SIZE, "%.1f Hz  %.2f dBFS        peak",
                      bin_frequency(peak.place), peak.dbfs);

    if (decibel_heights_enabled)
        std::snprintf(lines[4], UNITS_LINE_SIZE, "%.0f to 0 dBFS        heights", DB_FLOOR);
    else
        std::snprintf(lines[4], UNITS_LINE_SIZE, "magnitude x 500        heights");
}
