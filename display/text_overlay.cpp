// Shadowed bitmap text in window pixels and the three-line cross-hair readout.
#include "display/text_overlay.h"

#include <GL/gl.h>

#include <cstdio>

#include "display/history.h"
#include "display/units.h"
#include "display/window_services.h"

namespace {

// Draws `text` from (x, y); each line break moves the raster position down a
// line. The break itself still goes to the glyph drawer.
void draw_lines(int x, int y, const char* text) {
    int n = 0;
    glRasterPos2i(x, y);
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\n') {
            ++n;
            glRasterPos2i(x, y - LINE_STEP * display_scale * n);
        }
        draw_glyph(*c);
    }
}

}  // namespace

void draw_text(int x, int y, const char* text) {
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, window_width(), 0.0, window_height(), -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    // The shadow one pixel of the unscaled window right and down.
    glColor3ub(0, 0, 0);
    draw_lines(x + display_scale, y - display_scale, text);
    glColor3ub(255, 255, 255);
    draw_lines(x, y, text);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
}

void draw_readout() {
    // Large enough for any float printed with %10f and its label.
    char line[96];
    const int s = display_scale;
    std::snprintf(line, sizeof line, "%i        time", cursor_time);
    draw_text(15 * s, 85 * s, line);
    std::snprintf(line, sizeof line, "%10f        amp",
                  static_cast<double>(history[cursor_time][cursor_bin]));
    draw_text(15 * s, 70 * s, line);
    std::snprintf(line, sizeof line, "%i        frequency", cursor_bin);
    draw_text(15 * s, 55 * s, line);
    if (units_enabled) draw_units_block();
}

void draw_units_block() {
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    format_units(cursor_time, cursor_bin, lines);
    const int s = display_scale;
    for (int i = 0; i < UNITS_LINES; ++i)
        draw_text(UNITS_X * s, (UNITS_BOTTOM + LINE_STEP * (UNITS_LINES - 1 - i)) * s, lines[i]);
}
