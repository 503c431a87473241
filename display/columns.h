// The views' columns: what each of the ROW_BINS columns of the grid shows on
// the frequency axis in force (display/view_settings.h), the heights both
// views draw, and the range shown on the linear and musical axes.
#pragma once

#include "display/history.h"

// What column c covers: the frequencies [low_hz, high_hz), and the bins of
// the analysed spectrum it stands for, [first_bin, last_bin]: those whose
// share of the spectrum (half a bin either side of their centre) overlaps
// its range, so at least one. On the low-bins axis, bin c itself and half a
// bin either side.
struct column_span {
    double low_hz;
    double high_hz;
    int first_bin;
    int last_bin;
};
column_span column_span_of(int column);
// Frequency at the middle of column c's range (on the musical axis, in
// octaves), and the column whose range holds `hz` (the nearest end column
// outside the range shown).
double column_centre_hz(int column);
int column_holding(double hz);
// Where frequency `hz` lies along the columns, in columns: column c's vertex
// stands at c, for its range's middle.
double column_place(double hz);

// The analysis in force: SPECTRUM_SIZE on the low-bins axis, analysis_size
// on the others; its bins (size / 2) and the hertz between them.
int shown_analysis_size();
int shown_bins();
double shown_bin_width();

// Row r's whole spectrum at the analysis in force, shown_bins() magnitudes:
// the library's own at its size; otherwise row r analysed again from the
// take, centred where it was heard (row_centre), once per row and size. A
// row of an earlier take than the one kept (heard_take) cannot be analysed
// again: it is the library's spectrum, each of its bins spread over the
// finer ones it holds.
const float* analysed_row(int r);

// The heights both views draw for row r: history[r] on the low-bins axis;
// otherwise, for each column, its strongest bin of analysed_row(r) times
// HEIGHT_SCALE, so that a narrow tone never falls between columns. Made
// again only once the row, the axis, its range or the size has changed.
const float* shown_row(int r);
// The bin of analysed_row(r) that column c of shown_row(r) stands as high
// as.
int column_peak_bin(int r, int c);

// The range shown on the linear or musical axis: the axis's whole range, for
// the axis in force.
void show_whole_range();
// Halves (factor 0.5) or doubles (2) the range shown on the linear or
// musical axis around `centre_hz`, in the axis's own measure (hertz on the
// linear axis, octaves on the musical), within the axis's whole range and
// no narrower than ROW_BINS bins of the analysis in force. False where
// nothing changes: on the low-bins axis, at the whole range, or at the
// narrowest.
bool zoom_shown_range(double centre_hz, double factor);
// Widens the range shown to ROW_BINS bins where a coarser analysis has made
// it narrower (after the size changes).
void fit_shown_range();
// Whether the range shown is the axis's whole range.
bool whole_range_shown();

// Forgets every row's columns and analysis, as at start-up: for rows written
// other than by the live view (tests).
void forget_columns();
