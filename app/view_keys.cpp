// The arrow keys and the inspection keys u, p and d: each changes what the
// surface view shows, then asks it to draw.
#include "app/view_keys.h"

#include <GL/glut.h>

#include "analysis/analysis.h"
#include "display/band_warning.h"
#include "display/camera.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/peak_walk.h"
#include "display/pointer.h"
#include "display/redisplay.h"
#include "display/surface_view.h"
#include "display/view_settings.h"

// Changes the shared cross-hair, axis and analysis settings, then calls draw_surface to show the
// result. view_special_key runs start_key itself, while the other key functions count on on_key
// having done so. The cross-hair is kept as a column index, whose frequency depends on the axis
// and the range shown. The functions that change these therefore take the column's frequency first
// and look up the column holding it afterwards.
void start_key() {
    pointer_row = -1;
    if (clear_status_line()) redisplay();
}

void tell_of_sound_outside() {
    if (sound_outside_shown(status_line, STATUS_LINE_SIZE)) redisplay();
}

void view_special_key(int key) {
    start_key();
    switch (key) {
        case GLUT_KEY_LEFT:
            if (cursor_bin > 0) --cursor_bin;
            break;
        case GLUT_KEY_UP:
            if (cursor_time > 0) --cursor_time;
            break;
        case GLUT_KEY_RIGHT:
            if (cursor_bin < ROW_BINS - 1) ++cursor_bin;
            break;
        case GLUT_KEY_DOWN:
            // last_row is itself a valid row, whereas ROW_BINS is a count, so the bins stop one
            // below it.
            if (cursor_time < last_row) ++cursor_time;
            break;
        case GLUT_KEY_HOME:
            // Back to the fixed camera; nothing to draw where it is there.
            if (!camera_home()) return;
            break;
        default:
            return;
    }
    draw_surface();
}

void toggle_units() {
    units_enabled = !units_enabled;
    draw_surface();
}

void move_to_next_peak() {
    int time = 0, bin = 0;
    // When next_peak finds none, the cross-hair stays where it is.
    if (next_peak(&time, &bin)) {
        cursor_time = time;
        cursor_bin = bin;
    }
    draw_surface();
}

void toggle_decibel_heights() {
    decibel_heights_enabled = !decibel_heights_enabled;
    draw_surface();
}

void next_frequency_axis() {
    const double hz = column_centre_hz(cursor_bin);
    frequency_axis = (frequency_axis + 1) % AXIS_COUNT;
    show_whole_range();
    cursor_bin = column_holding(hz);
    draw_surface();
}

namespace {

void zoom(double factor) {
    if (frequency_axis == AXIS_BINS) return;
    const double hz = column_centre_hz(cursor_bin);
    // When zoom_shown_range returns false the cross-hair keeps its column; the surface is drawn
    // either way.
    if (zoom_shown_range(hz, factor)) cursor_bin = column_holding(hz);
    draw_surface();
}

}  // namespace

void zoom_in() { zoom(0.5); }

void zoom_out() { zoom(2.0); }

void next_analysis_size() {
    if (frequency_axis == AXIS_BINS) return;
    int next = 0;
    while (next < ANALYSIS_SIZE_COUNT && ANALYSIS_SIZES[next] != analysis_size) ++next;
    // The last size wraps to the first: with 4 sizes, index 3 gives (3 + 1) % 4 = 0. A size
    // missing from the table ends the search at 4, which gives index 1.
    analysis_size = ANALYSIS_SIZES[(next + 1) % ANALYSIS_SIZE_COUNT];
    const double hz = column_centre_hz(cursor_bin);
    fit_shown_range();
    cursor_bin = column_holding(hz);
    draw_surface();
}
