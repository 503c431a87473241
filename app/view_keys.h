// The keys that look at the captured grid without touching the sound: the
// arrow keys (the window's special-key callback), and u, p and d, each
// redrawing the surface view.
#pragma once

// The special keys that look at the grid (app/keys.cpp hands them on): the
// arrow keys move the cross-hair within the captured rows and bins and
// redraw; Home takes the camera back to the fixed one where the mouse moved
// it; other keys do nothing.
void view_special_key(int key);
// u: the units block on or off.
void toggle_units();
// p: the cross-hair to the next of the take's tones (display/peak_walk.h);
// before any playback it only redraws.
void move_to_next_peak();
// d: the heights between magnitudes and decibels.
void toggle_decibel_heights();
// f: the next frequency axis (the low bins, the whole band on a linear
// axis, a musical axis, and round), its whole range shown, the cross-hair on
// the column that holds the frequency it was on.
void next_frequency_axis();
// + and -: half or twice the range shown around the cross-hair's column, on
// the linear and musical axes; elsewhere nothing.
void zoom_in();
void zoom_out();
// r: the next analysis size on the linear and musical axes (and round to the
// library's own); elsewhere nothing.
void next_analysis_size();
// After a playback: says in the window, until the next key, when the take's
// strongest sound lies outside the range shown (display/band_warning.h).
void tell_of_sound_outside();
// What every key does first: forgets the cell the pointer marked (the next
// move of the pointer marks it again), and takes away the line the w key
// left in the window, drawing the picture again without it where it was
// shown.
void start_key();
