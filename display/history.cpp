// Definitions of the shared spectrogram state.
#include "display/history.h"

float history[HISTORY_ROWS][ROW_BINS];
int current_row = -1;
int last_row = 0;
int depth_offset = 0;
int live_view_enabled = 0;
int cursor_time = 25;
int cursor_bin = 10;
const float* spectrum = nullptr;
int capture_running = 0;
