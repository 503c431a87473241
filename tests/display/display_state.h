// Returns the spectrogram state to what the program starts with, so each
// display test begins from start-up.
#pragma once

#include <cstring>

#include "display/history.h"

inline void reset_display_state() {
    std::memset(history, 0, sizeof history);
    current_row = -1;
    last_row = 0;
    depth_offset = 0;
    live_view_enabled = 0;
    cursor_time = 25;
    cursor_bin = 10;
    spectrum = nullptr;
    capture_running = 0;
}
