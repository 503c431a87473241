// Exact calls of the window's creation, the swap interval and the reshape:
// their order is what the program promises (the window's mode, place, size
// and title, then the scene's set-up, then the callbacks in their order; the
// reshape's viewport, then its projection). What the scene's state and the
// camera come to is checked on real GL (render_test.cpp).
#include "app/keys.h"
#include "app/mouse.h"
#include "app/view_keys.h"
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

TEST_F(DisplayFrames, WindowIsCreatedThenSetUpThenGivenItsCallbacks) {
    static char name[] = "waterfall";
    static char option[] = "-sync";
    char* argv[] = {name, option, nullptr};
    int argc = 2;
    create_window(&argc, argv);

    const gl_window_request& window = gl_window();
    EXPECT_EQ(window.display_mode, 18u) << "RGB, double-buffered, depth-buffered";
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 1024);
    EXPECT_EQ(
        window.title,
        "s = record,       space = play back,       arrows=move cross hairs          esc=quit "
        "program");
    EXPECT_EQ(window.reshape, &on_reshape);
    EXPECT_EQ(window.keyboard, &on_key);
    EXPECT_EQ(window.special, &on_special_key);
    EXPECT_EQ(window.display, &redisplay);
    EXPECT_EQ(window.mouse, &on_mouse_button);
    EXPECT_EQ(window.drag, &on_mouse_drag);
    EXPECT_EQ(window.move, &on_mouse_move);
    EXPECT_EQ(gl_calls_named("glutInit").at(0).args.at(0), 2.0) << "the command line goes to GLUT";

    // Toolkit set-up, window, what the desktop is told of it (the stand-in
    // offers no display, so nothing is told), scene state, the swap interval
    // (no display, so no extension), then the callbacks in their order, the
    // mouse's last.
    std::vector<std::string> order;
    for (const auto& name : gl_call_names())
        if (name.rfind("glut", 0) == 0 || name.rfind("glX", 0) == 0 || name == "glClearColor" ||
            name == "glDrawBuffer")
            order.push_back(name);
    EXPECT_EQ(order,
              (std::vector<std::string>{
                  "glutInit", "glutInitDisplayMode", "glutInitWindowPosition", "glutInitWindowSize",
                  "glutCreateWindow", "glXGetCurrentDisplay", "glClearColor", "glDrawBuffer",
                  "glXGetCurrentDisplay", "glutReshapeFunc", "glutKeyboardFunc", "glutSpecialFunc",
                  "glutDisplayFunc", "glutMouseFunc", "glutMotionFunc", "glutPassiveMotionFunc"}));
    EXPECT_EQ(gl_count("glutMainLoop"), 0) << "main enters the event loop itself";
}

TEST_F(DisplayFrames, SwapIntervalOneThroughTheFirstSwapControlExtensionOffered) {
    struct extension_case {
        const char* offered;
        const char* expected_call;  // nullptr: no request
    };
    const extension_case cases[] = {
        {"GLX_ARB_multisample GLX_EXT_swap_control GLX_SGI_swap_control", "glXSwapIntervalEXT"},
        {"GLX_MESA_swap_control GLX_SGI_swap_control", "glXSwapIntervalMESA"},
        {"GLX_SGI_swap_control", "glXSwapIntervalSGI"},
        {"GLX_EXT_swap_control_tear GLX_SGI_swap_control", "glXSwapIntervalSGI"},
        {"GLX_EXT_swap_control_tear GLX_MESA_swap_controlled", nullptr},
        {"GLX_OML_swap_method", nullptr},
        {"", nullptr},  // no display
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        gl_reset();
        gl_set_glx_extensions(c.offered);
        request_swap_interval();
        int requests = 0;
        for (const auto& call : gl_log()) {
            if (call.name.rfind("glXSwapInterval", 0) != 0) continue;
            ++requests;
            EXPECT_EQ(call.name, c.expected_call ? c.expected_call : "");
            EXPECT_EQ(call.args.back(), 1.0);
        }
        EXPECT_EQ(requests, c.expected_call ? 1 : 0);
    }
}

TEST_F(DisplayFrames, ReshapeSetsViewportAndPerspective) {
    struct reshape_case {
        int width, height;
        int viewport_height;
        double aspect;
    };
    const reshape_case cases[] = {
        {1280, 1024, 1024, 1.25},
        {800, 600, 600, 800.0 / 600.0},
        {333, 1000, 1000, 0.333},
        {640, 0, 1, 640.0},  // a zero-height window counts as one pixel high
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        gl_reset();
        on_reshape(c.width, c.height);
        expect_calls({{"glViewport", {0, 0, double(c.width), double(c.viewport_height)}},
                      {"glMatrixMode", {GL_PROJECTION}},
                      {"glLoadIdentity", {}},
                      {"gluPerspective", {70, c.aspect, 3, 1400}},
                      {"glMatrixMode", {GL_MODELVIEW}},
                      {"glLoadIdentity", {}}});
    }
}

}  // namespace
