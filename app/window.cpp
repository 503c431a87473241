// Creation of the program's window and registration of its callbacks.
#include "app/window.h"

#include <GL/glut.h>

#include "app/keys.h"
#include "app/scene.h"
#include "app/swap_control.h"
#include "display/live_view.h"
#include "display/surface_view.h"

namespace {

constexpr const char* WINDOW_TITLE =
    "s = record,       space = play back,       arrows=move cross hairs          esc=quit program";
constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 1024;

}  // namespace

void create_window(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutCreateWindow(WINDOW_TITLE);
    init_scene();
    request_swap_interval();
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_key);
    glutSpecialFunc(on_special_key);
    glutDisplayFunc(draw_live_row);
}
