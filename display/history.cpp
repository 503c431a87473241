// Definitions of the shared spectrogram state, with its start values.
#include "display/history.h"

#include <cstring>

#include "display/peak_walk.h"
#include "display/status_line.h"

float history[HISTORY_ROWS][ROW_BINS];
int current_row = START_CURRENT_ROW;
int last_row = START_LAST_ROW;
int depth_offset = 0;
int live_view_enabled = 0;
int cursor_time = START_CURSOR_TIME;
int cursor_bin = START_CURSOR_BIN;
const float* spectrum = nullptr;
int capture_running = 0;
double row_period[HISTORY_ROWS];
int playbacks_ended = 0;
int units_enabled = 0;
int decibel_heights_enabled = 0;
int shown_view = NOTHING_SHOWN;
int display_scale = 1;
int take_clipped = 0;

void reset_display_state() {
    std::memset(history, 0, sizeof history);
    current_row = START_CURRENT_ROW;
    last_row = START_LAST_ROW;
    depth_offset = 0;
    live_view_enabled = 0;
    cursor_time = START_CURSOR_TIME;
    cursor_bin = START_CURSOR_BIN;
    spectrum = nullptr;
    capture_running = 0;
    std::memset(row_period, 0, sizeof row_period);
    playbacks_ended = 0;
    units_enabled = 0;
    decibel_heights_enabled = 0;
    reset_peak_walk();
    shown_view = NOTHING_SHOWN;
    status_line[0] = '\0';
    display_scale = 1;
    take_clipped = 0;
}
