// Definitions of the shared spectrogram state, with its start values.
#include "display/history.h"

#include <cstring>

float history[HISTORY_ROWS][ROW_BINS];
int current_row = START_CURRENT_ROW;
int last_row = START_LAST_ROW;
int depth_offset = 0;
int live_view_enabled = 0;
int cursor_time = START_CURSOR_TIME;
int cursor_bin = START_CURSOR_BIN;
const float* spectrum = nullptr;
int capture_running = 0;
int shown_view = NOTHING_SHOWN;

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
    shown_view = NOTHING_SHOWN;
}
