// Exact frames of the scene set-up, the live waterfall, the text overlay and
// the surface view, read from the recording GL stand-in.
#include <GL/gl.h>
#include <GL/glut.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/keys.h"
#include "app/scene.h"
#include "app/swap_control.h"
#include "app/window.h"
#include "display/camera.h"
#include "display/history.h"
#include "display/live_view.h"
#include "display/redisplay.h"
#include "display/surface_view.h"
#include "display/text_overlay.h"
#include "display/units.h"
#include "display/window_services.h"
#include "tests/doubles/gl/gl_log.h"
#include "tests/support/surface_reference.h"

namespace {

// One call as the log should show it. Arguments are doubles whatever the call takes, so enums,
// pixel counts and angles share one list: {"glEnable", {GL_DEPTH_TEST}} sits beside {"glRotatef",
// {35, 1, 0, 0}}.
struct expected_call {
    std::string name;
    std::vector<double> args;
};

// Compares the whole log with `expected`, name by name and argument by argument.
void expect_calls(const std::vector<expected_call>& expected) {
    const auto& log = gl_log();
    // A log of another length ends the comparison here, which keeps log[i] in range below; the
    // message lists the recorded names so the extra or absent call can be spotted. The assertion
    // returns from this helper alone, and the calling test carries on.
    ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(gl_call_names());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].name, expected[i].name) << "call " << i;
        // Equal counts are required before the inner loop indexes both lists. The arguments are
        // then compared as doubles to within a few units in the last place, so a computed aspect
        // such as 800.0 / 600.0 needs no tolerance of its own.
        ASSERT_EQ(log[i].args.size(), expected[i].args.size())
            << "call " << i << " " << log[i].name;
        for (size_t a = 0; a < expected[i].args.size(); ++a)
            EXPECT_DOUBLE_EQ(log[i].args[a], expected[i].args[a])
                << "call " << i << " " << log[i].name;
    }
}

// GL multiplies each new matrix on the right, so a vertex meets these calls from the last to the
// first: it is moved by (-50, -400, -700), turned -25 degrees about y, then tilted 35 degrees
// about x. Swapping the calls would give another view, which is why their order is compared too.
const std::vector<expected_call> CAMERA = {
    {"glRotatef", {35, 1, 0, 0}},
    {"glRotatef", {-25, 0, 1, 0}},
    {"glTranslatef", {-50, -400, -700}},
};

// The opening of a live step: the matrix is reset before the camera is multiplied on. Without the
// reset each frame's camera would pile up on the previous one.
std::vector<expected_call> identity_and_camera() {
    std::vector<expected_call> calls = {{"glLoadIdentity", {}}};
    calls.insert(calls.end(), CAMERA.begin(), CAMERA.end());
    return calls;
}

// Joins two pieces of an expected log, so a frame can be written as its camera followed by its
// drawing. The left list is taken by value and extended, which leaves named lists such as CAMERA
// unchanged. A bare braced list cannot be an operand, hence the spelled-out vector type at the
// uses.
std::vector<expected_call> operator+(std::vector<expected_call> a,
                                     const std::vector<expected_call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Static storage, because set_spectrum leaves the global pointer spectrum aimed at this array and
// later live steps read through it after set_spectrum has returned.
float spectrum_values[1024];

// Every test starts from the program's start-up state with an empty log.
class DisplayFrames : public ::testing::Test {
protected:
    // Table-driven tests also call this by hand at the start of a case, to drop what the case
    // before left in the grid, the cursor and the log. Anything a case sets up must therefore come
    // after the call. Pacing is switched off so that presents do not wait.
    void SetUp() override {
        reset_display_state();
        frame_pacing_enabled = 0;
        gl_reset();
    }
    void TearDown() override {
        EXPECT_TRUE(gl_errors().empty()) << ::testing::PrintToString(gl_errors());
    }

    // Fills the spectrum array with distinct magnitudes for capture step `step`.
    static void set_spectrum(int step) {
        // Within a step the magnitude grows by 0.001 a bin, and a given bin grows by 0.01 a step.
        // Bin 5 of step 3 is 0.006 + 0.03 = 0.036, so a row stored from the wrong step or shifted
        // by a bin shows up in the heights.
        for (int b = 0; b < 1024; ++b)
            spectrum_values[b] = 0.001f * float(b + 1) + 0.01f * float(step);
        spectrum = spectrum_values;
    }
    // The height history should hold for a magnitude: 0.011 becomes 5.5. The product is formed in
    // double and then narrowed to float, since the tests compare stored heights for exact
    // equality.
    static float stored(float magnitude) { return static_cast<float>(magnitude * 500.0); }
    // A playback's capture of `rows` rows, step k taking set_spectrum(step_base + k).
    static void capture(int rows, int step_base) {
        // Both flags must be on for a live step to store a row, and current_row = -1 makes the
        // first step store row 0. last_row is not reset here: the first step leaves it and the
        // second one sets it, so callers need at least two rows to get last_row = rows - 1. The
        // live view stays enabled afterwards.
        live_view_enabled = 1;
        capture_running = 1;
        current_row = -1;
        depth_offset = 0;
        for (int k = 0; k < rows; ++k) {
            set_spectrum(step_base + k);
            draw_live_row();
        }
        capture_running = 0;
    }
};

// --- scene

TEST_F(DisplayFrames, InitSceneSetsClearColourDepthShadingAndBackBuffer) {
    // The whole log is compared, so a further state call in init_scene, or a change in their
    // order, has to be entered here as well.
    init_scene();
    expect_calls({{"glClearColor", {0, 0, 1, 1}},
                  {"glDepthFunc", {GL_LESS}},
                  {"glEnable", {GL_DEPTH_TEST}},
                  {"glShadeModel", {GL_SMOOTH}},
                  {"glDrawBuffer", {GL_BACK}}});
}

TEST_F(DisplayFrames, WindowIsCreatedThenSetUpThenGivenItsCallbacks) {
    // Writable arrays, since glutInit takes char** and may edit the argument list; the closing
    // nullptr is what C programs expect at argv[argc].
    static char name[] = "waterfall";
    static char option[] = "-sync";
    char* argv[] = {name, option, nullptr};
    int argc = 2;
    create_window(&argc, argv);

    const gl_window_request& window = gl_window();
    // The mode is a bit mask: GLUT_RGB is 0, GLUT_DOUBLE is 2 and GLUT_DEPTH is 16, which add up
    // to 18.
    EXPECT_EQ(window.display_mode, 18u) << "RGB, double-buffered, depth-buffered";
    EXPECT_EQ(window.x, 0);
    EXPECT_EQ(window.y, 0);
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 1024);
    EXPECT_EQ(
        window.title,
        "s = record,       space = play back,       arrows=move cross hairs          esc=quit "
        "program");
    // Other tests call on_reshape, on_special_key and redisplay directly; these address checks are
    // what tie those handlers to the window's own events.
    EXPECT_EQ(window.reshape, &on_reshape);
    EXPECT_EQ(window.keyboard, &on_key);
    EXPECT_EQ(window.special, &on_special_key);
    EXPECT_EQ(window.display, &redisplay);
    EXPECT_EQ(gl_calls_named("glutInit").at(0).args.at(0), 2.0) << "the command line goes to GLUT";

    // Toolkit set-up, window, what the desktop is told of it (the stand-in
    // offers no display, so nothing is told), scene state, the swap interval
    // (no display, so no extension), then the callbacks in their order.
    std::vector<std::string> order;
    // rfind(prefix, 0) == 0 is a starts-with test. Of the plain GL calls just glClearColor and
    // glDrawBuffer are kept: they are the first and last calls of init_scene, so they mark where
    // the scene set-up begins and ends among the toolkit calls.
    for (const auto& name : gl_call_names())
        if (name.rfind("glut", 0) == 0 || name.rfind("glX", 0) == 0 || name == "glClearColor" ||
            name == "glDrawBuffer")
            order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{
                         "glutInit", "glutInitDisplayMode", "glutInitWindowPosition",
                         "glutInitWindowSize", "glutCreateWindow", "glXGetCurrentDisplay",
                         "glClearColor", "glDrawBuffer", "glXGetCurrentDisplay", "glutReshapeFunc",
                         "glutKeyboardFunc", "glutSpecialFunc", "glutDisplayFunc"}));
    EXPECT_EQ(gl_count("glutMainLoop"), 0) << "main enters the event loop itself";
}

