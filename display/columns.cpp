// The columns of the frequency axis in force, and the heights they stand at,
// kept per row until what they were made from changes.
#include "display/columns.h"

#include <algorithm>
#include <cmath>

#include "analysis/spectrum.h"
#include "display/capture.h"
#include "display/view_settings.h"

namespace {

// Rows analysed again at a size other than the library's: the size and the
// row's stamp they were made from (size 0: none).
float analysed[HISTORY_ROWS][MOST_ANALYSIS_BINS];
int analysed_size[HISTORY_ROWS];
int analysed_stamp[HISTORY_ROWS];

// Each row's column heights and the bin each stands for, with the settings
// version and the row's stamp they were made from (version 0: none).
float column_heights[HISTORY_ROWS][ROW_BINS];
int column_bins[HISTORY_ROWS][ROW_BINS];
int columns_version[HISTORY_ROWS];
int columns_stamp[HISTORY_ROWS];

// The settings the columns follow, and a version that moves on whenever
// they change.
struct column_settings {
    int axis;
    double low_hz;
    double high_hz;
    int size;
    bool operator==(const column_settings&) const = default;
};
column_settings followed{-1, 0.0, 0.0, 0};
int settings_version = 0;

int current_version() {
    const column_settings now{frequency_axis, shown_low_hz, shown_high_hz, analysis_size};
    if (!(now == followed)) {
        followed = now;
        ++settings_version;
    }
    return settings_version;
}

double axis_low_hz() { return frequency_axis == AXIS_MUSICAL ? MUSICAL_LOW_HZ : LINEAR_LOW_HZ; }
double axis_high_hz() { return frequency_axis == AXIS_MUSICAL ? MUSICAL_HIGH_HZ : MIX_RATE / 2.0; }

// The axis's measure of a frequency: hertz, or on the musical axis its
// logarithm, in which the columns are equally wide.
double measure(double hz) { return frequency_axis == AXIS_MUSICAL ? std::log(hz) : hz; }
double from_measure(double m) { return frequency_axis == AXIS_MUSICAL ? std::exp(m) : m; }

double narrowest_hz() { return ROW_BINS * shown_bin_width(); }

// Puts [low, high) in measure inside the axis's whole range, keeping its
// width, and sets it as the range shown.
void place_range(double low, double high) {
    const double whole_low = measure(axis_low_hz()), whole_high = measure(axis_high_hz());
    if (high - low >= whole_high - whole_low) {
        low = whole_low;
        high = whole_high;
    } else if (low < whole_low) {
        high += whole_low - low;
        low = whole_low;
    } else if (high > whole_high) {
        low -= high - whole_high;
        high = whole_high;
    }
    shown_low_hz = from_measure(low);
    shown_high_hz = from_measure(high);
}

// The range in measure around `centre` whose width in hertz is `hz`.
void range_of_width(double centre, double hz, double* low, double* high) {
    if (frequency_axis == AXIS_MUSICAL) {
        const double c = std::exp(centre);
        const double half = std::asinh(hz / (2.0 * c));  // c e^h - c e^-h = hz
        *low = centre - half;
        *high = centre + half;
    } else {
        *low = centre - hz / 2.0;
        *high = centre + hz / 2.0;
    }
}

}  // namespace

int shown_analysis_size() { return frequency_axis == AXIS_BINS ? SPECTRUM_SIZE : analysis_size; }
int shown_bins() { return shown_analysis_size() / 2; }
double shown_bin_width() { return bin_width_of(shown_analysis_size()); }

column_span column_span_of(int column) {
    if (frequency_axis == AXIS_BINS)
        return {(column - 0.5) * BIN_WIDTH, (column + 0.5) * BIN_WIDTH, column, column};
    const double low = measure(shown_low_hz), step = (measure(shown_high_hz) - low) / ROW_BINS;
    column_span span{from_measure(low + column * step), from_measure(low + (column + 1) * step), 0,
                     0};
    // Bin k stands for [k - 1/2, k + 1/2) bins: the column's bins are those
    // whose share of the spectrum overlaps its range, so that a tone's
    // strongest bin stands in the column that holds the tone even where its
    // centre lies just across the column's edge.
    const double width = shown_bin_width();
    const int last = shown_bins() - 1;
    span.first_bin = static_cast<int>(std::floor(span.low_hz / width - 0.5)) + 1;
    span.last_bin = static_cast<int>(std::ceil(span.high_hz / width + 0.5)) - 1;
    span.first_bin = std::clamp(span.first_bin, 0, last);
    span.last_bin = std::clamp(span.last_bin, 0, last);
    return span;
}

