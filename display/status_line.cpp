// The status line over the picture, and the copy of a picture.
#include "display/status_line.h"

#include <GL/gl.h>

#include "display/redisplay.h"
#include "display/text_overlay.h"

// Keeps a line of text and a one-shot pixel request between frames; finish_frame serves both.
char status_line[STATUS_LINE_SIZE] = "";

namespace {

unsigned char* copy_pixels = nullptr;
int copy_width = 0;
int copy_height = 0;

}  // namespace

void clear_status_line() {
    if (status_line[0] == '\0') return;
    // Emptied before redisplay, whose new frame would otherwise draw the old text again.
    status_line[0] = '\0';
    redisplay();
}

void copy_next_picture(unsigned char* rgb, int width, int height) {
    copy_pixels = rgb;
    copy_width = width;
    copy_height = height;
}

void finish_frame() {
    if (copy_pixels != nullptr) {
        // Packs rows without padding: at GL's default alignment of 4, a 5-pixel row would take 16
        // bytes, not 15.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, copy_width, copy_height, GL_RGB, GL_UNSIGNED_BYTE, copy_pixels);
        copy_pixels = nullptr;
    }
    if (status_line[0] != '\0') draw_text(STATUS_X, STATUS_Y, status_line);
}
