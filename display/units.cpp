// Hertz, seconds and dBFS for the grid, the interpolated peak of a row, and
// the decibel scale of the views.
#include "display/units.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include "display/history.h"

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
    return b > 0 && b < ROW_BINS - 1 && row[b] > 0.0f && row[b] >= row[b - 1] &&
           row[b] >= row[b + 1];
}

// The stored spectrum is the magnitude of a 1024-point transform of a block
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
    row_peak peak{false, 0, 0.0, 0.0};
    for (int b = bin - PEAK_REACH; b <= bin + PEAK_REACH; ++b)
        if (is_local_maximum(row, b) && (!peak.found || row[b] > row[peak.bin])) {
            peak.found = true;
            peak.bin = b;
        }
    if (!peak.found) return peak;
    const double left = row[peak.bin - 1], centre = row[peak.bin], right = row[peak.bin + 1];
    double d = 2.0 * (right - left) / (left + 2.0 * centre + right);
    // Heights that no single sine gives (one neighbour as high as the peak,
    // the other near 0) would put the estimate past the bin's edge.
    if (d > 0.5) d = 0.5;
    if (d < -0.5) d = -0.5;
    peak.place = peak.bin + d;
    peak.dbfs = level_dbfs(centre / hann_response(d));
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
    if (peak.found)
        std::snprintf(lines[3], UNITS_LINE_SIZE, "%.1f Hz  %.2f dBFS        peak",
                      bin_frequency(peak.place), peak.dbfs);
    else
        std::snprintf(lines[3], UNITS_LINE_SIZE, "none        peak");

    if (decibel_heights_enabled)
        std::snprintf(lines[4], UNITS_LINE_SIZE, "%.0f to 0 dBFS        heights", DB_FLOOR);
    else
        std::snprintf(lines[4], UNITS_LINE_SIZE, "magnitude x 500        heights");
}
