// The live waterfall: each capture step stores the current spectrum as the
// next history row and draws only the segments joining it to the row before.
#include "display/live_view.h"

#include <GL/gl.h>

#include <algorithm>

#include "display/camera.h"
#include "display/capture.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/units.h"
#include "display/view_settings.h"
#include "display/window_services.h"

namespace {

// Rows written so far, for each row's stamp (display/capture.h).
int rows_written = 0;

// Stores the current spectrum as row r: its first ROW_BINS bins scaled into
// history, all of it beside, with where in the take it was heard.
void store_row(int r) {
    for (int b = 0; b < ROW_BINS; ++b)
        history[r][b] = static_cast<float>(spectrum[b] * HEIGHT_SCALE);
    std::copy_n(spectrum, SPECTRUM_BINS, row_spectrum[r]);
    row_centre[r] = heard_position - SPECTRUM_SIZE / 2;
    row_take[r] = takes_heard;
    row_stamp[r] = ++rows_written;
}

// The 149 segments that join row r (at depth z_row) to row r - 1 (at
// z_previous), in one batch: along time for every column, along frequency
// from column 1 on. Drawn at the heights of the axis and scale shown
// (display/columns.h, display/units.h); history keeps the stored ones.
void draw_row_joins(int r, float z_previous, float z_row) {
    const float* previous = shown_row(r - 1);
    const float* row = shown_row(r);
    float shown[ROW_BINS];
    for (int b = 0; b < ROW_BINS; ++b) shown[b] = shown_height(row[b]);
    glBegin(GL_LINES);
    for (int b = 0; b < ROW_BINS; ++b) {
        glVertex3f(cell_x(b), shown_height(previous[b]), z_previous);
        glVertex3f(cell_x(b), shown[b], z_row);
        if (b > 0) {
            glVertex3f(cell_x(b - 1), shown[b - 1], z_row);
            glVertex3f(cell_x(b), shown[b], z_row);
        }
    }
    glEnd();
}

void set_live_style() {
    glPointSize(1.0f);
    glLineWidth(static_cast<float>(display_scale));
    glColor3f(1.0f, 1.0f, 0.0f);
}

}  // namespace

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
    set_live_style();

    if (current_row == -1) {
        current_row = 0;
        glBegin(GL_POINTS);
        store_row(0);
        glEnd();
        present_frame();
        return;
    }

    depth_offset += 15;
    current_row += 1;
    last_row = current_row;
    const int r = current_row;
    store_row(r);
    draw_row_joins(r, static_cast<float>(depth_offset - 615),
                   static_cast<float>(depth_offset - 600));
    present_frame();
}

void clear_and_present() {
    shown_view = WATERFALL_SHOWN;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    present_frame();
}

void redraw_waterfall() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    apply_view_transform();
    set_live_style();
    // The capture began at depth 0, so row r lay at cell_z(r); its steps
    // drew in this order onto the picture the playback had cleared.
    for (int r = 1; r <= current_row; ++r) draw_row_joins(r, cell_z(r - 1), cell_z(r));
    present_frame();
}
