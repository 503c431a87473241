// The spectrogram state shared by the live waterfall, the surface view, the
// readout, the command keys and the playback loop. Every item is a single
// process-wide variable with static lifetime.
//
// World coordinates of cell (r, b), used by both views:
//   x(b) = (b - 50) * 5      bin 0 at -250, bin 50 at 0, bin 74 at 120
//   y    = history[r][b]
//   z(r) = 15 * r - 600      row 0 at -600, each later row 15 units nearer
#pragma once

constexpr int HISTORY_ROWS = 500;       // rows kept in history
constexpr int ROW_BINS = 75;            // bins kept from each spectrum
constexpr double HEIGHT_SCALE = 500.0;  // spectrum magnitude -> stored height

// Row r holds the heights of the r-th spectrum captured in a playback.
extern float history[HISTORY_ROWS][ROW_BINS];

// Row written last during capture; -1 means the next capture step writes row 0.
extern int current_row;
// Newest row appended after row 0; bounds the surface view and the cross-hair.
extern int last_row;
// Depth of the newest live row: +15 per appended row, 0 again after a playback.
extern int depth_offset;
// Non-zero: the display callback captures and draws rows.
extern int live_view_enabled;
// Cross-hair row (time index) and column (frequency bin).
extern int cursor_time;
extern int cursor_bin;
// The sound library's current spectrum, refreshed once per capture step.
extern const float* spectrum;
// Non-zero only while the playback loop runs. A display callback outside a
// playback (an expose or a resize) must not append rows.
extern int capture_running;
