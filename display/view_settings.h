// How the captured grid is shown: its frequency axis, the range and the
// analysis size on the axes beyond the low bins, the units block, the scale
// of the heights, and which picture the window shows now. Process-wide, on
// the one thread.
#pragma once

// The frequency axis of both views: history's bins 0 .. ROW_BINS - 1 as
// they are (the start value), the whole band on a linear axis, or a musical
// (logarithmic) axis. Cycled by the f key (app/view_keys.cpp); read by the
// views' columns (display/columns.h) and everything that shows them.
constexpr int AXIS_BINS = 0;
constexpr int AXIS_LINEAR = 1;
constexpr int AXIS_MUSICAL = 2;
constexpr int AXIS_COUNT = 3;
extern int frequency_axis;
// The whole range of the linear and the musical axis, in Hz.
constexpr double LINEAR_LOW_HZ = 0.0;
constexpr double MUSICAL_LOW_HZ = 20.0;
constexpr double MUSICAL_HIGH_HZ = 20000.0;
// The range the linear or musical axis shows, in Hz: its whole range, or a
// part of it after zooming (+ and -). Set with frequency_axis; read by the
// views' columns.
extern double shown_low_hz;
extern double shown_high_hz;
// Frames per analysis block on the linear and musical axes: one of
// ANALYSIS_SIZES (analysis/analysis.h), the library's own at the start.
// Cycled by the r key; read by the views' columns. The low bins are always
// history's.
extern int analysis_size;

// Non-zero: the readout is followed by the units block (the cell in Hz,
// seconds and dBFS, and the row's interpolated peak). Toggled by the u key
// (app/view_keys.cpp); read by the readout.
extern int units_enabled;
// Non-zero: the surface view and the live view draw heights mapped from dBFS
// (display/units.h) instead of the stored heights, which stay as they are.
// Toggled by the d key; read by both views and by the units block, which
// says which scale is shown.
extern int decibel_heights_enabled;
// The picture the window shows, as the program last drew it: none yet (the
// start value), the live waterfall of a playback, or the surface view. Set
// when a playback begins (clear_and_present in display/live_view.cpp) and by
// every surface view (display/surface_view.cpp); read by the window's
// redisplay (display/redisplay.cpp), which draws that picture again.
constexpr int NOTHING_SHOWN = 0;
constexpr int WATERFALL_SHOWN = 1;
constexpr int SURFACE_SHOWN = 2;
extern int shown_view;

// Puts every variable above back to its start value.
void reset_view_settings();