TEST_F(DisplayFrames, SwapIntervalOneThroughTheFirstSwapControlExtensionOffered) {
    struct extension_case {
        const char* offered;
        const char* expected_call;  // nullptr: no request
    };
    // The order of preference is EXT, then MESA, then SGI, whatever else is on offer. Names must
    // match as whole words: GLX_EXT_swap_control_tear contains the EXT name and
    // GLX_MESA_swap_controlled begins with the MESA one, yet neither may count, so the fourth case
    // falls through to SGI and the fifth makes no request.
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
        // Empties the log before the extension string is set, so that the count below covers this
        // case's requests alone.
        gl_reset();
        gl_set_glx_extensions(c.offered);
        request_swap_interval();
        int requests = 0;
        for (const auto& call : gl_log()) {
            // The shared prefix catches a request through any of the three functions, so one made
            // through the wrong extension is seen too.
            if (call.name.rfind("glXSwapInterval", 0) != 0) continue;
            ++requests;
            // Where no request is expected the name is compared with an empty string, which a name
            // with this prefix cannot equal, so a stray request fails here as well as in the
            // count.
            EXPECT_EQ(call.name, c.expected_call ? c.expected_call : "");
            // The interval is read from the end of the list because the functions differ in what
            // precedes it: the EXT one takes a display and a drawable first, the MESA and SGI ones
            // take the interval alone.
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
    // The aspect is the width over the height used for the viewport: 1280 / 1024 = 1.25 and 333 /
    // 1000 = 0.333. At height 0 the divisor becomes 1, which avoids a division by zero and gives
    // 640.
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
        // The sequence must end with the modelview matrix selected. The drawing code loads its
        // identity and camera without choosing a matrix first, so leaving the projection current
        // would overwrite the perspective on the next frame.
        expect_calls({{"glViewport", {0, 0, double(c.width), double(c.viewport_height)}},
                      {"glMatrixMode", {GL_PROJECTION}},
                      {"glLoadIdentity", {}},
                      {"gluPerspective", {70, c.aspect, 3, 1400}},
                      {"glMatrixMode", {GL_MODELVIEW}},
                      {"glLoadIdentity", {}}});
    }
}

TEST_F(DisplayFrames, CameraRotatesThenTranslates) {
    // The log holds no glLoadIdentity: the function multiplies onto whatever matrix is current,
    // and resetting it beforehand is the caller's part.
    apply_view_transform();
    expect_calls(CAMERA);
}

// --- live waterfall

TEST_F(DisplayFrames, OutsideACaptureTheLiveStepOnlyPresents) {
    struct state_case {
        int live_view, capturing;
    };
    // A row is stored only when both flags are on. These are the three other combinations, and
    // each flag on its own must not be enough.
    const state_case cases[] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "live view " << c.live_view << ", capturing " << c.capturing);
        SetUp();
        set_spectrum(0);
        live_view_enabled = c.live_view;
        capture_running = c.capturing;
        // A state as it stands after 13 rows: newest row 12, offset 15 * 12 = 180. Values away
        // from the start-up ones make an unwanted reset as visible as an unwanted advance.
        current_row = 12;
        last_row = 12;
        depth_offset = 180;
        history[12][3] = 7.0f;
        // Three calls in a row, to show that repeated idle steps neither build up camera
        // transforms nor creep forward through the grid.
        for (int call = 0; call < 3; ++call) draw_live_row();
        expect_calls(identity_and_camera() + std::vector<expected_call>{{"glutSwapBuffers", {}}} +
                     identity_and_camera() + std::vector<expected_call>{{"glutSwapBuffers", {}}} +
                     identity_and_camera() + std::vector<expected_call>{{"glutSwapBuffers", {}}});
        EXPECT_EQ(current_row, 12);
        EXPECT_EQ(last_row, 12);
        EXPECT_EQ(depth_offset, 180);
        // Row 13 is where the next capture step would store. Bin 3 of the spectrum set above is
        // 0.004, so a stored row would leave 2 here instead of 0.
        EXPECT_EQ(history[13][3], 0.0f);
    }
}

TEST_F(DisplayFrames, FirstCaptureStepStoresRowZeroAndDrawsNothing) {
    live_view_enabled = 1;
    capture_running = 1;
    // Set to something other than the start-up 0, so the check below can tell that the first step
    // leaves last_row alone; it changes once there is a second row to join.
    last_row = 7;  // left by an earlier capture
    set_spectrum(0);
    draw_live_row();
    // Row 0 has no row before it to join, so the batch is opened and closed without a vertex. The
    // style calls and the present still happen.
    expect_calls(identity_and_camera() + std::vector<expected_call>{{"glPointSize", {1}},
                                                                    {"glLineWidth", {1}},
                                                                    {"glColor3f", {1, 1, 0}},
                                                                    {"glBegin", {GL_POINTS}},
                                                                    {"glEnd", {}},
                                                                    {"glutSwapBuffers", {}}});
    EXPECT_TRUE(gl_vertices().empty());
    EXPECT_EQ(current_row, 0);
    EXPECT_EQ(last_row, 7);
    EXPECT_EQ(depth_offset, 0);
    for (int b = 0; b < ROW_BINS; ++b) EXPECT_EQ(history[0][b], stored(spectrum_values[b])) << b;
    EXPECT_EQ(history[0][ROW_BINS], 0.0f) << "only the first 75 bins are kept";
}

