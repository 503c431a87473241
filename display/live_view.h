// The live waterfall: one capture step per presented frame during playback.
#pragma once

// Stores the first ROW_BINS bins of `spectrum` as the next history row and
// draws the segments joining it to the previous row; presents the frame.
// Also the window's display callback.
void draw_live_row();

// Clears colour and depth buffers and presents the frame.
void clear_and_present();
