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
            glRasterPos2i(x, y - LINE_STEP * n);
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

    glColor3ub(0, 0, 0);
    draw_lines(x + 1, y - 1, text);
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
    std::snprintf(line, sizeof line, "%i        time", cursor_time);
    draw_text(15, 85, line);
    std::snprintf(line, sizeof line, "%10f        amp",
                  static_cast<double>(history[cursor_time][cursor_bin]));
    draw_text(15, 70, line);
    std::snprintf(line, sizeof line, "%i        frequency", cursor_bin);
    draw_text(15, 55, line);
    if (units_enabled) draw_units_block();
}

void draw_units_block() {
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    format_units(cursor_time, cursor_bin, lines);
    for (int i = 0; i < UNITS_LINES; ++i)
        draw_text(UNITS_X, UNITS_BOTTOM + LINE_STEP * (UNITS_LINES - 1 - i), lines[i]);
}