// On the decibel scale the same segments join the rows at their decibel
// heights, and the rows are stored as the spectrum says.
TEST_F(DisplayFrames, SecondCaptureStepJoinsRowOneToRowZero) {
    for (const int decibels : {0, 1}) {
        SCOPED_TRACE(decibels ? "decibels" : "linear");
        SetUp();
        decibel_heights_enabled = decibels;
        // Turns a stored height into the one that should be drawn. The expected segments pass
        // through it while the history checks do not, which pins the decibel scale to the drawing
        // and keeps it out of the stored data.
        const auto drawn = [decibels](float h) { return decibels ? decibel_height(h) : h; };
        live_view_enabled = 1;
        capture_running = 1;
        set_spectrum(0);
        draw_live_row();
        set_spectrum(1);
        // Drops the first step's calls, so the segments, the batch count and the present counted
        // below belong to the second step alone.
        gl_log_clear();
        draw_live_row();

        EXPECT_EQ(current_row, 1);
        EXPECT_EQ(last_row, 1);
        EXPECT_EQ(depth_offset, 15);
        for (int b = 0; b < ROW_BINS; ++b)
            EXPECT_EQ(history[1][b], stored(spectrum_values[b])) << b;

        // The expected lines in drawing order. Each bin first joins its height in row 0 (z = -600)
        // to that in row 1 (z = -600 + 15 = -585), then, from bin 1 on, joins its left neighbour
        // within row 1. Bins are 5 apart with bin 50 at x = 0, so bin 0 stands at -250 and bin 74
        // at 120.
        std::vector<gl_segment> expected;
        for (int b = 0; b < ROW_BINS; ++b) {
            const float x = float((b - 50) * 5);
            const float row = drawn(history[1][b]);
            expected.push_back({{x, drawn(history[0][b]), -600}, {x, row, -585}, {1, 1, 0}, 1, 0});
            if (b > 0)
                expected.push_back(
                    {{x - 5, drawn(history[1][b - 1]), -585}, {x, row, -585}, {1, 1, 0}, 1, 0});
        }
        const auto segments = gl_segments();
        // 75 lines between the rows and 74 along the new row make 149. The assertion must hold
        // before expected[s] is indexed by the drawn count.
        ASSERT_EQ(segments.size(), 149u);
        for (size_t s = 0; s < segments.size(); ++s) {
            SCOPED_TRACE(::testing::Message() << "segment " << s);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(segments[s].from[k], expected[s].from[k]);
                EXPECT_EQ(segments[s].to[k], expected[s].to[k]);
                EXPECT_EQ(segments[s].color[k], expected[s].color[k]);
            }
            EXPECT_EQ(segments[s].line_width, 1.0f);
        }
        // Bin 0 of row 1: a magnitude of 0.011, -39.17 dBFS, drawn at 163.31 in decibels.
        EXPECT_NEAR(segments[0].to[1], decibels ? 163.31f : 5.5f, 0.01f);
        // The 149 lines go out as one batch, not one batch a line.
        EXPECT_EQ(gl_batch_count(GL_LINES), 1);
        EXPECT_EQ(gl_call_names().back(), "glutSwapBuffers");
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        EXPECT_EQ(gl_count("glClear"), 0) << "the live view adds to the picture";
        // Checked inside the loop so that an error is reported under the trace of the scale that
        // caused it.
        EXPECT_TRUE(gl_errors().empty()) << ::testing::PrintToString(gl_errors());
    }
}

TEST_F(DisplayFrames, CaptureStopsStoringAfterTheLastHistoryRow) {
    live_view_enabled = 1;
    capture_running = 1;
    // Starts one row short of the end. The first step fills the last row in the normal way, and
    // the steps after it find no room, so they must leave the three counters, the grid and the
    // picture as they are.
    current_row = HISTORY_ROWS - 2;
    last_row = HISTORY_ROWS - 2;
    depth_offset = 15 * (HISTORY_ROWS - 2);
    set_spectrum(3);
    draw_live_row();
    EXPECT_EQ(current_row, HISTORY_ROWS - 1);
    EXPECT_EQ(last_row, HISTORY_ROWS - 1);
    EXPECT_EQ(depth_offset, 15 * (HISTORY_ROWS - 1));
    EXPECT_EQ(history[HISTORY_ROWS - 1][5], stored(spectrum_values[5]));

    for (int step = 0; step < 3; ++step) {
        gl_log_clear();
        set_spectrum(10 + step);
        draw_live_row();
        EXPECT_EQ(current_row, HISTORY_ROWS - 1);
        EXPECT_EQ(last_row, HISTORY_ROWS - 1);
        EXPECT_EQ(depth_offset, 15 * (HISTORY_ROWS - 1));
        EXPECT_TRUE(gl_vertices().empty());
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1) << "the frame is still presented";
    }
    // Still step 3's value: 0.03 + 0.006 = 0.036, stored as 18. Had step 10 overwritten the row,
    // bin 5 would hold 0.106 * 500 = 53.
    EXPECT_EQ(history[HISTORY_ROWS - 1][5], stored(3 * 0.01f + 0.006f));
}

TEST_F(DisplayFrames, ClearAndPresentClearsColourAndDepth) {
    // Depth is cleared with the colour, because depth values left from the last picture would hide
    // new lines that lie behind them under GL_LESS.
    clear_and_present();
    expect_calls(
        {{"glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}}, {"glutSwapBuffers", {}}});
}

// --- text overlay and readout

TEST_F(DisplayFrames, DrawTextShadowsEachLineAndRestoresState) {
    // The overlay's projection must follow this size: glOrtho(0, 800, 0, 600) makes one unit one
    // pixel, counted from the lower left corner, so the raster positions below can be read as
    // pixels.
    gl_set_window_size(800, 600);
    // Switched on beforehand so that two things can be told apart: depth testing is off while
    // glyphs are drawn and on again afterwards.
    glEnable(GL_DEPTH_TEST);
    gl_log_clear();
    draw_text(100, 200, "ab\ncd");

    const auto ortho = gl_calls_named("glOrtho");
    ASSERT_EQ(ortho.size(), 1u);
    EXPECT_EQ(ortho[0].args, (std::vector<double>{0, 800, 0, 600, -1, 1}));
    EXPECT_EQ(ortho[0].state.matrix_mode, unsigned(GL_PROJECTION));

    // The whole text is drawn as a shadow first, one pixel right and one down, then again in
    // place. Lines are 18 pixels apart going down: 200 and 182 for the text, 199 and 181 for its
    // shadow.
    std::vector<std::vector<double>> raster;
    for (const auto& c : gl_calls_named("glRasterPos2i")) raster.push_back(c.args);
    EXPECT_EQ(raster,
              (std::vector<std::vector<double>>{{101, 199}, {101, 181}, {100, 200}, {100, 182}}));
    EXPECT_EQ(gl_glyphs(), "ab\ncdab\ncd");

    // Shadow glyphs black, text glyphs white, all with depth testing off and
    // the Helvetica 18 font; the colour is set before the first raster position.
    const auto& log = gl_log();
    int glyph = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        // GL takes a bitmap's colour from the moment the raster position is set, so a colour set
        // later would not reach the glyphs. The first line of the shadow and the first line of the
        // text (raster[0] and raster[2]) must therefore come straight after their glColor3ub.
        if (log[i].name == "glRasterPos2i" &&
            (raster[0] == log[i].args || raster[2] == log[i].args)) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1].name, "glColor3ub");
        }
        if (log[i].name != "glutBitmapCharacter") continue;
        // "ab\ncd" counts as five glyphs because the newline is sent as a character too. Glyphs 0
        // to 4 are the black shadow and 5 to 9 the white text.
        const float expected = glyph < 5 ? 0.0f : 1.0f;
        EXPECT_EQ(log[i].state.color[0], expected) << "glyph " << glyph;
        EXPECT_EQ(log[i].state.color[2], expected) << "glyph " << glyph;
        EXPECT_FALSE(log[i].state.depth_test) << "glyph " << glyph;
        EXPECT_EQ(log[i].args[1], 18.0) << "glyph " << glyph;
        // Depth 1 on both stacks means the text is drawn inside one push of each matrix; the zeros
        // checked after the loop show that each push has been popped and the caller's matrices are
        // back.
        EXPECT_EQ(log[i].state.modelview_depth, 1);
        EXPECT_EQ(log[i].state.projection_depth, 1);
        ++glyph;
    }
    EXPECT_EQ(glyph, 10);

    // Later drawing relies on this state: modelview selected, depth testing as it was before the
    // call, white as the current colour.
    const gl_state& after = gl_current_state();
    EXPECT_EQ(after.matrix_mode, unsigned(GL_MODELVIEW));
    EXPECT_TRUE(after.depth_test);
    EXPECT_EQ(after.color[0], 1.0f);
    EXPECT_EQ(after.color[1], 1.0f);
    EXPECT_EQ(after.color[2], 1.0f);
    EXPECT_EQ(after.modelview_depth, 0);
    EXPECT_EQ(after.projection_depth, 0);
    EXPECT_EQ(gl_call_names().back(), "glColor3f");
}

