// The grid's CSV lines: rows 0 .. last_row of the grid shown, on the axis
// and the scale shown.
#include "app/grid_csv.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "display/columns.h"
#include "display/history.h"
#include "display/units.h"
#include "display/view_settings.h"

namespace {

// Appends to `buffer` as printf does; *used becomes -1 once it is full.
__attribute__((format(printf, 4, 5))) void append(char* buffer, int size, int* used,
                                                  const char* format, ...) {
    // A full buffer is remembered as -1, so the callers need no check between appends and the
    // final length tells whether the line fitted.
    if (*used < 0 || *used >= size) {
        *used = -1;
        return;
    }
    va_list values;
    va_start(values, format);
    const int n =
        std::vsnprintf(buffer + *used, static_cast<std::size_t>(size - *used), format, values);
    va_end(values);
    *used = n < 0 || *used + n >= size ? -1 : *used + n;
}

}  // namespace

// Rows run from 0 to last_row, so there are last_row + 1 of them, plus the header: last_row 99
// gives 101.
int grid_csv_lines() { return last_row + 2; }

int grid_csv_line(int line, char* buffer, int size) {
    const char* unit = decibel_heights_enabled ? "dBFS" : "magnitude x 500";
    int used = 0;
    if (line == 0) {
        append(buffer, size, &used, "row,time (s)");
        for (int b = 0; b < ROW_BINS; ++b) {
            // On this axis a column is a single bin and has one frequency; on the others it covers
            // a span, so both ends are named.
            if (frequency_axis == AXIS_BINS) {
                append(buffer, size, &used, ",%.2f Hz (%s)", bin_frequency(b), unit);
            } else {
                const column_span span = column_span_of(b);
                append(buffer, size, &used, ",%.2f-%.2f Hz (%s)", span.low_hz, span.high_hz, unit);
            }
        }
        return used;
    }
    const int r = line - 1;
    append(buffer, size, &used, "%d,%.6f", r, r * row_period[r]);
    // Takes the row as shown, so the values match the columns the header names on the current
    // axis.
    const float* row = shown_row(r);
    for (int b = 0; b < ROW_BINS; ++b) {
        const double height = row[b];
        const double level = level_dbfs(height);
        // Infinite levels get fixed text, since printf's spelling of infinity varies between
        // libraries.
        if (!decibel_heights_enabled)
            append(buffer, size, &used, ",%.6f", height);
        else if (std::isinf(level))
            append(buffer, size, &used, ",-inf");
        else
            append(buffer, size, &used, ",%.6f", level);
    }
    return used;
}
