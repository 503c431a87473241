// The live waterfall: each capture step stores the current spectrum as the
// next history row and draws only the segments joining it to the row before.
#include "display/live_view.h"

#include <GL/gl.h>

#include "display/camera.h"
#include "display/history.h"
#include "display/units.h"
#include "display/window_services.h"

void draw_live_row() {
    glLoadIdentity();
    apply_view_transform();
    // Redisplays outside a playback (expose, resize) must not append rows,
    // and no row may go past the last one history holds.
    if (!live_view_enabled || !capture_running || spectrum == nullptr ||
        current_row >= HISTORY_ROWS - 1) {
        present_frame();
        return;
    }
    glPointSize(1.0f);
    glLineWidth(1.0f);
    glColor3f(1.0f, 1.0f, 0.0f);

    if (current_row == -1) {
        current_row = 0;
        glBegin(GL_POINTS);
        for (int b = 0; b < ROW_BINS; ++b)
            history[0][b] = static_cast<float>(spectrum[b] * HEIGHT_SCALE);
        glEnd();
        present_frame();
        return;
    }

    depth_offset += 15;
    current_row += 1;
    last_row = current_row;
    const int r = current_row;
    const float* previous = history[r - 1];
    float* row = history[r];
    const float z_previous = static_cast<float>(depth_offset - 615);
    const float z_row = static_cast<float>(depth_offset - 600);
    // Drawn at the heights of the scale shown; stored as they are.
    float shown[ROW_BINS];
    glBegin(GL_LINES);
    for (int b = 0; b < ROW_BINS; ++b) {
        row[b] = static_cast<float>(spectrum[b] * HEIGHT_SCALE);
        shown[b] = shown_height(row[b]);
        glVertex3f(cell_x(b), shown_height(previous[b]), z_previous);
        glVertex3f(cell_x(b), shown[b], z_row);
        if (b > 0) {
            glVertex3f(cell_x(b - 1), shown[b - 1], z_row);
            glVertex3f(cell_x(b), shown[b], z_row);
        }
    }
    glEnd();
    present_frame();
}

void clear_and_present() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    present_frame();
}