TEST_F(DisplayFrames, ReadoutShowsTimeHeightAndBin) {
    struct readout_case {
        int time, bin;
        float height;
        const char* lines[3];
    };
    // The height is printed with six decimals, padded to ten characters and allowed to run wider.
    // The last case prints 1234.567749 since that is the float nearest to 1234.5678.
    const readout_case cases[] = {
        {25, 10, 0.0f, {"25        time", "  0.000000        amp", "10        frequency"}},
        {0, 74, 3.25f, {"0        time", "  3.250000        amp", "74        frequency"}},
        {499, 0, 1234.5678f, {"499        time", "1234.567749        amp", "0        frequency"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines[1]);
        SetUp();
        cursor_time = c.time;
        cursor_bin = c.bin;
        // Written after SetUp, which zeroes the grid. The readout takes its height from the cell
        // under the cursor.
        history[c.time][c.bin] = c.height;
        draw_readout();
        std::string expected;
        for (const char* line : c.lines) expected += std::string(line) + line;  // shadow, then text
        EXPECT_EQ(gl_glyphs(), expected);
        std::vector<std::vector<double>> raster;
        for (const auto& r : gl_calls_named("glRasterPos2i")) raster.push_back(r.args);
        // Each line is drawn with its own shadow before the next one starts, at baselines 85, 70
        // and 55. In a single text of several lines the shadows of all lines would come first.
        EXPECT_EQ(raster, (std::vector<std::vector<double>>{
                              {16, 84}, {15, 85}, {16, 69}, {15, 70}, {16, 54}, {15, 55}}));
    }
}

// The units block: five more lines right of the readout, drawn after it,
// 18 pixels apart from the readout's lowest baseline up; the readout itself
// as without it, and all of it gone again once switched off.
TEST_F(DisplayFrames, UnitsBlockFollowsTheReadoutWhileSwitchedOn) {
    cursor_time = 30;
    cursor_bin = 23;
    // A height of 500 is full scale, so 250 is one half: 20 * log10(0.5) = -6.02 dBFS. The two
    // neighbours are equal, which puts the peak on bin 23 itself, and so the peak line and the
    // cursor's frequency line both show 990.5 Hz.
    history[30][22] = 125.0f;  // a sine on bin 23, at half of full scale
    history[30][23] = 250.0f;
    history[30][24] = 125.0f;
    // The time line multiplies the cursor's row by its row period: 30 * 0.02 = 0.600 s.
    row_period[30] = 0.02;
    draw_readout();
    // The readout with the block off serves as the reference for both later drawings, so the test
    // does not repeat the readout's own text and positions.
    const std::string readout = gl_glyphs();
    const auto readout_raster = gl_calls_named("glRasterPos2i");

    gl_log_clear();
    units_enabled = 1;
    draw_readout();
    std::string expected = readout;
    for (const char* line :
         {"0.600 s        time", "-6.02 dBFS        level", "990.5 Hz        frequency",
          "990.5 Hz  -6.02 dBFS        peak", "magnitude x 500        heights"})
        expected += std::string(line) + line;  // shadow, then text
    EXPECT_EQ(gl_glyphs(), expected);
    std::vector<std::vector<double>> raster;
    for (const auto& r : gl_calls_named("glRasterPos2i")) raster.push_back(r.args);
    // Five lines at x = 300, each after its shadow at one right and one down. The lowest baseline
    // is 55, as in the readout, and the top one is 55 + 4 * 18 = 127.
    const std::vector<std::vector<double>> block_raster = {
        {301, 126}, {300, 127}, {301, 108}, {300, 109}, {301, 90},
        {300, 91},  {301, 72},  {300, 73},  {301, 54},  {300, 55}};
    // The exact count keeps the loop and the iterator offset below within raster.
    ASSERT_EQ(raster.size(), readout_raster.size() + block_raster.size());
    for (size_t i = 0; i < readout_raster.size(); ++i) EXPECT_EQ(raster[i], readout_raster[i].args);
    EXPECT_EQ(
        std::vector<std::vector<double>>(raster.begin() + readout_raster.size(), raster.end()),
        block_raster);

    gl_log_clear();
    units_enabled = 0;
    draw_readout();
    EXPECT_EQ(gl_glyphs(), readout);
}

// --- surface view

// A grid with distinct heights so that every segment can be told apart.
void fill_grid(int rows) {
    // Bins stay below 100, so r * 100 + b is different for each cell, and halves are exact in
    // float. Row 2, bin 3 holds 203 * 0.5 = 101.5. Rows from `rows` on keep what they held.
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = float(r * 100 + b) * 0.5f;
}

// Colour and width are compared exactly, as both sides come from the same few set values. The
// batch is left out on purpose: the reference draws one batch per segment, so batches differ where
// the styles agree.
bool same_style(const gl_segment& a, const gl_segment& b) {
    for (int k = 0; k < 3; ++k)
        if (a.color[k] != b.color[k]) return false;
    return a.line_width == b.line_width;
}

// The ends are ordered: the same line drawn from its other end counts as different.
bool same_segment(const gl_segment& a, const gl_segment& b) {
    for (int k = 0; k < 3; ++k)
        if (a.from[k] != b.from[k] || a.to[k] != b.to[k]) return false;
    return same_style(a, b);
}

bool same_segments(const std::vector<gl_segment>& a, const std::vector<gl_segment>& b) {
    // Equal lengths come first because the loop indexes b by a's size. The comparison is position
    // by position, so the same segments in another order do not match.
    if (a.size() != b.size()) return false;
    for (size_t s = 0; s < a.size(); ++s)
        if (!same_segment(a[s], b[s])) return false;
    return true;
}

// A projection that holds the whole grid however tall, so that no row can be
// left out for lying outside the view.
void view_whole_grid() {
    // glOrtho multiplies onto the current matrix, so the projection is reset first, and the
    // modelview is selected again for the drawing that follows. The bounds leave ample room:
    // fill_grid(500) reaches (49900 + 74) * 0.5 = 24987. The log is cleared last so that this
    // set-up is not taken for part of a frame.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1e5, 1e5, -1e5, 1e5, -1e5, 1e5);
    glMatrixMode(GL_MODELVIEW);
    gl_log_clear();
}

// The surface view's segments, checked against those of one batch per
// segment: all of a grid of last_row + 1 rows, in the same order and styles.
std::vector<gl_segment> surface_as_reference() {
    // Draws the same state twice, first through the surface view and then through the reference,
    // reading the segments before each clear. Callers must have the whole grid in view, otherwise
    // rows may be left out and the count fails, and last_row must be at least 1 for the expected
    // count to make sense.
    gl_log_clear();
    draw_surface();
    auto segments = gl_segments();
    // Rows 0 to last_row - 2 are drawn, each with 74 lines along frequency and 74 lines to the
    // next row. With last_row = 3 that is 2 * 74 * 2 = 296.
    EXPECT_EQ(int(segments.size()), (last_row - 1) * 74 * 2);
    gl_log_clear();
    draw_surface_reference();
    EXPECT_TRUE(same_segments(segments, gl_segments()));
    return segments;
}

TEST_F(DisplayFrames, SurfaceDrawsNothingWithoutTwoAppendedRows) {
    fill_grid(3);
    // With last_row at 0 or 1 there is no row to draw, although fill_grid has put heights in the
    // grid. The frame is still completed: the readout appears and one present follows.
    for (int rows : {0, 1}) {
        SCOPED_TRACE(rows);
        gl_log_clear();
        last_row = rows;
        draw_surface();
        EXPECT_TRUE(gl_segments().empty());
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        // "25        time" is 14 characters, so the first 28 are that line's shadow and its text.
        EXPECT_EQ(gl_glyphs().substr(0, 28), "25        time25        time");
    }
}

TEST_F(DisplayFrames, SurfaceMarksCursorRowRedAndColumnGreen) {
    struct grid_case {
        int rows;  // N stored rows: last_row = N - 1
        int time, bin;
        bool row_marked, column_marked;
    };
    // A row is marked if it has lines of its own, that is up to last_row - 2; a column up to bin
    // 73, from which the last lines to the next row start. With 6 rows the cursor at time 3 is
    // marked and at time 4 is not. With 500 rows time 497 is the last that can be. A cursor time
    // past the grid still leaves its column marked.
    const grid_case cases[] = {
        {6, 2, 3, true, true},    {6, 0, 0, true, true},      {6, 3, 73, true, true},
        {6, 4, 74, false, false}, {6, 5, 10, false, true},    {30, 25, 10, true, true},
        {3, 25, 10, false, true}, {500, 497, 40, true, true}, {2, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, cursor " << c.time << ", " << c.bin);
        SetUp();
        view_whole_grid();
        fill_grid(c.rows);
        last_row = c.rows - 1;
        cursor_time = c.time;
        cursor_bin = c.bin;
        draw_surface();
        const auto segments = gl_segments();
        const int grid_rows = c.rows - 2;  // rows with frequency lines
        ASSERT_EQ(int(segments.size()), grid_rows * 74 * 2);

        int red = 0, green = 0;
        std::vector<float> frequency_line_depths;
        for (const auto& s : segments) {
            const bool is_red = s.color[0] == 1 && s.color[1] == 0 && s.color[2] == 0;
            const bool is_green = s.color[0] == 0 && s.color[1] == 1 && s.color[2] == 0;
            const bool is_yellow = s.color[0] == 1 && s.color[1] == 1 && s.color[2] == 0;
            ASSERT_TRUE(is_red || is_green || is_yellow);
            EXPECT_EQ(s.line_width, is_yellow ? 1.0f : 4.0f);
            // Tells the two kinds of line apart: both ends at one depth means a line along a row,
            // 5 units to the next bin. Otherwise it runs 15 units to the next row at the same x.
            const bool along_frequency = s.from[2] == s.to[2];
            if (along_frequency) {
                EXPECT_EQ(s.to[0] - s.from[0], 5.0f);
                // Collects one depth a row by noting changes from the last one seen. This works
                // because rows are drawn one after the other; a row drawn in two separate
                // stretches would be counted twice and fail the check below.
                if (frequency_line_depths.empty() || frequency_line_depths.back() != s.from[2])
                    frequency_line_depths.push_back(s.from[2]);
            } else {
                EXPECT_EQ(s.to[2] - s.from[2], 15.0f);
                EXPECT_EQ(s.from[0], s.to[0]);
            }
            if (is_red) {
                ++red;
                EXPECT_TRUE(along_frequency);
                EXPECT_EQ(s.from[2], float(15 * c.time - 600));
            }
            if (is_green) {
                ++green;
                EXPECT_FALSE(along_frequency);
                EXPECT_EQ(s.from[0], float((c.bin - 50) * 5));
            }
            EXPECT_LT(s.to[2], float(15 * last_row - 600) + 0.5f)
                << "no line goes past row last_row";
        }
        // A marked row turns its 74 frequency lines red, while a marked column turns one line
        // green in each drawn row. With 6 rows and the cursor at (2, 3) that gives 74 red and 4
        // green.
        EXPECT_EQ(red, c.row_marked ? 74 : 0);
        EXPECT_EQ(green, c.column_marked ? grid_rows : 0);
        EXPECT_EQ(int(frequency_line_depths.size()), grid_rows);
        EXPECT_EQ(gl_call_names().back(), "glutSwapBuffers");

        // The same segments in the same order as one batch per segment.
        const int batched_batches = gl_batch_count(GL_LINES);
        gl_log_clear();
        draw_surface_reference();
        EXPECT_TRUE(same_segments(segments, gl_segments()));
        EXPECT_LE(batched_batches, gl_batch_count(GL_LINES));
    }
}

// Redraws on one GL context keep up with the grid: new heights from a
// capture, a shorter or a longer capture, and a context made anew.
TEST_F(DisplayFrames, SurfaceRedrawsShowTheGridAsItIsNow) {
    struct redraw_case {
        const char* what;
        int captured_rows;  // capture steps of a playback before the redraw; 0: none
        int step_base;      // spectrum of capture step k is set_spectrum(step_base + k)
        bool new_context;
    };
    // One step changes one thing. The second playback has as many rows as the first, so only the
    // heights tell them apart: 100 steps more raise a bin by 1.0, or 500 when stored. The shorter
    // and longer ones change the number of rows, and the last case replaces the context under an
    // unchanged grid.
    const redraw_case cases[] = {
        {"first playback", 8, 0, false},     {"redraw, nothing changed", 0, 0, false},
        {"second playback", 8, 100, false},  {"shorter playback", 4, 200, false},
        {"longer playback", 40, 300, false}, {"new context", 0, 0, true},
    };
    cursor_time = 2;
    cursor_bin = 3;
    view_whole_grid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.new_context) {
            // The reset drops the wide projection along with the rest of the GL state, so it has
            // to be set again before the surface is compared in full.
            gl_reset();
            view_whole_grid();
        }
        if (c.captured_rows > 0) {
            capture(c.captured_rows, c.step_base);
        }
        ASSERT_EQ(last_row, c.captured_rows > 0 ? c.captured_rows - 1 : last_row);
        surface_as_reference();
        EXPECT_TRUE(gl_errors().empty()) << ::testing::PrintToString(gl_errors());
    }
}

