// Entry point: the command line, sound set-up, the console prompt, the
// window, the event loop.
#include <GL/glut.h>

#include <cstdio>

#include "app/command_line.h"
#include "app/display_loss.h"
#include "app/standard_streams.h"
#include "app/take_file.h"
#include "app/window.h"
#include "console/console.h"
#include "sound/sound.h"

int main(int argc, char** argv) {
    open_missing_standard_streams();
    // Before the first line is written: a start with & must not stop on it.
    console_open();
    // The program's own arguments out, a sound file read; the rest is GLUT's.
    read_command_line(&argc, argv);
    read_take_file();
    setup_audio();
    use_take_file();
    std::fputs("press s to record sample  \n", stdout);
    std::fflush(stdout);
    create_window(&argc, argv);
    watch_for_display_loss();
    glutMainLoop();
    return 0;
}
