// The peak key's walk from the highest cell of the grid down its local
// maxima.
#include "display/peak_walk.h"

#include <cstring>

#include "display/history.h"
#include "display/surface_view.h"

namespace {

// Cells on or next to a cell this round of the walk has visited.
bool near_visited[HISTORY_ROWS][ROW_BINS];
int visited = 0;  // cells visited in this round
// The grid the round walks over: playbacks_ended and last_row when it began.
int walk_playbacks = 0;
int walk_last_row = 0;

bool is_local_maximum(int r, int b, int rows) {
    const float height = history[r][b];
    if (!(height > 0.0f)) return false;
    for (int i = r - 1; i <= r + 1; ++i)
        for (int j = b - 1; j <= b + 1; ++j)
            if (i >= 0 && i < rows && j >= 0 && j < ROW_BINS && history[i][j] > height)
                return false;
    return true;
}

void mark_visited(int r, int b) {
    for (int i = r - 1; i <= r + 1; ++i)
        for (int j = b - 1; j <= b + 1; ++j)
            if (i >= 0 && i < HISTORY_ROWS && j >= 0 && j < ROW_BINS) near_visited[i][j] = true;
    ++visited;
}

}  // namespace

bool next_peak(int* time, int* bin) {
    if (playbacks_ended == 0) return false;
    const int rows = last_row + 1;
    int best_r = -1, best_b = -1;
    if (visited > 0 && walk_playbacks == playbacks_ended && walk_last_row == last_row) {
        // Only a cell higher than the best so far needs its neighbours looked at.
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < ROW_BINS; ++b)
                if (!near_visited[r][b] &&
                    (best_r < 0 || history[r][b] > history[best_r][best_b]) &&
                    is_local_maximum(r, b, rows)) {
                    best_r = r;
                    best_b = b;
                }
    }
    if (best_r < 0) {  // a new round, from the highest cell
        std::memset(near_visited, 0, sizeof near_visited);
        visited = 0;
        walk_playbacks = playbacks_ended;
        walk_last_row = last_row;
        best_r = 0;
        best_b = 0;
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < ROW_BINS; ++b)
                if (history[r][b] > history[best_r][best_b]) {
                    best_r = r;
                    best_b = b;
                }
    }
    mark_visited(best_r, best_b);
    *time = best_r;
    *bin = best_b;
    return true;
}

void move_to_next_peak() {
    int time = 0, bin = 0;
    if (next_peak(&time, &bin)) {
        cursor_time = time;
        cursor_bin = bin;
    }
    draw_surface();
}

void reset_peak_walk() {
    std::memset(near_visited, 0, sizeof near_visited);
    visited = 0;
    walk_playbacks = 0;
    walk_last_row = 0;
}
