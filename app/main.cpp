// Entry point: sound set-up, the console prompt, the window, the event loop.
#include <GL/glut.h>

#include <cstdio>

#include "app/standard_streams.h"
#include "app/window.h"
#include "sound/sound.h"

int main(int argc, char** argv) {
    open_missing_standard_streams();
    setup_audio();
    std::fputs("press s to record sample  \n", stdout);
    std::fflush(stdout);
    create_window(&argc, argv);
    glutMainLoop();
    return 0;
}