// The heights in decibels and back, on one GL context, as the grid changes
// meanwhile: each frame draws the segments of the reference at the heights
// of the scale shown, and history keeps the stored heights.
TEST_F(DisplayFrames, SurfaceRedrawsFollowTheScaleShown) {
    struct scale_case {
        const char* what;
        int captured_rows;  // capture steps before the redraw; 0: none
        int step_base;
        int decibels;
        int last;  // last_row set directly, as if after a longer capture; 0: as it is
    };
    // The fourth and fifth cases belong together. The 4-row playback lowers last_row to 3, so rows
    // 4 to 39 are out of the picture when the scale returns to linear. Raising last_row to 39
    // brings them back with heights from the first playback, last drawn in decibels, and they must
    // now appear linear.
    const scale_case cases[] = {
        {"first playback, linear", 40, 0, 0, 0},
        {"in decibels", 0, 0, 1, 0},
        {"shorter playback in decibels", 4, 100, 1, 0},
        {"linear again", 0, 0, 0, 0},
        {"the longer grid again, its rows drawn in decibels before", 0, 0, 0, 39},
        {"in decibels again", 0, 0, 1, 0},
        {"longer playback in decibels", 60, 200, 1, 0},
    };
    cursor_time = 2;
    cursor_bin = 3;
    view_whole_grid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.captured_rows > 0) {
            capture(c.captured_rows, c.step_base);
            // Row 1 holds capture step step_base + 1, and bin 5 has the factor 6. For step_base
            // 100 that is 0.006 + 1.01 = 1.016, stored as 508 even while decibels are shown.
            EXPECT_EQ(history[1][5], stored(0.001f * 6 + 0.01f * float(c.step_base + 1)))
                << "stored as it came, whatever the scale";
        }
        if (c.last > 0) last_row = c.last;
        decibel_heights_enabled = c.decibels;
        const auto segments = surface_as_reference();
        // The first and last heights are checked against history itself. Agreement with the
        // reference alone would not show it if both drawings used the wrong scale.
        for (const int k : {0, int(segments.size()) - 1}) {
            // Row 0 bin 0 begins the first segment; the last one ends at row last_row - 1, bin 73.
            const float stored_height = k == 0 ? history[0][0] : history[last_row - 1][73];
            const float drawn = k == 0 ? segments[k].from[1] : segments[k].to[1];
            EXPECT_EQ(drawn, c.decibels ? decibel_height(stored_height) : stored_height);
        }
    }
}

