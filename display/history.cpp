// Definitions of the shared spectrogram state, with its start values.
#include "display/history.h"

#include <cstring>

// Holds the one instance of every variable the capture, views and keys share. reset_history
// repeats each initialiser by hand, so a new variable or a changed start value needs an edit in
// both places.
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
int take_clipped = 0;

void reset_history() {
    std::memset(history, 0, sizeof history);
    current_row = START_CURRENT_ROW;
    last_row = START_LAST_ROW;
    depth_offset = 0;
    live_view_enabled = 0;
    cursor_time = START_CURSOR_TIME;
    cursor_bin = START_CURSOR_BIN;
    // Only the pointer is dropped; the array belongs to the sound library.
    spectrum = nullptr;
    capture_running = 0;
    std::memset(row_period, 0, sizeof row_period);
    playbacks_ended = 0;
    take_clipped = 0;
}
