// The units block's lines for a cell of the grid shown, on the axis in force.
#include "display/units_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "display/columns.h"
#include "display/history.h"
#include "display/tone_reading.h"
#include "display/units.h"
#include "display/view_settings.h"

// Turns one grid cell into the readout's text lines, the settings being read afresh at each call.
// Time, level and height scale are worked out alike on every axis, but frequency and peak take two
// paths: on the low bins a column is one bin of history, elsewhere it is a span of frequencies
// over bins of the analysed row. Both paths pass their peak to one formatter.
void format_frequency(double hz, double step, int fewest, char* text, std::size_t size) {
    const bool kilo = hz >= 1000.0;
    const double unit = kilo ? 1000.0 : 1.0;
    // Enough decimals that two values `step` apart differ by a few in the
    // last one.
    int decimals = step > 0.0 ? static_cast<int>(std::ceil(-std::log10(step / unit))) + 1 : fewest;
    // At 4310 Hz a step of 300 Hz is 0.3 kHz: ceil(0.52) + 1 = 2 decimals. At 500 Hz the same step
    // gives ceil(-2.48) + 1 = -1, which the clamp raises to `fewest`.
    decimals = std::clamp(decimals, fewest, 3);
    std::snprintf(text, size, "%.*f %s", decimals, hz / unit, kilo ? "kHz" : "Hz");
}

namespace {

// `bin_width` must belong to the row the peak was found in, since `place` counts that row's bins.
// The numbers are printed only once every reason against them is ruled out, and clipping outranks
// the peak's own doubts.
void format_peak(const row_peak& peak, double bin_width, char* line) {
    if (!peak.found)
        std::snprintf(line, UNITS_LINE_SIZE, "none        peak");
    else if (take_clipped)
        std::snprintf(line, UNITS_LINE_SIZE, "take clipped, no reading        peak");
    else if (peak.doubt == PEAK_TOO_LOW)
        std::snprintf(line, UNITS_LINE_SIZE, "below %.0f Hz, no reading        peak",
                      LOWEST_PEAK_BIN * bin_width);
    else if (peak.doubt == PEAK_TOO_CLOSE)
        std::snprintf(line, UNITS_LINE_SIZE, "tones too close, no reading        peak");
    else if (peak.doubt == PEAK_NO_CLEAR_TONE)
        std::snprintf(line, UNITS_LINE_SIZE, "no clear tone, no reading        peak");
    else
        std::snprintf(line, UNITS_LINE_SIZE, "%.1f Hz  %.2f dBFS        peak",
                      peak.place * bin_width, peak.dbfs);
}

}  // namespace

int format_units(int row, int column, char (&lines)[UNITS_LINES][UNITS_LINE_SIZE]) {
    const bool low_bins = frequency_axis == AXIS_BINS;
    const float height = shown_row(row)[column];
    if (row_period[row] > 0.0)
        std::snprintf(lines[0], UNITS_LINE_SIZE, "%.3f s        time", row * row_period[row]);
    else
        std::snprintf(lines[0], UNITS_LINE_SIZE, "-        time");  // no playback stored it

    const double level = level_dbfs(height);
    // A height of 0 gives minus infinity, which printf may spell "-inf" or "-infinity"; this
    // branch fixes the text.
    if (std::isinf(level))
        std::snprintf(lines[1], UNITS_LINE_SIZE, "-inf dBFS        level");
    else
        std::snprintf(lines[1], UNITS_LINE_SIZE, "%.2f dBFS        level", level);

    if (low_bins) {
        std::snprintf(lines[2], UNITS_LINE_SIZE, "%.1f Hz        frequency", bin_frequency(column));
        format_peak(find_row_peak(history[row], column), BIN_WIDTH, lines[3]);
    } else {
        const column_span span = column_span_of(column);
        char low[16], high[16];
        const double step = span.high_hz - span.low_hz;
        format_frequency(span.low_hz, step, 0, low, sizeof low);
        format_frequency(span.high_hz, step, 0, high, sizeof high);
        // One unit for both where they share it: "4.31-4.61 kHz".
        const bool same_unit = (span.low_hz >= 1000.0) == (span.high_hz >= 1000.0);
        // Cuts "4.31 kHz" to "4.31"; a span across 1 kHz keeps both units, as in "990 Hz-1.020
        // kHz".
        if (same_unit) *std::strrchr(low, ' ') = '\0';
        std::snprintf(lines[2], UNITS_LINE_SIZE, "%s-%s        frequency", low, high);
        format_peak(find_range_peak(analysed_row(row), shown_bins(), span.first_bin, span.last_bin),
                    shown_bin_width(), lines[3]);
    }

    if (decibel_heights_enabled)
        std::snprintf(lines[4], UNITS_LINE_SIZE, "%.0f to 0 dBFS        heights", DB_FLOOR);
    else
        std::snprintf(lines[4], UNITS_LINE_SIZE, "magnitude x 500        heights");
    // The last line stays unwritten here, so callers must go by the returned count.
    if (low_bins) return UNITS_LINES - 1;

    std::snprintf(lines[5], UNITS_LINE_SIZE, "%d frames, %.2f Hz a bin        analysis",
                  shown_analysis_size(), shown_bin_width());
    return UNITS_LINES;
}