// Whether some point of `s` lands inside the window and between the near and
// far planes, through the stand-in's current matrices and viewport: tried at
// points a thirty-second of the segment apart.
bool reaches_window(const gl_segment& s, int width, int height) {
    // Reads the matrices and viewport that the latest drawing left behind, so it must be called
    // while the camera of the frame in question is still current.
    GLfloat model[16], projection[16];
    GLint viewport[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, model);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int step = 0; step <= 32; ++step) {
        const double t = step / 32.0;
        const double world[4] = {s.from[0] + t * (s.to[0] - s.from[0]),
                                 s.from[1] + t * (s.to[1] - s.from[1]),
                                 s.from[2] + t * (s.to[2] - s.from[2]), 1.0};
        double eye[4] = {0, 0, 0, 0}, clip[4] = {0, 0, 0, 0};
        // GL stores matrices by column, so row r of column c is element 4 * c + r. The point goes
        // through the modelview to eye space and then through the projection to clip space.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) eye[r] += double(model[4 * c + r]) * world[c];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) clip[r] += double(projection[4 * c + r]) * eye[c];
        const double w = clip[3];
        // A point with w <= 0 is not in front of the camera, and |z| > w lies outside the near and
        // far planes. Skipping both also keeps w from being zero in the divisions below.
        if (w <= 0 || std::abs(clip[2]) > w) continue;
        // Maps -1 to 1 onto the viewport's pixels: in a viewport 1280 wide starting at 0, the
        // centre gives (0 + 1) * 1280 / 2 = 640.
        const double x = viewport[0] + (clip[0] / w + 1) * viewport[2] / 2;
        const double y = viewport[1] + (clip[1] / w + 1) * viewport[3] / 2;
        if (x >= 0 && x < width && y >= 0 && y < height) return true;
    }
    return false;
}

