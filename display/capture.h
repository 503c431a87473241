// What a capture keeps beside history: each row's whole spectrum as the
// sound library gave it, where in the take that row was heard, and the take
// itself, so that a row can be shown over the whole band and analysed again
// at another size. Process-wide, on the one thread; history.h is the grid
// of the low bins and the cross-hair.
#pragma once

#include "analysis/analysis.h"
#include "display/history.h"

// Row r's whole spectrum: SPECTRUM_BINS magnitudes, from 0 Hz up to half the
// mix rate. Written by the live view with history[r]; read by the views'
// columns (display/columns.h).
extern float row_spectrum[HISTORY_ROWS][SPECTRUM_BINS];
// The frame of the take at the centre of row r's analysis block: the
// library's spectrum is of the SPECTRUM_SIZE frames heard up to the position
// heard, so its centre lies half a block before that position. Written by
// the live view with the row; read where the row is analysed again.
extern int row_centre[HISTORY_ROWS];
// The take each row was heard from (the value of takes_heard then), and a
// count of the rows written, stamped on each, so that what was derived from
// a row knows when it has been written again.
extern int row_take[HISTORY_ROWS];
extern int row_stamp[HISTORY_ROWS];

// The take the last playback played: mono, full scale 1. Written by the
// playback as it begins, which counts it in takes_heard; read where rows are
// analysed again.
extern float heard_take[SAMPLE_FRAMES];
extern int takes_heard;
// The frame of the take heard now (the library's FSOUND_GetCurrentPosition),
// set by the playback once per capture step with `spectrum`; read by the
// live view when it stores the row.
extern int heard_position;

// Puts every variable above back to its start value.
void reset_capture();
