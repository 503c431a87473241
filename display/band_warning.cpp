// The strongest sound of a take against the range shown.
#include "display/band_warning.h"

#include <cmath>
#include <cstdio>

#include "display/columns.h"
#include "display/history.h"
#include "display/units.h"
#include "display/units_block.h"
#include "display/view_settings.h"

// Searches the captured rows for the strongest bin among those the columns cover and the strongest
// beyond them, and words a message when the outer one leads by the margin. Rows come from
// analysed_row, so bin count, width and spans all follow the analysis size in force. `line` is
// written only just before returning true.
bool sound_outside_shown(char* line, std::size_t size) {
    if (current_row < 0) return false;
    const int bins = shown_bins();
    const int first_shown = column_span_of(0).first_bin;
    const int last_shown = column_span_of(ROW_BINS - 1).last_bin;
    const int lowest = static_cast<int>(LOWEST_PEAK_BIN);
    float inside = 0.0f, outside = 0.0f;
    int loudest_row = 0, loudest_bin = 0;
    for (int r = 0; r <= current_row; ++r) {
        const float* spectrum = analysed_row(r);
        for (int k = lowest; k < bins; ++k) {
            if (k >= first_shown && k <= last_shown) {
                if (spectrum[k] > inside) inside = spectrum[k];
            } else if (spectrum[k] > outside) {
                outside = spectrum[k];
                loudest_row = r;
                loudest_bin = k;
            }
        }
    }
    // Silence outside returns before the division. With silence only inside, the ratio is infinite
    // and passes; otherwise 10 dB takes an amplitude ratio of about 3.16.
    if (!(outside > 0.0f) || 20.0 * std::log10(outside / inside) < OUTSIDE_MARGIN_DB) return false;

    // The sound's own frequency and level, read between its bins.
    const float* spectrum = analysed_row(loudest_row);
    double hz = loudest_bin * shown_bin_width(), dbfs = 20.0 * std::log10(outside);
    // The top bin has no upper neighbour, so it keeps its own centre and level.
    if (loudest_bin + 1 < bins) {
        const three_bin_reading reading = read_three_bins(
            spectrum[loudest_bin - 1], spectrum[loudest_bin], spectrum[loudest_bin + 1]);
        hz = (loudest_bin + reading.offset) * shown_bin_width();
        dbfs = 20.0 * std::log10(reading.amplitude);
    }
    char frequency[24];
    format_frequency(hz, hz >= 1000.0 ? 100.0 : 10.0, 0, frequency, sizeof frequency);
    // AXIS_BINS ignores the shown range, so whole_range_shown cannot decide its hint.
    const char* hint = !whole_range_shown() && frequency_axis != AXIS_BINS ? "- shows more"
                       : frequency_axis == AXIS_MUSICAL ? "f twice shows the whole band"
                                                        : "f shows the whole band";
    std::snprintf(line, size, "strongest sound %s %.1f dBFS, outside the picture: %s", frequency,
                  dbfs, hint);
    return true;
}