double column_centre_hz(int column) {
    if (frequency_axis == AXIS_BINS) return column * BIN_WIDTH;
    const double low = measure(shown_low_hz), step = (measure(shown_high_hz) - low) / ROW_BINS;
    return from_measure(low + (column + 0.5) * step);
}

double column_place(double hz) {
    if (frequency_axis == AXIS_BINS) return hz / BIN_WIDTH;
    const double low = measure(shown_low_hz), high = measure(shown_high_hz);
    return (measure(std::max(hz, 1e-9)) - low) / (high - low) * ROW_BINS - 0.5;
}

int column_holding(double hz) {
    return std::clamp(static_cast<int>(std::lround(column_place(hz))), 0, ROW_BINS - 1);
}

const float* analysed_row(int r) {
    const int size = shown_analysis_size();
    if (size == SPECTRUM_SIZE) return row_spectrum[r];
    if (analysed_size[r] == size && analysed_stamp[r] == row_stamp[r]) return analysed[r];
    float* bins = analysed[r];
    if (row_take[r] == takes_heard && takes_heard > 0) {
        analyse_block(heard_take, SAMPLE_FRAMES, row_centre[r], size, bins);
    } else {
        const int spread = size / SPECTRUM_SIZE;
        for (int k = 0; k < size / 2; ++k) bins[k] = row_spectrum[r][k / spread];
    }
    analysed_size[r] = size;
    analysed_stamp[r] = row_stamp[r];
    return bins;
}

const float* shown_row(int r) {
    if (frequency_axis == AXIS_BINS) return history[r];
    const int version = current_version();
    if (columns_version[r] == version && columns_stamp[r] == row_stamp[r]) return column_heights[r];
    // The spans are the same for every row of a version: made once for it.
    static column_span spans[ROW_BINS];
    static int spans_version = 0;
    if (spans_version != version) {
        for (int c = 0; c < ROW_BINS; ++c) spans[c] = column_span_of(c);
        spans_version = version;
    }
    const float* bins = analysed_row(r);
    for (int c = 0; c < ROW_BINS; ++c) {
        const column_span& span = spans[c];
        int best = span.first_bin;
        for (int k = span.first_bin + 1; k <= span.last_bin; ++k)
            if (bins[k] > bins[best]) best = k;
        column_bins[r][c] = best;
        column_heights[r][c] = static_cast<float>(bins[best] * HEIGHT_SCALE);
    }
    columns_version[r] = version;
    columns_stamp[r] = row_stamp[r];
    return column_heights[r];
}

int column_peak_bin(int r, int c) {
    if (frequency_axis == AXIS_BINS) return c;
    shown_row(r);
    return column_bins[r][c];
}

void forget_columns() {
    std::fill_n(analysed_size, HISTORY_ROWS, 0);
    std::fill_n(columns_version, HISTORY_ROWS, 0);
}

void show_whole_range() {
    shown_low_hz = axis_low_hz();
    shown_high_hz = axis_high_hz();
}

bool whole_range_shown() {
    return shown_low_hz <= axis_low_hz() && shown_high_hz >= axis_high_hz();
}

bool zoom_shown_range(double centre_hz, double factor) {
    if (frequency_axis == AXIS_BINS) return false;
    const double old_low = shown_low_hz, old_high = shown_high_hz;
    const double centre = measure(std::clamp(centre_hz, shown_low_hz, shown_high_hz));
    const double half = (measure(shown_high_hz) - measure(shown_low_hz)) * factor / 2.0;
    double low = centre - half, high = centre + half;
    if (from_measure(high) - from_measure(low) < narrowest_hz())
        range_of_width(centre, narrowest_hz(), &low, &high);
    place_range(low, high);
    return shown_low_hz != old_low || shown_high_hz != old_high;
}

void fit_shown_range() {
    if (frequency_axis == AXIS_BINS || shown_high_hz - shown_low_hz >= narrowest_hz()) return;
    double low = 0.0, high = 0.0;
    const double centre = (measure(shown_low_hz) + measure(shown_high_hz)) / 2.0;
    range_of_width(centre, narrowest_hz(), &low, &high);
    place_range(low, high);
}
