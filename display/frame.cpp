// Shadowed bitmap text in window pixels, the status line over the picture,
// the copy of a picture, and the present that finishes each frame.
#include "display/frame.h"

#include <GL/gl.h>

#include "display/window_services.h"

char status_line[STATUS_LINE_SIZE] = "";

namespace {

unsigned char* copy_pixels = nullptr;
int copy_width = 0;
int copy_height = 0;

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

bool clear_status_line() {
    if (status_line[0] == '\0') return false;
    status_line[0] = '\0';
    return true;
}

void copy_next_picture(unsigned char* rgb, int width, int height) {
    copy_pixels = rgb;
    copy_width = width;
    copy_height = height;
}

void present_frame() {
    if (copy_pixels != nullptr) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, copy_width, copy_height, GL_RGB, GL_UNSIGNED_BYTE, copy_pixels);
        copy_pixels = nullptr;
    }
    if (status_line[0] != '\0') draw_text(STATUS_X, STATUS_Y, status_line);
    swap_frame();
}
