// The captured grid as the lines of a CSV file, for the w key.
#pragma once

// Lines in the grid's CSV: a header, then one per captured row.
int grid_csv_lines();
// Writes line `line` of the CSV into `buffer` (of `size` bytes) and returns
// its length, -1 when it does not fit: the header names each bin's
// frequency (on the linear and musical axes each column's range) and the
// scale (magnitude x 500, or dBFS while the views show decibels); each later
// line a row's index, its time in seconds and its heights as shown (six
// decimals, as the readout's amp), or their levels.
int grid_csv_line(int line, char* buffer, int size);
