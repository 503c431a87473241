// The peak key's walk over the take's tones, strongest first, and round
// again.
#pragma once

// Sets (*time, *bin) to the walk's next cell and returns true; returns
// false, setting nothing, before any playback has ended.
//
// A tone is a peak along frequency and what continues it in time: a cell of
// rows 0 .. last_row of the grid shown (display/columns.h) at DB_FLOOR dBFS
// or more (display/units.h: the floor of the decibel scale, below which the
// views draw nothing) that neither neighbour in its row exceeds (columns 0
// and ROW_BINS - 1 have one neighbour) is a peak cell (on the linear and
// musical axes only where the bin it stands for is a peak of the whole
// spectrum too: none at 0 Hz, nor a slope leaning on the end of the range
// shown), and
// peak cells that touch, in a row or from one row to the next (also
// diagonally), are the same tone. So the ridge a steady sound leaves over
// many rows is one tone, and so is a glide that moves at most a bin from row
// to row. A tone's cell is its highest one among the rows whose analysis
// block lies wholly within the take (display/capture.h: row_centre, at the
// analysis size shown), or among all its rows where it has none there (the
// first in row order, then bin order, on ties), and its strength that
// cell's height. The first rows of a playback also analyse the silence
// before the take, and its abrupt start there lifts and blurs a weak tone.
//
// The first press goes to the strongest tone's cell, each further one to the
// next strongest's (the one whose cell comes first on ties), and after the
// last back to the strongest. The walk begins anew at the strongest tone when
// a playback has ended since it began, or the axis, its range or the
// analysis size has changed. With no peak cell at all (silence) it stays on
// the first cell.
bool next_peak(int* time, int* bin);
// Forgets the walk, as at start-up.
void reset_peak_walk();
