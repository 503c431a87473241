// The spectrogram state shared by the live waterfall, the surface view, the
// readout, the command keys and the playback loop: the grid of captured
// rows, the counters of the capture, and the cross-hair. Every item is a
// single process-wide variable with static lifetime; the map below says, for
// each, who writes it, who reads it and when. Everything runs on the one
// thread. How the grid is shown is display/view_settings.h.
#pragma once

constexpr int HISTORY_ROWS = 500;       // rows kept in history
constexpr int ROW_BINS = 75;            // bins kept from each spectrum
constexpr double HEIGHT_SCALE = 500.0;  // spectrum magnitude -> stored height

// World coordinates of cell (r, b), used by both views: x = cell_x(b) puts
// bin 0 at -250, bin 50 at 0 and bin 74 at 120; y = history[r][b]; z =
// cell_z(r) puts row 0 at -600 and each later row 15 units nearer the viewer. (The live view writes
// the depth of its newest row as depth_offset - 600, which equals cell_z(r) during a capture that
// began at 0.)
constexpr float cell_x(int b) { return static_cast<float>((b - 50) * 5); }
constexpr float cell_z(int r) { return static_cast<float>(15 * r - 600); }
// The same for places between cells: a fraction of a bin or a row.
constexpr float place_x(double b) { return static_cast<float>((b - 50.0) * 5.0); }
constexpr float place_z(double r) { return static_cast<float>(15.0 * r - 600.0); }

// Start values, the ones the variables below are defined with.
constexpr int START_CURRENT_ROW = -1;
constexpr int START_LAST_ROW = 0;
constexpr int START_CURSOR_TIME = 25;
constexpr int START_CURSOR_BIN = 10;

// Row r holds the heights of the r-th spectrum captured in a playback.
// Written by the live view (display/live_view.cpp), one row per capture
// step; read by the surface view, the readout and the peak key. Never
// cleared.
extern float history[HISTORY_ROWS][ROW_BINS];

// Row written last during capture; -1 means the next capture step writes
// row 0. Set to -1 by the playback (sound/playback.cpp) when it begins;
// advanced by the live view at each step.
extern int current_row;
// Newest row appended after row 0; bounds the surface view and the
// cross-hair. Written by the live view when it appends a row after row 0;
// read by the surface view, its arrow keys and the peak key.
extern int last_row;
// Depth of the newest live row: +15 per appended row. Advanced by the live
// view; set back to 0 by the playback when it ends; read by the Space key
// (app/keys.cpp), which starts no playback while it is not 0.
extern int depth_offset;
// Non-zero: the display callback captures and draws rows. Set to 1 by the
// playback when it begins, to 0 by the s key before a recording; read by
// the live view.
extern int live_view_enabled;
// Cross-hair row (time index) and column (frequency bin). Moved by the
// arrow keys and the peak key (app/view_keys.cpp); read by the surface view
// and the readout.
extern int cursor_time;
extern int cursor_bin;
// The sound library's current spectrum (the library's own array, only read
// here). Set by the playback once per capture step, and to null when it
// shuts the library down; read by the live view.
extern const float* spectrum;
// Non-zero only while the playback loop runs: set and cleared by the
// playback; read by the live view. A display callback outside a playback
// (an expose or a resize) must not append rows.
extern int capture_running;

// Seconds between the capture steps of the playback that captured row r
// (the frame period measured during it: its loop's length over its steps),
// so that the row was heard about r * row_period[r] seconds after that
// playback began; 0 for a row no playback has captured. Written by the
// playback when it ends, for the rows it stored; read by the units block of
// the readout (display/units.cpp).
extern double row_period[HISTORY_ROWS];
// Playbacks that have ended. Advanced by the playback when it ends; read by
// the peak key (display/peak_walk.cpp), which moves nothing while it is 0 and
// begins its walk anew when it has changed.
extern int playbacks_ended;

// Non-zero when the sample the last playback played had clipped (the
// input was driven past full scale): the spectrum then holds harmonics no
// sound had, and the peak line gives no numbers. Set by the playback when
// it begins; read by the units block (display/units.cpp).
extern int take_clipped;

// Puts every variable above back to its start value (all of history to 0),
// as the program starts.
void reset_history();
