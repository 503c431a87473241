// Buffer swap with frame pacing, window size and glyphs through GLUT.
#include "display/window_services.h"

#include <GL/gl.h>
#include <GL/glut.h>

#include <chrono>
#include <thread>

#include "glyphs/glyphs.h"

int display_scale = 1;
int frame_pacing_enabled = 1;

namespace {

using frame_clock = std::chrono::steady_clock;
constexpr auto FRAME_PERIOD = std::chrono::microseconds(1000000 / 60);

// Earliest time the next present may return.
frame_clock::time_point next_frame_due;

}  // namespace

void swap_frame() {
    glutSwapBuffers();
    if (!frame_pacing_enabled) return;
    // A swap synchronised to the display has already taken about a frame
    // period, so no wait arises; an unsynchronised one returns at once. A
    // late frame restarts the schedule instead of letting later ones catch up.
    auto now = frame_clock::now();
    if (now < next_frame_due) {
        std::this_thread::sleep_until(next_frame_due);
        now = next_frame_due;
    }
    next_frame_due = now + FRAME_PERIOD;
}

int window_width() { return glutGet(GLUT_WINDOW_WIDTH); }

int window_height() { return glutGet(GLUT_WINDOW_HEIGHT); }

int text_width(const char* text) {
    if (display_scale > 1 && glyphs_load(LINE_STEP * display_scale)) {
        int width = 0;
        for (const char* c = text; *c != '\0'; ++c)
            if (const glyph_bitmap* glyph = glyph_of(*c)) width += glyph->advance;
        return width;
    }
    return glutBitmapLength(GLUT_BITMAP_HELVETICA_18, reinterpret_cast<const unsigned char*>(text));
}

void draw_glyph(char c) {
    // GLUT's bitmap fonts come in fixed sizes: a scaled window's text is
    // drawn in the desktop's Helvetica at the scaled size, where there is one.
    if (display_scale > 1 && glyphs_load(LINE_STEP * display_scale)) {
        const glyph_bitmap* glyph = glyph_of(c);
        if (glyph == nullptr) return;
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
        glBitmap(glyph->width, glyph->height, static_cast<float>(glyph->x_origin),
                 static_cast<float>(glyph->y_origin), static_cast<float>(glyph->advance), 0.0f,
                 glyph->bits);
        glPopClientAttrib();
        return;
    }
    glutBitmapCharacter(GLUT_BITMAP_HELVETICA_18, static_cast<unsigned char>(c));
}
