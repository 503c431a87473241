// The three-line cross-hair readout and the units block, drawn as overlay
// text.
#include "display/readout.h"

#include <cstdio>

#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/units_block.h"
#include "display/view_settings.h"
#include "display/window_services.h"

void draw_readout() {
    // Large enough for any float printed with %10f and its label.
    char line[96];
    const int s = display_scale;
    std::snprintf(line, sizeof line, "%i        time", cursor_time);
    draw_text(15 * s, 85 * s, line);
    std::snprintf(line, sizeof line, "%10f        amp",
                  static_cast<double>(shown_row(cursor_time)[cursor_bin]));
    draw_text(15 * s, 70 * s, line);
    std::snprintf(line, sizeof line, "%i        frequency", cursor_bin);
    draw_text(15 * s, 55 * s, line);
    if (units_enabled) draw_units_block();
}

void draw_units_block() {
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    const int count = format_units(cursor_time, cursor_bin, lines);
    const int s = display_scale;
    for (int i = 0; i < count; ++i)
        draw_text(UNITS_X * s, (UNITS_BOTTOM + LINE_STEP * (count - 1 - i)) * s, lines[i]);
}
