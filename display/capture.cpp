// Definitions of what a capture keeps beside history, with start values.
#include "display/capture.h"

#include <cstring>

// Holds the capture's arrays and counters, and zeroes them together.
float row_spectrum[HISTORY_ROWS][SPECTRUM_BINS];
int row_centre[HISTORY_ROWS];
int row_take[HISTORY_ROWS];
int row_stamp[HISTORY_ROWS];
float heard_take[SAMPLE_FRAMES];
int takes_heard = 0;
int heard_position = 0;

// Stamps return to 0 too, so rows cached by display/columns.cpp could match again unless
// forget_columns drops them.
void reset_capture() {
    std::memset(row_spectrum, 0, sizeof row_spectrum);
    std::memset(row_centre, 0, sizeof row_centre);
    std::memset(row_take, 0, sizeof row_take);
    std::memset(row_stamp, 0, sizeof row_stamp);
    std::memset(heard_take, 0, sizeof heard_take);
    takes_heard = 0;
    heard_position = 0;
}
