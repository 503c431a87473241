// The live waterfall: one capture step per presented frame during playback.
#pragma once

// Stores the first ROW_BINS bins of `spectrum` as the next history row and
// draws the segments joining it to the previous row; presents the frame.
// Also the window's display callback.
void draw_live_row();

// Clears colour and depth buffers and presents the frame: a playback begins,
// and the window shows its waterfall from now on (shown_view).
void clear_and_present();

// Draws the waterfall of the last playback again as its live steps left it:
// clears, joins each of rows 1 .. current_row to the row before, in capture
// order, and presents the frame. Changes no state.
void redraw_waterfall();
