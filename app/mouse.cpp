// The mouse's handlers: they change the camera or the pointer's cell, and
// ask the surface view to draw; a move only asks for the next redisplay, so
// that a burst of motion draws one frame.
#include "app/mouse.h"

#include <GL/glut.h>

#include <cstdlib>

#include "app/view_keys.h"
#include "display/camera.h"
#include "display/history.h"
#include "display/pointer.h"
#include "display/surface_view.h"
#include "display/view_settings.h"
#include "display/window_services.h"

namespace {

// The wheel's buttons in freeglut.
constexpr int WHEEL_UP = 3;
constexpr int WHEEL_DOWN = 4;
// Degrees turned per pixel dragged, and world units moved per wheel step,
// at a display_scale of 1.
constexpr float DEGREES_PER_PIXEL = 0.3f;
constexpr float CLOSER_PER_STEP = 40.0f;
// A press and release less than this far apart (pixels) is a click.
constexpr int CLICK_SLACK = 3;

bool left_down = false;
bool dragged = false;
int press_x = 0, press_y = 0, last_x = 0, last_y = 0;

bool mouse_acts() { return playbacks_ended > 0; }

// GLUT counts y from the window's top; the display from its bottom.
int from_bottom(int y) { return window_height() - 1 - y; }

// The surface view with the pointer's cell as it now is, at the next
// redisplay.
void show_surface_soon() {
    shown_view = SURFACE_SHOWN;
    glutPostRedisplay();
}

// The cell under the pointer at (x, y), or none; whether that changed.
bool point_at(int x, int y) {
    int row = -1, column = 0;
    if (!cell_under(x, from_bottom(y), &row, &column)) row = -1;
    const bool changed = row != pointer_row || (row >= 0 && column != pointer_column) ||
                         (row >= 0 && (x != pointer_x || from_bottom(y) != pointer_y));
    pointer_row = row;
    pointer_column = column;
    pointer_x = x;
    pointer_y = from_bottom(y);
    return changed;
}

}  // namespace

void on_mouse_button(int button, int state, int x, int y) {
    if (!mouse_acts()) return;
    if ((button == WHEEL_UP || button == WHEEL_DOWN) && state == GLUT_DOWN) {
        start_key();
        move_camera(0.0f, 0.0f, button == WHEEL_UP ? CLOSER_PER_STEP : -CLOSER_PER_STEP);
        point_at(x, y);
        show_surface_soon();
        return;
    }
    if (button != GLUT_LEFT_BUTTON) return;
    if (state == GLUT_DOWN) {
        left_down = true;
        dragged = false;
        press_x = last_x = x;
        press_y = last_y = y;
        return;
    }
    if (!left_down) return;
    left_down = false;
    if (dragged) return;
    // A click: the cross-hair to the cell under the pointer.
    int row = 0, column = 0;
    start_key();
    if (cell_under(x, from_bottom(y), &row, &column)) {
        cursor_time = row;
        cursor_bin = column;
    }
    point_at(x, y);
    draw_surface();
}

void on_mouse_drag(int x, int y) {
    if (!mouse_acts() || !left_down) return;
    if (!dragged && std::abs(x - press_x) <= CLICK_SLACK && std::abs(y - press_y) <= CLICK_SLACK)
        return;
    dragged = true;
    const float per_pixel = DEGREES_PER_PIXEL / static_cast<float>(display_scale);
    move_camera(static_cast<float>(x - last_x) * per_pixel,
                static_cast<float>(y - last_y) * per_pixel, 0.0f);
    last_x = x;
    last_y = y;
    pointer_row = -1;  // the grid turns under the pointer: marked again once it rests
    show_surface_soon();
}

void on_mouse_move(int x, int y) {
    if (!mouse_acts() || shown_view != SURFACE_SHOWN) return;
    if (point_at(x, y)) glutPostRedisplay();
}