// With the program's own perspective, the surface sends whole rows, in the
// reference's order and styles, leaving out rows behind the camera or beside
// the window but never one that reaches into it; runs of one style still go
// in one draw each.
TEST_F(DisplayFrames, SurfaceLeavesOutOnlyRowsThatCannotReachTheWindow) {
    // One grid and window, with rows that must be sent and rows that must be left out. Raised rows
    // of {-1, -1} mean that no row is raised, since no row index is <= -1.
    struct cull_case {
        const char* what;
        int width, height;  // window, as the reshape gets it
        float base;         // heights of the grid: 0 to base, ...
        struct {
            int rows[2], bins[2];  // ... but in rows [first, last] at bins [first, last] ...
            float to;              // ... this high
        } raised;
        int time, bin;
        std::vector<int> sent, left_out;
    };
    const int LAST = HISTORY_ROWS - 1;
    const cull_case cases[] = {
        // clang-format off
        {"low grid", 1280, 1024, 120, {{-1, -1}, {}, 0}, 250, 40, {0, 40, 85}, {90, 250, LAST - 1}},
        {"flat grid", 1280, 1024, 0, {{-1, -1}, {}, 0}, 25, 10, {0, 85}, {86, 87, 200}},
        {"flat grid, tall peak at a near row", 1280, 1024, 0, {{86, 86}, {30, 50}, 400},
         86, 40, {85, 86}, {87, 200}},
        {"rows high above the window between shown rows", 1280, 1024, 50, {{40, 45}, {0, 74}, 1e4},
         42, 73, {39, 45}, {40, 44, 200}},
        {"the same, cursor on the row before them", 1280, 1024, 50, {{40, 45}, {0, 74}, 1e4},
         39, 73, {39, 45}, {40, 44, 200}},
        // At the camera's height a point lies on the window's top edge: 350
        // is some way below it in any window, where only a window taller than
        // the program's shows it.
        {"rows near the top of a window larger than the program's", 1600, 1200, 50,
         {{40, 45}, {0, 74}, 350}, 30, 20, {39, 40, 44, 45}, {250}},
        {"after a reshape to a wide window", 1600, 400, 120, {{-1, -1}, {}, 0}, 30, 20, {0}, {250}},
        {"after a reshape to a tall window", 500, 1000, 120, {{-1, -1}, {}, 0}, 30, 20, {0}, {250}},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        gl_set_window_size(c.width, c.height);
        on_reshape(c.width, c.height);
        for (int r = 0; r < HISTORY_ROWS; ++r)
            for (int b = 0; b < ROW_BINS; ++b) {
                // Spreads the heights from 0 to base in tenths, so neighbouring cells differ when
                // base is not 0. With base 120, row 2 and bin 1 give 17 % 11 = 6 and a height of
                // 72.
                history[r][b] = c.base * float((7 * r + 3 * b) % 11) / 10.0f;
                if (r >= c.raised.rows[0] && r <= c.raised.rows[1] && b >= c.raised.bins[0] &&
                    b <= c.raised.bins[1])
                    history[r][b] = c.raised.to;
            }
        last_row = LAST;
        cursor_time = c.time;
        cursor_bin = c.bin;
        // Clears the calls of the reshape but not the matrices it set, which the drawing and
        // reaches_window depend on.
        gl_log_clear();
        draw_surface();
        const auto sent = gl_segments();
        gl_log_clear();
        draw_surface_reference();
        const auto all = gl_segments();
        // 74 lines along the row and 74 to the next one, 148 in all. The reference puts them side
        // by side, so segment k of row i stands at i * PER_ROW + k.
        constexpr int PER_ROW = 2 * (ROW_BINS - 1);
        ASSERT_EQ(int(all.size()), (LAST - 1) * PER_ROW);
        ASSERT_LT(sent.size(), all.size()) << "no row left out";

        // Where each segment sent stands in the reference; -1: not sent.
        std::vector<int> sent_as(all.size(), -1);
        // j only moves forward, so what was sent must appear in the reference in the same order
        // with gaps allowed. It also steps past each match, which keeps one reference segment from
        // standing for two sent ones.
        size_t j = 0;
        for (size_t s = 0; s < sent.size(); ++s, ++j) {
            while (j < all.size() && !same_segment(sent[s], all[j])) ++j;
            ASSERT_LT(j, all.size()) << "segment " << s << " is not the reference's next";
            sent_as[j] = int(s);
        }
        std::vector<bool> row_sent(LAST - 1);
        for (int i = 0; i < LAST - 1; ++i) {
            int in_row = 0;
            for (int k = 0; k < PER_ROW; ++k) in_row += sent_as[i * PER_ROW + k] >= 0;
            // Rows are sent whole or not at all: either none of a row's 148 segments was found or
            // each one was.
            ASSERT_TRUE(in_row == 0 || in_row == PER_ROW) << "row " << i << " in part";
            row_sent[i] = in_row > 0;
            // Runs for left-out rows alone. Sending a row that cannot be seen is allowed; leaving
            // out one with a point inside the window is not.
            for (int k = 0; k < PER_ROW && !row_sent[i]; ++k) {
                ASSERT_FALSE(reaches_window(all[i * PER_ROW + k], c.width, c.height))
                    << "row " << i << " left out, but segment " << k << " shows";
            }
        }
        for (int row : c.sent) EXPECT_TRUE(row_sent[row]) << "row " << row;
        for (int row : c.left_out) EXPECT_FALSE(row_sent[row]) << "row " << row;

        // Neighbours in the reference with one style share a draw; others not.
        for (size_t k = 1; k < all.size(); ++k) {
            // A pair with a left-out segment says nothing about batching, so it is passed over.
            if (sent_as[k - 1] < 0 || sent_as[k] < 0) continue;
            const gl_segment& a = sent[sent_as[k - 1]];
            const gl_segment& b = sent[sent_as[k]];
            // Works in both directions: neighbours of one style must share a batch, and a change
            // of colour or width must start a new one, as at either end of the red cursor row.
            EXPECT_EQ(a.batch == b.batch, same_style(a, b))
                << "reference segments " << k - 1 << ", " << k;
        }
    }
}

TEST_F(DisplayFrames, SurfaceFrameOrderClearCameraGridReadoutPresent) {
    view_whole_grid();
    fill_grid(4);
    last_row = 3;
    draw_surface();
    const auto names = gl_call_names();
    // Guards the five names copied below. Those five are the clear and the camera, which must
    // precede the first line.
    ASSERT_GE(names.size(), 6u);
    const std::vector<std::string> start(names.begin(), names.begin() + 5);
    EXPECT_EQ(start, (std::vector<std::string>{"glClear", "glLoadIdentity", "glRotatef",
                                               "glRotatef", "glTranslatef"}));
    EXPECT_EQ(gl_log()[0].args[0], double(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
    // The readout comes after every segment and before the one present.
    size_t last_vertex = 0, first_glyph = names.size();
    // Finds the last call that can draw lines, whether vertex by vertex or from arrays, and the
    // first glyph. first_glyph starts at names.size(), which stands for none found yet.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "glVertex3f" || names[i] == "glDrawArrays" ||
            names[i] == "glDrawElements" || names[i] == "glDrawRangeElements")
            last_vertex = i;
        if (names[i] == "glutBitmapCharacter" && first_glyph == names.size()) first_glyph = i;
    }
    // Index 0 is the glClear, so a value above 0 shows that some geometry was drawn; without this
    // the order check could pass on an empty surface.
    EXPECT_GT(last_vertex, 0u);
    EXPECT_LT(last_vertex, first_glyph);
    EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
    EXPECT_EQ(names.back(), "glutSwapBuffers");
}

// --- cursor keys

TEST_F(DisplayFrames, CursorKeysMoveWithinTheGridAndRedraw) {
    struct key_case {
        const char* what;
        int key;
        int time, bin, rows_last;
        int expected_time, expected_bin;
        bool redraw;
    };
    // The cursor stays within bins 0 to 74 and rows 0 to last_row, and a key that meets a limit
    // still redraws. A cursor left beyond a shorter capture is not pulled back: down holds it at
    // 25, up takes it to 24. GLUT's arrow codes are 100 to 103, so 99 and 104 test both edges of
    // that range.
    const key_case cases[] = {
        {"left inside", GLUT_KEY_LEFT, 25, 10, 40, 25, 9, true},
        {"left at bin 0", GLUT_KEY_LEFT, 25, 0, 40, 25, 0, true},
        {"up inside", GLUT_KEY_UP, 25, 10, 40, 24, 10, true},
        {"up at row 0", GLUT_KEY_UP, 0, 10, 40, 0, 10, true},
        {"right inside", GLUT_KEY_RIGHT, 25, 73, 40, 25, 74, true},
        {"right at bin 74", GLUT_KEY_RIGHT, 25, 74, 40, 25, 74, true},
        {"down inside", GLUT_KEY_DOWN, 39, 10, 40, 40, 10, true},
        {"down at last_row", GLUT_KEY_DOWN, 40, 10, 40, 40, 10, true},
        {"down beyond a short capture", GLUT_KEY_DOWN, 25, 10, 10, 25, 10, true},
        {"down before any capture", GLUT_KEY_DOWN, 25, 10, 0, 25, 10, true},
        {"up beyond a short capture", GLUT_KEY_UP, 25, 10, 10, 24, 10, true},
        {"F1", GLUT_KEY_F1, 25, 10, 40, 25, 10, false},
        {"page up", GLUT_KEY_PAGE_UP, 25, 10, 40, 25, 10, false},
        {"home", GLUT_KEY_HOME, 25, 10, 40, 25, 10, false},
        {"code 99", 99, 25, 10, 40, 25, 10, false},
        {"code 104", 104, 25, 10, 40, 25, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Fills rows 0 to 40, as many as the cases with last_row = 40 have.
        fill_grid(41);
        cursor_time = c.time;
        cursor_bin = c.bin;
        last_row = c.rows_last;
        on_special_key(c.key, 640, 512);
        EXPECT_EQ(cursor_time, c.expected_time);
        EXPECT_EQ(cursor_bin, c.expected_bin);
        if (c.redraw) {
            EXPECT_EQ(gl_count("glClear"), 1);
            EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
            // The redraw must follow the move: its first line already shows the new row, not the
            // one before the key.
            const std::string time_line = std::to_string(c.expected_time) + "        time";
            EXPECT_EQ(gl_glyphs().substr(0, time_line.size()), time_line);
        } else {
            // Keys that are not arrows must not touch GL at all, not even to present.
            EXPECT_TRUE(gl_log().empty());
        }
    }
}

}  // namespace

