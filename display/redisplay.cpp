// The window's display callback: the last picture, drawn again.
#include "display/redisplay.h"

#include <GL/gl.h>

#include "display/frame.h"
#include "display/live_view.h"
#include "display/surface_view.h"
#include "display/view_settings.h"

// Repeats the picture that shown_view names, which draw_surface sets again to the same value; the
// default case also ends in present_frame, so a set status line still appears.
void redisplay() {
    switch (shown_view) {
        case SURFACE_SHOWN:
            draw_surface();
            break;
        case WATERFALL_SHOWN:
            redraw_waterfall();
            break;
        default:
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            present_frame();
            break;
    }
}
