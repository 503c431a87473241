// The end of the program when its display or its window goes away.
//
// Xlib's own handler for a broken connection calls exit(), and the exit
// handlers (freeglut's closes the display and the GL context) then run on the
// broken connection, inside whatever GL call was under way. freeglut ignores
// the DestroyNotify of a window destroyed by another client, so the program
// would live on without one. Both end here instead, with _exit after doing by
// hand what the exit handlers would have done for us.
#include "app/display_loss.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <unistd.h>

#include <cstdio>

#include "console/console.h"
#include "sound/sound.h"

// Last: its macros would disturb the headers above.
#include <X11/Xlibint.h>

namespace {

constexpr const char* DISPLAY_LOST = "Lost the connection to the display.\n";

Window program_window = 0;
Bool (*queue_destroy_notify)(Display*, XEvent*, xEvent*) = nullptr;

[[noreturn]] void end_without_display(const char* line) {
    console_restore();
    // Its streams would go with the process anyway; this ends them in order.
    FSOUND_Close();
    if (line != nullptr) std::fputs(line, stdout);
    std::fflush(stdout);
    _exit(0);
}

int on_connection_lost(Display*) { end_without_display(DISPLAY_LOST); }

// freeglut destroys the window itself on the ordinary ends (Esc's exit, a
// close from the window's frame): those keep their own way out.
void on_window_closing() { program_window = 0; }

// Runs as Xlib reads each DestroyNotify off the connection, during the event
// loop's wait as well as inside a GL call of a playback: no polling needed.
Bool on_destroy_notify(Display* display, XEvent* event, xEvent* wire) {
    const Bool queued = queue_destroy_notify(display, event, wire);
    if (event->xdestroywindow.window == program_window) end_without_display(nullptr);
    return queued;
}

}  // namespace

void watch_for_display_loss() {
    XSetIOErrorHandler(on_connection_lost);
    Display* display = glXGetCurrentDisplay();
    program_window = glXGetCurrentDrawable();
    if (display == nullptr || program_window == 0) return;
    glutCloseFunc(on_window_closing);
    queue_destroy_notify = XESetWireToEvent(display, DestroyNotify, on_destroy_notify);
}
