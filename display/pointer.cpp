// Picking the cell under the pointer, and the mark and line the surface
// view draws for it.
#include "display/pointer.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstring>

#include "display/camera.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/units.h"
#include "display/units_block.h"
#include "display/window_services.h"

// Finds the grid cell nearest a window point by projecting every cell, and separately marks and
// labels the cell held in these four variables. cell_under only returns its result through its
// arguments; the caller decides whether to store it here for draw_pointer_cell.
int pointer_row = -1;
int pointer_column = 0;
int pointer_x = 0;
int pointer_y = 0;

bool cell_under(int x, int y, int* row, int* column) {
    if (last_row < 2) return false;
    glLoadIdentity();
    apply_view_transform();
    const window_projection through = current_projection();
    const double reach = static_cast<double>(POINTER_REACH) * display_scale;
    // Distances stay squared, and starting at the limit rejects farther cells: at display_scale 2
    // the reach is 16, so best is 256, and a cell 10 across and 12 up (244) is taken.
    double best = reach * reach;
    bool found = false;
    for (int r = 0; r < last_row; ++r) {
        const float* heights = shown_row(r);
        for (int c = 0; c < ROW_BINS; ++c) {
            double wx = 0.0, wy = 0.0;
            if (!project_point(through, cell_x(c), shown_height(heights[c]), cell_z(r), &wx, &wy))
                continue;
            const double distance = (wx - x) * (wx - x) + (wy - y) * (wy - y);
            // Equality admits a cell exactly at the reach and lets the later row, then column, win
            // a tie.
            if (distance <= best) {
                best = distance;
                *row = r;
                *column = c;
                found = true;
            }
        }
    }
    return found;
}

void draw_pointer_cell() {
    // Also refuses a row held from before reset_history put last_row back to 0.
    if (pointer_row < 0 || pointer_row >= last_row) return;
    // A white point over the cell, above whatever the grid drew there.
    const float height = shown_height(shown_row(pointer_row)[pointer_column]);
    glDisable(GL_DEPTH_TEST);
    glPointSize(7.0f * static_cast<float>(display_scale));
    glColor3f(1.0f, 1.0f, 1.0f);
    glBegin(GL_POINTS);
    glVertex3f(cell_x(pointer_column), height, cell_z(pointer_row));
    glEnd();
    glPointSize(1.0f);
    glEnable(GL_DEPTH_TEST);
    // Its time, level and frequency, each as the units block writes it.
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    format_units(pointer_row, pointer_column, lines);
    char line[3 * UNITS_LINE_SIZE] = "";
    for (int i = 0; i < 3; ++i) {
        // Cuts the line at its first run of eight spaces, dropping what follows.
        char* label = std::strstr(lines[i], "        ");
        if (label != nullptr) *label = '\0';
        // The bound leaves room for the terminator; three full lines and two gaps would overrun
        // the buffer by a few characters, so the tail is cut instead.
        std::strncat(line, i == 0 ? "" : "   ", sizeof line - std::strlen(line) - 1);
        std::strncat(line, lines[i], sizeof line - std::strlen(line) - 1);
    }
    const int s = display_scale;
    draw_text(pointer_x + 14 * s, pointer_y - 6 * s, line);
}
