// The surface view with every segment in its own batch, each setting its own
// colour and width, at the heights of the scale shown.
#include "tests/support/surface_reference.h"

#include <GL/gl.h>

#include "display/camera.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/readout.h"
#include "display/units.h"
#include "display/window_services.h"

// Each grid point sends up to two one-segment batches, one to the next column and one to the next
// row, and each sets its full line state first.
void draw_surface_reference() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    apply_view_transform();
    // Stops a row early because history[i + 1] is read below; j + 1 likewise reaches column 74.
    for (int i = 0; i < last_row - 1; ++i) {
        for (int j = 0; j < 74; ++j) {
            glColor3f(1, 1, 0);
            glLineWidth(1);
            if (i == cursor_time) {
                glColor3f(1, 0, 0);
                glLineWidth(4);
            }
            glBegin(GL_LINES);
            // Columns lie 5 apart with j = 50 at x = 0, so j = 0 gives -250.
            glVertex3f(float((j - 50) * 5), shown_height(history[i][j]), float(15 * i - 600));
            glVertex3f(float((j - 50 + 1) * 5), shown_height(history[i][j + 1]),
                       float(15 * i - 600));
            glEnd();

            // GL state persists, so the red, wide setting must be undone here.
            glColor3f(1, 1, 0);
            glLineWidth(1);
            if (j == cursor_bin) {
                glColor3f(0, 1, 0);
                glLineWidth(4);
            }
            glBegin(GL_LINES);
            glVertex3f(float((j - 50) * 5), shown_height(history[i][j]), float(15 * i - 600));
            // Row i + 1: 15 * (i + 1) - 600 = 15 * i - 585.
            glVertex3f(float((j - 50) * 5), shown_height(history[i + 1][j]), float(15 * i - 585));
            glEnd();
        }
    }
    draw_readout();
    present_frame();
}
