// The peak key's walk over the take's tones: the peak cells of the grid
// grouped into tones once per take, then visited strongest first.
#include "display/peak_walk.h"

#include <algorithm>

#include "display/capture.h"
#include "display/columns.h"
#include "display/history.h"
#include "display/tone_reading.h"
#include "display/units.h"
#include "display/view_settings.h"

namespace {

constexpr int CELLS = HISTORY_ROWS * ROW_BINS;
constexpr int NO_TONE = -1;

// The tones of the grid the walk goes over: the cell that stands for each (as
// row * ROW_BINS + bin), strongest first.
int tone_cell[CELLS];
int tones = 0;
int next_tone = 0;  // the one the next press goes to
// The grid they were found on: playbacks_ended and last_row then, and the
// axis, its range and the analysis size.
bool found = false;
int walk_playbacks = 0;
int walk_last_row = 0;
int walk_axis = AXIS_BINS;
double walk_low_hz = 0.0, walk_high_hz = 0.0;
int walk_size = 0;

// Scratch for finding them: each peak cell's tone, and the cells still to
// spread a tone from.
int tone_of[HISTORY_ROWS][ROW_BINS];
int pending[CELLS];

float height_of(int cell) { return shown_row(cell / ROW_BINS)[cell % ROW_BINS]; }

// A peak along the columns of the grid shown; beyond the low bins, also a
// peak of the whole spectrum (so never at 0 Hz, nor a slope that only
// leans on the end of the range shown).
bool is_peak_cell(int r, int b) {
    const float* row = shown_row(r);
    const float height = row[b];
    if (!(level_dbfs(height) >= DB_FLOOR)) return false;
    if (b > 0 && row[b - 1] > height) return false;
    if (b < ROW_BINS - 1 && row[b + 1] > height) return false;
    return frequency_axis == AXIS_BINS ||
           is_local_peak(analysed_row(r), shown_bins(), column_peak_bin(r, b));
}

// Whether row r's analysis block lies wholly within the take. The first rows
// of a playback also hold the silence before it, and the take's abrupt start
// splashes across the band there: enough to lift a weak tone's cell a
// fraction of a decibel above its steady rows, and to spoil its reading
// (spurious maxima within 40 dB of it). At the larger analysis sizes the
// last rows' blocks reach past the take's end as well.
bool block_within_take(int r) {
    const int half = shown_analysis_size() / 2;
    return row_centre[r] - half >= 0 && row_centre[r] + half <= SAMPLE_FRAMES;
}

// The higher cell first; on ties the earlier row, then bin.
bool higher_first(int cell, int other) {
    return height_of(cell) > height_of(other) ||
           (height_of(cell) == height_of(other) && cell < other);
}

// The cell that stands for a tone: one whose block lies within the take
// before any other, then as higher_first.
bool stands_before(int cell, int other) {
    const bool within = block_within_take(cell / ROW_BINS);
    const bool other_within = block_within_take(other / ROW_BINS);
    if (within != other_within) return within;
    return higher_first(cell, other);
}

bool walk_is_current() {
    return found && walk_playbacks == playbacks_ended && walk_last_row == last_row &&
           walk_axis == frequency_axis && walk_low_hz == shown_low_hz &&
           walk_high_hz == shown_high_hz && walk_size == shown_analysis_size();
}

// Gives the tone `tone` to the cell (r, b) and every peak cell it touches,
// and keeps the cell that stands for it.
void spread_tone(int r, int b, int rows, int tone) {
    int count = 0;
    tone_of[r][b] = tone;
    pending[count++] = r * ROW_BINS + b;
    int best = pending[0];
    while (count > 0) {
        const int cell = pending[--count];
        const int cr = cell / ROW_BINS, cb = cell % ROW_BINS;
        if (stands_before(cell, best)) best = cell;
        for (int i = cr - 1; i <= cr + 1; ++i)
            for (int j = cb - 1; j <= cb + 1; ++j)
                if (i >= 0 && i < rows && j >= 0 && j < ROW_BINS && tone_of[i][j] == NO_TONE &&
                    is_peak_cell(i, j)) {
                    tone_of[i][j] = tone;
                    pending[count++] = i * ROW_BINS + j;
                }
    }
    tone_cell[tone] = best;
}

void find_tones() {
    const int rows = last_row + 1;
    for (auto& row : tone_of)
        for (int& t : row) t = NO_TONE;
    tones = 0;
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < ROW_BINS; ++b)
            if (tone_of[r][b] == NO_TONE && is_peak_cell(r, b)) spread_tone(r, b, rows, tones++);
    // Beyond the low bins a bin may stand in two columns whose ranges it
    // overlaps: a tone's cell is the column that holds the tone itself.
    if (frequency_axis != AXIS_BINS)
        for (int t = 0; t < tones; ++t) {
            const int r = tone_cell[t] / ROW_BINS, k = column_peak_bin(r, tone_cell[t] % ROW_BINS);
            const float* spectrum = analysed_row(r);
            const double place =
                k + read_three_bins(spectrum[k - 1], spectrum[k], spectrum[k + 1]).offset;
            const int column = column_holding(place * shown_bin_width());
            if (column_peak_bin(r, column) == k) tone_cell[t] = r * ROW_BINS + column;
        }
    std::sort(tone_cell, tone_cell + tones, higher_first);
    next_tone = 0;
    found = true;
    walk_playbacks = playbacks_ended;
    walk_last_row = last_row;
    walk_axis = frequency_axis;
    walk_low_hz = shown_low_hz;
    walk_high_hz = shown_high_hz;
    walk_size = shown_analysis_size();
}

}  // namespace

bool next_peak(int* time, int* bin) {
    if (playbacks_ended == 0) return false;
    if (!walk_is_current()) find_tones();
    if (tones == 0) {
        *time = 0;
        *bin = 0;
        return true;
    }
    if (next_tone >= tones) next_tone = 0;
    const int cell = tone_cell[next_tone++];
    *time = cell / ROW_BINS;
    *bin = cell % ROW_BINS;
    return true;
}

void reset_peak_walk() {
    tones = 0;
    next_tone = 0;
    found = false;
    walk_playbacks = 0;
    walk_last_row = 0;
}
