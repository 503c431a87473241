// How the captured grid is shown: the units block, the scale of the heights,
// and which picture the window shows now. Process-wide, on the one thread.
#pragma once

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
