// The surface view of the captured grid and the arrow keys that move the
// cross-hair over it.
#include "display/surface_view.h"

#include <GL/gl.h>
#include <GL/glut.h>

#include "app/scene.h"
#include "display/history.h"
#include "display/text_overlay.h"
#include "display/window_services.h"

namespace {

enum line_style { NO_STYLE, PLAIN, ROW_MARK, COLUMN_MARK };

// Style of the open batch of segments; NO_STYLE when none is open.
line_style open_style = NO_STYLE;

// Consecutive segments of one colour and width share a batch: the picture
// is the same as one batch per segment, at a fraction of the calls.
void use_style(line_style style) {
    if (style == open_style) return;
    if (open_style != NO_STYLE) glEnd();
    switch (style) {
        case ROW_MARK:
            glColor3f(1.0f, 0.0f, 0.0f);
            glLineWidth(4.0f);
            break;
        case COLUMN_MARK:
            glColor3f(0.0f, 1.0f, 0.0f);
            glLineWidth(4.0f);
            break;
        default:
            glColor3f(1.0f, 1.0f, 0.0f);
            glLineWidth(1.0f);
            break;
    }
    glBegin(GL_LINES);
    open_style = style;
}

}  // namespace

void on_special_key(int key, int, int) {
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
            if (cursor_time < last_row) ++cursor_time;
            break;
        default:
            return;
    }
    draw_surface();
}

void draw_surface() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    apply_view_transform();

    for (int i = 0; i < last_row - 1; ++i) {
        const float* row = history[i];
        const float* next = history[i + 1];
        const float z = static_cast<float>(15 * i - 600);
        const float z_next = static_cast<float>(15 * i - 585);
        const line_style frequency_style = i == cursor_time ? ROW_MARK : PLAIN;
        for (int j = 0; j < ROW_BINS - 1; ++j) {
            const float x = static_cast<float>((j - 50) * 5);
            use_style(frequency_style);
            glVertex3f(x, row[j], z);
            glVertex3f(static_cast<float>((j - 50 + 1) * 5), row[j + 1], z);
            use_style(j == cursor_bin ? COLUMN_MARK : PLAIN);
            glVertex3f(x, row[j], z);
            glVertex3f(x, next[j], z_next);
        }
    }
    if (open_style != NO_STYLE) glEnd();
    open_style = NO_STYLE;

    draw_readout();
    present_frame();
}
