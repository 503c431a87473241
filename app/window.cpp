// Creation of the program's window, what it tells the desktop about itself,
// and registration of its callbacks.
#include "app/window.h"

#include <GL/glut.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "app/keys.h"
#include "app/mouse.h"
#include "app/scene.h"
#include "app/swap_control.h"
#include "app/title.h"
#include "app/view_keys.h"
#include "app/window_icon.h"
#include "display/redisplay.h"
#include "display/window_services.h"

namespace {

constexpr int WINDOW_X = 0;
constexpr int WINDOW_Y = 0;
constexpr int WINDOW_WIDTH = 1280;
constexpr int WINDOW_HEIGHT = 1024;

// WM_CLASS, instance and class alike: what the desktop entry's
// StartupWMClass names, so that a dock or task switcher finds the entry and
// its icon.
char WINDOW_CLASS[] = "waterfall";

// _NET_WM_ICON: for each size its width, its height and its pixels as ARGB,
// one to a 32-bit item (a long, as Xlib takes them), the icon's sizes one
// after the other.
constexpr int ICON_ITEMS = 2 * WINDOW_ICON_SIZE_COUNT + WINDOW_ICON_PIXELS;
long icon_items[ICON_ITEMS];

void fill_icon_items() {
    long* item = icon_items;
    const unsigned char* rgba = WINDOW_ICON_RGBA;
    for (const int size : WINDOW_ICON_SIZES) {
        *item++ = size;
        *item++ = size;
        for (int i = 0; i < size * size; ++i, rgba += 4)
            *item++ = static_cast<long>((static_cast<unsigned long>(rgba[3]) << 24) |
                                        (static_cast<unsigned long>(rgba[0]) << 16) |
                                        (static_cast<unsigned long>(rgba[1]) << 8) | rgba[2]);
    }
}

void name_window(Display* display, Window window) {
    XClassHint hint{WINDOW_CLASS, WINDOW_CLASS};
    XSetClassHint(display, window, &hint);
    fill_icon_items();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(icon_items),
                    ICON_ITEMS);
}

// Up to `count` items of the CARDINAL property `name` of `window` into
// `values`; how many there were (0 when it is not set).
int read_cardinals(Display* display, Window window, const char* name, long* values, int count) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, count, False, XA_CARDINAL, &type, &format,
                           &items, &left, &data) != Success)
        return 0;
    int read = 0;
    if (type == XA_CARDINAL && format == 32 && data != nullptr) {
        // Format 32 comes as longs, whatever their size.
        const long* longs = reinterpret_cast<const long*>(data);
        for (; read < static_cast<int>(items) && read < count; ++read) values[read] = longs[read];
    }
    if (data != nullptr) XFree(data);
    return read;
}

// Where the window manager keeps no panel or dock (its _NET_WORKAREA for the
// current desktop), or the whole screen without one.
struct area {
    long x, y, width, height;
};

area work_area(Display* display) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    area found{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    long desktop = 0;
    if (read_cardinals(display, root, "_NET_CURRENT_DESKTOP", &desktop, 1) != 1 || desktop < 0)
        desktop = 0;
    constexpr int MOST_DESKTOPS = 64;
    long areas[4 * MOST_DESKTOPS];
    const int items = read_cardinals(display, root, "_NET_WORKAREA", areas, 4 * MOST_DESKTOPS);
    if (desktop < MOST_DESKTOPS && items >= 4 * (desktop + 1)) {
        const long* a = &areas[4 * desktop];
        if (a[2] > 0 && a[3] > 0) found = {a[0], a[1], a[2], a[3]};
    }
    return found;
}

// The scale a desktop asks of its programs' windows on a high-resolution
// screen: GDK_SCALE where it holds a whole number of 1 or more (as GTK
// reads it), otherwise the X resource Xft.dpi over 96 (the dpi desktops set
// for twice the size is 192). Only whole scales count, so that the bitmap
// text stays sharp and a scale of 1 stays exactly as it was: Xft.dpi 144
// (one and a half) gives 1. At most MOST_SCALE.
constexpr int BASE_DPI = 96;
constexpr int MOST_SCALE = 4;

int desktop_scale(Display* display) {
    long scale = 1;
    const char* gdk_scale = std::getenv("GDK_SCALE");
    char* end = nullptr;
    const long asked = gdk_scale != nullptr ? std::strtol(gdk_scale, &end, 10) : 0;
    if (gdk_scale != nullptr && end != gdk_scale && *end == '\0' && asked >= 1) {
        scale = asked;
    } else if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        XrmDatabase database = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (database != nullptr && XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) &&
            value.addr != nullptr) {
            const double dpi = std::strtod(value.addr, nullptr);
            if (dpi >= 2 * BASE_DPI) scale = static_cast<long>(dpi / BASE_DPI);
        }
        if (database != nullptr) XrmDestroyDatabase(database);
    }
    return static_cast<int>(scale < MOST_SCALE ? scale : MOST_SCALE);
}

// 1280 x 1024 times the desktop's scale, where the work area holds it,
// with the window manager's frame, at the window's place; otherwise the
// largest that fits there. The
// window is placed and framed (glutCreateWindow waits until it is mapped).
void fit_to_work_area(Display* display, Window window) {
    const area work = work_area(display);
    long frame[4] = {0, 0, 0, 0};  // left, right, top, bottom
    read_cardinals(display, window, "_NET_FRAME_EXTENTS", frame, 4);
    int client_x = WINDOW_X, client_y = WINDOW_Y;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &client_x, &client_y,
                          &child);
    const long right_edge = work.x + work.width - frame[1];
    const long bottom_edge = work.y + work.height - frame[3];
    const long wanted_width = static_cast<long>(WINDOW_WIDTH) * display_scale;
    const long wanted_height = static_cast<long>(WINDOW_HEIGHT) * display_scale;
    long width = right_edge - client_x, height = bottom_edge - client_y;
    if (width > wanted_width) width = wanted_width;
    if (height > wanted_height) height = wanted_height;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (width != WINDOW_WIDTH || height != WINDOW_HEIGHT)
        glutReshapeWindow(static_cast<int>(width), static_cast<int>(height));
}

// Class, icon and size: what the desktop needs to know of the window, told
// as soon as it exists.
void introduce_window() {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return;
    const Window window = glXGetCurrentDrawable();
    if (window == 0) return;
    name_window(display, window);
    display_scale = desktop_scale(display);
    fit_to_work_area(display, window);
    XFlush(display);
}

}  // namespace

void create_window(int* argc, char** argv) {
    glutInit(argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(WINDOW_X, WINDOW_Y);
    glutInitWindowSize(WINDOW_WIDTH, WINDOW_HEIGHT);
    glutCreateWindow(window_title());
    title_window_made();
    introduce_window();
    init_scene();
    request_swap_interval();
    glutReshapeFunc(on_reshape);
    glutKeyboardFunc(on_key);
    glutSpecialFunc(on_special_key);
    glutDisplayFunc(redisplay);
    glutMouseFunc(on_mouse_button);
    glutMotionFunc(on_mouse_drag);
    glutPassiveMotionFunc(on_mouse_move);
}
