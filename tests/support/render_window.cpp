// Opens the program's window for tests and benchmarks and reads frames back.
#include "tests/support/render_window.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/scene.h"
#include "app/window.h"
#include "display/window_services.h"

namespace {

// Marks every library loaded so far as never to be unloaded. The GL driver
// is unloaded when the display closes; its process-lifetime allocations
// would then reach the leak checker without a library name to suppress.
int keep_loaded(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

}  // namespace

// The leak checker of this machine's compiler (GCC 12) reads the dynamic
// thread-local blocks of the GL driver's libraries from a list it keeps,
// where after the window's reshape now and then an entry is garbage (a range
// from 0x89f): its thread-stopping tracer then crashes scanning it ("Tracer
// caught signal 11"). Without thread-local roots the check can only report
// more, never less; what the dynamic loader keeps for the libraries it
// loaded is then suppressed by name (tests/lsan.supp).
extern "C" const char* __lsan_default_options() {  // NOLINT(bugprone-reserved-identifier)
    return "use_tls=0";
}

void open_program_window() {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fputs("no X display: run under scripts/with-services\n", stderr);
        std::exit(1);
    }
    static char name[] = "waterfall-test";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    create_window(&argc, argv);
    // Let the server map and configure the window before anything is drawn.
    for (int i = 0; i < 20; ++i) {
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    on_reshape(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    dl_iterate_phdr(keep_loaded, nullptr);
    frame_pacing_enabled = 0;
}

bool resize_program_window(int width, int height) {
    glutReshapeWindow(width, height);
    for (int i = 0; i < 200; ++i) {
        glutMainLoopEvent();
        if (glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height) {
            on_reshape(width, height);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void close_program_window() {
    glutDestroyWindow(glutGetWindow());
    glutExit();
}

window_facts query_window() {
    window_facts facts;
    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    if (display == nullptr || window == 0) return facts;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return facts;
    facts.width = attributes.width;
    facts.height = attributes.height;
    facts.viewable = attributes.map_state == IsViewable;
    Window child;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &facts.root_x, &facts.root_y,
                          &child);
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        facts.title = name;
        XFree(name);
    }
    return facts;
}

rgb_image read_frame() {
    // Mesa's software swap copies the back buffer to the window and leaves it
    // as it was; unlike the window's pixels on the screen, it is not touched
    // by other tests' windows that may overlap this one.
    rgb_image image;
    image.width = glutGet(GLUT_WINDOW_WIDTH);
    image.height = glutGet(GLUT_WINDOW_HEIGHT);
    image.pixels.resize(size_t(image.width) * image.height * 3);
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGB, GL_UNSIGNED_BYTE, image.pixels.data());
    return image;
}

void write_ppm(const std::string& path, const rgb_image& image) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    for (int y = image.height - 1; y >= 0; --y)
        std::fwrite(image.at(0, y), 3, size_t(image.width), file);
    std::fclose(file);
}