// --- frame pacing (the stand-in's buffer swap returns at once, like Xvfb's)

// --- redisplays the window system asks for

// The spectrogram state a redisplay must leave alone.
struct display_state {
    // A copy taken by value, so it can be compared after a redisplay has had the chance to change
    // the live variables. The defaulted comparison covers the heights element by element along
    // with the counters.
    int current_row, last_row, depth_offset, live_view_enabled, capture_running, cursor_time,
        cursor_bin;
    std::vector<float> history_rows;
    bool operator==(const display_state&) const = default;
};
display_state state_now() {
    return {
        current_row,
        last_row,
        depth_offset,
        live_view_enabled,
        capture_running,
        cursor_time,
        cursor_bin,
        std::vector<float>(&history[0][0],
                           &history[0][0] + static_cast<std::ptrdiff_t>(HISTORY_ROWS) * ROW_BINS)};
}

TEST_F(DisplayFrames, RedisplayBeforeAnyPictureShowsTheClearedBackground) {
    // With no picture drawn yet there is nothing to repeat, so the log holds no camera and no
    // lines, just the clear and the present.
    const display_state before = state_now();
    redisplay();
    expect_calls(
        {{"glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}}, {"glutSwapBuffers", {}}});
    EXPECT_TRUE(state_now() == before);
}

// After a playback the redisplay draws the segments its live steps drew, in
// their order, on a cleared picture; after a recording too (the live view
// is off then), and without storing a row.
TEST_F(DisplayFrames, RedisplayAfterAPlaybackDrawsItsLiveStepsAgain) {
    last_row = 40;  // an earlier, longer capture's rows lie beyond the newest
    live_view_enabled = 1;
    current_row = -1;
    clear_and_present();
    capture_running = 1;
    // Twelve steps give eleven joined rows, as the first step draws nothing. Each of the others
    // adds 149 segments.
    for (int step = 0; step < 12; ++step) {
        set_spectrum(step);
        draw_live_row();
    }
    capture_running = 0;
    // With the running offset back at 0, the redisplay has to place each row by its number: row 11
    // belongs at 15 * 11 - 600 = -435. The state comparison below also requires the 0 to be left
    // as it is.
    depth_offset = 0;
    const std::vector<gl_segment> live = gl_segments();
    ASSERT_EQ(live.size(), 11u * 149u);

    // What is drawn again depends on the last picture, not on whether the live view is enabled, so
    // both settings must give the same segments.
    for (const int live_view : {1, 0}) {
        SCOPED_TRACE(live_view ? "after the playback" : "after a recording");
        live_view_enabled = live_view;
        const display_state before = state_now();
        gl_log_clear();
        redisplay();
        EXPECT_TRUE(same_segments(gl_segments(), live));
        EXPECT_EQ(gl_calls_named("glClear").size(), 1u);
        EXPECT_EQ(gl_log().front().name, "glClear");
        EXPECT_EQ(gl_log().back().name, "glutSwapBuffers");
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        EXPECT_TRUE(state_now() == before) << "a redisplay changed the spectrogram state";
    }
}

TEST_F(DisplayFrames, RedisplayAfterAnArrowKeyDrawsTheSurfaceViewAgain) {
    for (int r = 0; r < 30; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = float(r + b);
    last_row = 29;
    current_row = 29;
    live_view_enabled = 1;
    view_whole_grid();
    // The key moves the cursor from its start-up row 25 to 24 and makes the surface the picture a
    // redisplay has to repeat.
    on_special_key(KEY_UP, 0, 0);
    // As the key drew it, with its buffers made.
    gl_log_clear();
    draw_surface();
    const std::vector<std::string> surface_calls = gl_call_names();
    const std::vector<gl_segment> surface = gl_segments();
    const std::string readout = gl_glyphs();
    // Without this the comparisons below could succeed on two empty lists.
    ASSERT_FALSE(surface.empty());
    for (const int live_view : {1, 0}) {
        SCOPED_TRACE(live_view ? "after the arrow key" : "after a recording");
        live_view_enabled = live_view;
        const display_state before = state_now();
        gl_log_clear();
        redisplay();
        // Compares the order of calls for the entire frame, which covers the clear, the camera,
        // the readout and the single present as well as the grid.
        EXPECT_EQ(gl_call_names(), surface_calls);
        EXPECT_TRUE(same_segments(gl_segments(), surface));
        EXPECT_EQ(gl_glyphs(), readout);
        EXPECT_TRUE(state_now() == before);
    }
}

TEST(FramePacing, PresentsComeNoFasterThanSixtyPerSecond) {
    using clock = std::chrono::steady_clock;
    // This test does not use the fixture, so it switches pacing on itself and off again before its
    // last part.
    frame_pacing_enabled = 1;
    present_frame();  // starts the schedule
    const auto start = clock::now();
    // At 60 a second a frame takes about 16667 microseconds. The lower bound allows 16600 a frame,
    // 199.2 ms for twelve, to absorb rounding; the upper bound of 604 ms leaves 400 ms for a busy
    // machine.
    for (int frame = 0; frame < 12; ++frame) present_frame();
    const auto paced = clock::now() - start;
    EXPECT_GE(paced, std::chrono::microseconds(12 * 16600));
    EXPECT_LT(paced, std::chrono::milliseconds(12 * 17 + 400)) << "waits no longer than needed";

    // A late frame restarts the schedule rather than letting frames catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the late frame measured
    // This present comes about six frame periods late. If the schedule kept its old times, the
    // next ones would return at once until it had caught up; instead the present after this one
    // must wait a full period.
    present_frame();
    const auto after_late = clock::now();
    present_frame();
    EXPECT_GE(clock::now() - after_late, std::chrono::microseconds(16600));

    frame_pacing_enabled = 0;
    const auto unpaced_start = clock::now();
    // With pacing on, a hundred presents would take about 1.67 s, so finishing within 100 ms shows
    // that the switch removes the wait altogether.
    for (int frame = 0; frame < 100; ++frame) present_frame();
    EXPECT_LT(clock::now() - unpaced_start, std::chrono::milliseconds(100));
}
