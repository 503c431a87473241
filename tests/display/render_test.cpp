// The window and the surface view rendered for real by Mesa under Xvfb: the
// window the program creates, the colours where the views draw them, and
// the batched surface drawing against one batch per segment.
#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/keys.h"
#include "app/scene.h"
#include "app/view_keys.h"
#include "display/camera.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/live_view.h"
#include "display/readout.h"
#include "display/redisplay.h"
#include "display/reset.h"
#include "display/surface_view.h"
#include "display/units.h"
#include "display/view_settings.h"
#include "tests/support/render_window.h"
#include "tests/support/surface_reference.h"

namespace {

struct window_point {
    int x, y;
};

class RenderedFrames : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_program_window(); }
    static void TearDownTestSuite() { close_program_window(); }
    void SetUp() override { reset_display_state(); }

    // Where a world point lands in the window, with the camera and the
    // projection the last frame used.
    static window_point project(double x, double y, double z) {
        GLdouble model[16], projection[16];
        GLint viewport[4];
        glGetDoublev(GL_MODELVIEW_MATRIX, model);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, viewport);
        GLdouble wx = 0, wy = 0, wz = 0;
        gluProject(x, y, z, model, projection, viewport, &wx, &wy, &wz);
        return {int(std::floor(wx)), int(std::floor(wy))};
    }

    // Saves the frame for inspection when a test found something wrong.
    void keep_evidence(const rgb_image& frame, const std::string& what) {
        if (HasFailure()) {
            const std::string path = what + ".ppm";
            write_ppm(path, frame);
            ADD_FAILURE() << "frame saved as " << path;
        }
    }
};

std::string color_name(const unsigned char* p) {
    char name[24];
    std::snprintf(name, sizeof name, "(%d, %d, %d)", p[0], p[1], p[2]);
    return name;
}

// A window pixel and the colour it must have.
struct probe {
    const char* what;
    window_point at;
    unsigned char rgb[3];
};

double height(int r, int b) { return double(history[r][b]); }

// Rows 0 to 60 of random heights from 0 to `top`, the last row 60.
void random_grid_of_61_rows(unsigned seed, float top) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> height(0.0f, top);
    for (int r = 0; r < 61; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = height(random);
    last_row = 60;
}

template <size_t N>
void expect_colors(const rgb_image& frame, const probe (&probes)[N]) {
    for (const auto& p : probes) {
        SCOPED_TRACE(p.what);
        ASSERT_GE(p.at.x, 0);
        ASSERT_LT(p.at.x, frame.width);
        ASSERT_GE(p.at.y, 0);
        ASSERT_LT(p.at.y, frame.height);
        EXPECT_EQ(color_name(frame.at(p.at.x, p.at.y)), color_name(p.rgb))
            << "at " << p.at.x << ", " << p.at.y;
    }
}

TEST_F(RenderedFrames, WindowHasTheProgramsSizeTitleAndBuffers) {
    const window_facts window = query_window();
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 1024);
    EXPECT_TRUE(window.viewable);
    EXPECT_EQ(window.root_x, 0);
    EXPECT_EQ(window.root_y, 0);
    EXPECT_EQ(window.title,
              "s = record,       space = play back,       arrows=move cross hairs          "
              "esc=quit program");

    GLboolean double_buffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
    EXPECT_TRUE(double_buffered);
    GLint depth_bits = 0, red_bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    glGetIntegerv(GL_RED_BITS, &red_bits);
    EXPECT_GT(depth_bits, 0);
    EXPECT_GT(red_bits, 0) << "an RGB visual";
}

// The scene's one-time state as GL holds it afterwards, from a state that
// differs in each of its parts.
TEST_F(RenderedFrames, TheSceneClearsToBlueTestsDepthShadesSmoothlyAndDrawsToTheBackBuffer) {
    glClearColor(1, 0, 0, 0);
    glDepthFunc(GL_GREATER);
    glDisable(GL_DEPTH_TEST);
    glShadeModel(GL_FLAT);
    glDrawBuffer(GL_FRONT);
    init_scene();
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4), (std::vector<GLfloat>{0, 0, 1, 1}));
    GLint depth_func = 0, shade_model = 0, draw_buffer = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
    glGetIntegerv(GL_SHADE_MODEL, &shade_model);
    glGetIntegerv(GL_DRAW_BUFFER, &draw_buffer);
    EXPECT_EQ(depth_func, GL_LESS) << "a fragment passes when it is nearer";
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(shade_model, GL_SMOOTH);
    EXPECT_EQ(draw_buffer, GL_BACK);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "every line takes the colour set for it";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The camera as the model-view matrix it leaves: 35 degrees about x, then
// -25 about y, then a move by (-50, -400, -700), however it is applied.
TEST_F(RenderedFrames, TheCameraIsTheFixedRotationsThenTheMove) {
    using matrix = std::array<double, 16>;  // column-major, as GL keeps it
    const auto times = [](const matrix& a, const matrix& b) {
        matrix m{};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) m[c * 4 + r] += a[k * 4 + r] * b[c * 4 + k];
        return m;
    };
    const double x = 35 * M_PI / 180, y = -25 * M_PI / 180;
    const matrix about_x = {
        1, 0, 0, 0, 0, std::cos(x), std::sin(x), 0, 0, -std::sin(x), std::cos(x), 0, 0, 0, 0, 1};
    const matrix about_y = {std::cos(y), 0, -std::sin(y), 0, 0, 1, 0, 0,
                            std::sin(y), 0, std::cos(y),  0, 0, 0, 0, 1};
    const matrix move = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -50, -400, -700, 1};
    const matrix expected = times(times(about_x, about_y), move);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    apply_view_transform();
    matrix got{};
    glGetDoublev(GL_MODELVIEW_MATRIX, got.data());
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], expected[i], 1e-3) << "element " << i;
}

TEST_F(RenderedFrames, SurfaceViewShowsBackgroundCrossHairGridAndReadout) {
    for (int r = 0; r < 61; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = 10.0f + 0.2f * float(b);
    last_row = 60;
    cursor_time = 30;
    cursor_bin = 39;
    on_special_key(GLUT_KEY_RIGHT, 0, 0);  // to bin 40, and redraw
    ASSERT_EQ(cursor_bin, 40);
    const rgb_image frame = read_frame();
    ASSERT_EQ(frame.width, 1280);
    ASSERT_EQ(frame.height, 1024);

    // Midpoints of one segment of each kind, away from every other segment.
    const probe probes[] = {
        {"red row 30 between bins 20 and 21",
         project(-150 + 2.5, (height(30, 20) + height(30, 21)) / 2, 15 * 30 - 600),
         {255, 0, 0}},
        {"green bin 40 between rows 10 and 11",
         project(-50, (height(10, 40) + height(11, 40)) / 2, 15 * 10 - 600 + 7.5),
         {0, 255, 0}},
        {"yellow row 50 between bins 60 and 61",
         project(50 + 2.5, (height(50, 60) + height(50, 61)) / 2, 15 * 50 - 600),
         {255, 255, 0}},
        {"yellow bin 5 between rows 20 and 21",
         project(-225, (height(20, 5) + height(21, 5)) / 2, 15 * 20 - 600 + 7.5),
         {255, 255, 0}},
        {"blue above the grid", {640, 1010}, {0, 0, 255}},
        {"blue between rows 40 and 41, bins 60 and 61",
         project(50 + 2.5, height(40, 60), 15 * 40 - 600 + 7.5),
         {0, 0, 255}},
    };
    expect_colors(frame, probes);

    // The readout: white text with black shadow in the lower left corner,
    // three lines from y = 55 up to the top of the line at y = 85.
    int white = 0, black = 0, white_elsewhere = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const unsigned char* p = frame.at(x, y);
            const bool in_corner = x >= 15 && x < 260 && y >= 45 && y < 105;
            if (p[0] == 255 && p[1] == 255 && p[2] == 255) (in_corner ? white : white_elsewhere)++;
            if (in_corner && p[0] == 0 && p[1] == 0 && p[2] == 0) ++black;
        }
    EXPECT_GT(white, 300);
    EXPECT_GT(black, 300);
    EXPECT_EQ(white_elsewhere, 0);
    keep_evidence(frame, "surface_view");
}

TEST_F(RenderedFrames, LiveViewAddsEachRowInYellowOnTheClearedPicture) {
    static float magnitudes[1024];
    live_view_enabled = 1;
    capture_running = 1;
    clear_and_present();
    for (int step = 0; step < 30; ++step) {
        for (int b = 0; b < 1024; ++b) magnitudes[b] = 0.02f + 0.0004f * float(b % 7);
        spectrum = magnitudes;
        draw_live_row();
    }
    capture_running = 0;
    ASSERT_EQ(last_row, 29);
    const rgb_image frame = read_frame();

    const probe probes[] = {
        {"bin 30 between rows 10 and 11",
         project(-100, (height(10, 30) + height(11, 30)) / 2, 15 * 10 - 600 + 7.5),
         {255, 255, 0}},
        {"row 28 between bins 60 and 61",
         project(50 + 2.5, (height(28, 60) + height(28, 61)) / 2, 15 * 28 - 600),
         {255, 255, 0}},
        {"inside the cell of rows 10, 11 and bins 30, 31",
         project(-100 + 2.5, height(10, 30), 15 * 10 - 600 + 7.5),
         {0, 0, 255}},
        {"beyond the newest row", project(-100, height(29, 30), 15 * 29 - 600 + 20), {0, 0, 255}},
        {"above the grid", {640, 1010}, {0, 0, 255}},
    };
    expect_colors(frame, probes);
    keep_evidence(frame, "live_view");
}

// Switched on, the units block adds white text right of the readout and
// nothing else; the decibel scale redraws the grid. Switched off again, each
// leaves the picture exactly as it was without it.
TEST_F(RenderedFrames, InspectionModesChangeOnlyWhatTheyDrawAndSwitchOffCleanly) {
    random_grid_of_61_rows(5, 60.0f);
    cursor_time = 30;
    cursor_bin = 23;
    row_period[30] = 1.0 / 60;
    auto frame = [] {
        draw_surface();
        return read_frame();
    };
    const rgb_image plain = frame();
    units_enabled = 1;
    const rgb_image units = frame();
    units_enabled = 0;
    const rgb_image units_off = frame();
    decibel_heights_enabled = 1;
    const rgb_image decibels = frame();
    decibel_heights_enabled = 0;
    const rgb_image decibels_off = frame();

    EXPECT_TRUE(units_off.pixels == plain.pixels);
    EXPECT_TRUE(decibels_off.pixels == plain.pixels);
    // The block: five lines from the readout's lowest baseline (55) up, from
    // x = 300, shadows one pixel right and down. Elsewhere only the axes'
    // white labels and ticks, and the labels' black shadows.
    int changed_in_block = 0, white_in_block = 0, axes = 0, changed_otherwise = 0;
    for (int y = 0; y < plain.height; ++y)
        for (int x = 0; x < plain.width; ++x) {
            const bool in_block = x >= 300 && x < 760 && y >= 45 && y < 145;
            const bool changed = std::memcmp(plain.at(x, y), units.at(x, y), 3) != 0;
            const unsigned char* p = units.at(x, y);
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (changed && in_block) ++changed_in_block;
            if (in_block && white) ++white_in_block;
            if (changed && !in_block) ++(white || black ? axes : changed_otherwise);
        }
    EXPECT_EQ(changed_otherwise, 0) << "the units changed the grid itself";
    EXPECT_GT(axes, 300) << "no axes were labelled";
    EXPECT_GT(white_in_block, 800);
    EXPECT_GT(changed_in_block, white_in_block);  // and the shadows
    size_t changed_by_decibels = 0;
    for (size_t i = 0; i < plain.pixels.size(); i += 3)
        if (std::memcmp(&plain.pixels[i], &decibels.pixels[i], 3) != 0) ++changed_by_decibels;
    EXPECT_GT(changed_by_decibels, 10000u) << "the grid drawn as before";
    keep_evidence(units, "units_block");
    keep_evidence(decibels, "decibel_heights");
}

// Whether two frames differ anywhere but in the readout's corner.
size_t pixels_differing_outside_readout(const rgb_image& a, const rgb_image& b) {
    size_t differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!(x < 280 && y < 110) && std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++differing;
    return differing;
}

// On the decibel scale a grid at -40 dBFS (stored 5) stands halfway up, at
// 160: the picture is, pixel for pixel, the linear scale's of a grid stored
// at 160, and not that of the stored heights. The live view likewise.
TEST_F(RenderedFrames, DecibelScaleDrawsEachViewAsTheLinearOneDrawsTheDecibelHeights) {
    const float stored = 5.0f, drawn = decibel_height(stored);
    ASSERT_FLOAT_EQ(drawn, 160.0f);
    last_row = 60;
    cursor_time = 30;
    cursor_bin = 40;
    auto surface_of = [](float height, int decibels) {
        for (int r = 0; r < 61; ++r)
            for (int b = 0; b < ROW_BINS; ++b) history[r][b] = height;
        decibel_heights_enabled = decibels;
        draw_surface();
        return read_frame();
    };
    const rgb_image decibels = surface_of(stored, 1);
    const rgb_image as_drawn = surface_of(drawn, 0);
    const rgb_image as_stored = surface_of(stored, 0);
    EXPECT_EQ(pixels_differing_outside_readout(decibels, as_drawn), 0u);
    EXPECT_GT(pixels_differing_outside_readout(decibels, as_stored), 10000u);
    keep_evidence(decibels, "decibel_surface");

    // Magnitudes of 0.01 (-40 dBFS) on the decibel scale, and of 0.32 (a
    // stored 160) on the linear one.
    static float magnitudes[1024];
    auto live_view_of = [](float magnitude, int decibels) {
        for (float& m : magnitudes) m = magnitude;
        spectrum = magnitudes;
        decibel_heights_enabled = decibels;
        live_view_enabled = 1;
        capture_running = 1;
        current_row = -1;
        depth_offset = 0;
        clear_and_present();
        for (int step = 0; step < 30; ++step) draw_live_row();
        capture_running = 0;
        return read_frame();
    };
    const rgb_image live_decibels = live_view_of(0.01f, 1);
    EXPECT_EQ(history[20][30], stored) << "stored as the spectrum says";
    const rgb_image live_as_drawn = live_view_of(0.32f, 0);
    ASSERT_EQ(history[20][30], drawn);
    EXPECT_TRUE(live_decibels.pixels == live_as_drawn.pixels);
    EXPECT_GT(pixels_differing_outside_readout(live_decibels, live_view_of(0.01f, 0)), 1000u);
    keep_evidence(live_decibels, "decibel_live_view");
}

// Drawn again from history outside the playback, the waterfall is the
// picture its live steps left, pixel for pixel; rows beyond the newest (an
// earlier, longer capture's) are not drawn.
TEST_F(RenderedFrames, RedrawnWaterfallIsPixelIdenticalToItsLiveSteps) {
    static float magnitudes[1024];
    std::mt19937 random(7);
    std::uniform_real_distribution<float> magnitude(0.0f, 0.4f);
    for (int r = 0; r < HISTORY_ROWS; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = 100.0f;
    last_row = 90;
    live_view_enabled = 1;
    current_row = -1;
    clear_and_present();
    capture_running = 1;
    for (int step = 0; step < 60; ++step) {
        for (int b = 0; b < 1024; ++b) magnitudes[b] = magnitude(random);
        spectrum = magnitudes;
        draw_live_row();
    }
    capture_running = 0;
    depth_offset = 0;
    const rgb_image live = read_frame();

    redisplay();
    const rgb_image redrawn = read_frame();
    ASSERT_EQ(redrawn.pixels.size(), live.pixels.size());
    size_t differing = 0, yellow = 0;
    for (size_t i = 0; i < live.pixels.size(); i += 3) {
        if (std::memcmp(&live.pixels[i], &redrawn.pixels[i], 3) != 0) ++differing;
        if (live.pixels[i] == 255 && live.pixels[i + 1] == 255 && live.pixels[i + 2] == 0) ++yellow;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(yellow, 10000u) << "the comparison needs a picture";
    EXPECT_EQ(current_row, 59);
    EXPECT_EQ(last_row, 59);
    if (HasFailure()) {
        write_ppm("live.ppm", live);
        write_ppm("redrawn.ppm", redrawn);
        ADD_FAILURE() << "frames saved as live.ppm and redrawn.ppm";
    }
}

// What a stray drawing may leave for the next frame: a picture and a depth
// buffer no frame draws (magenta, nearer than anything), a model-view
// matrix moved away from the camera, and another colour and line width.
void leave_leftovers() {
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(1, 0, 1, 1);
    glClearDepth(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClearDepth(1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(300, -200, 100);
    glColor3f(1, 0, 1);
    glLineWidth(7);
}

size_t pixels_differing(const rgb_image& a, const rgb_image& b) {
    size_t differing = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 3)
        if (std::memcmp(&a.pixels[i], &b.pixels[i], 3) != 0) ++differing;
    return differing;
}

size_t pixels_of(const rgb_image& frame, unsigned char r, unsigned char g, unsigned char b) {
    size_t count = 0;
    for (size_t i = 0; i < frame.pixels.size(); i += 3)
        count += frame.pixels[i] == r && frame.pixels[i + 1] == g && frame.pixels[i + 2] == b;
    return count;
}

// Each surface frame starts from a cleared picture and depth buffer and the
// camera, whatever was drawn before: it is the same frame, pixel for pixel,
// after a stray drawing's leftovers as after a frame of its own.
TEST_F(RenderedFrames, SurfaceFrameIsTheSameWhateverThePictureBeforeLeft) {
    random_grid_of_61_rows(11, 150.0f);
    cursor_time = 30;
    cursor_bin = 40;
    draw_surface();
    draw_surface();
    const rgb_image clean = read_frame();
    leave_leftovers();
    draw_surface();
    const rgb_image after = read_frame();
    EXPECT_EQ(pixels_differing(clean, after), 0u);
    EXPECT_EQ(pixels_of(after, 255, 0, 255), 0u) << "the leftover picture shows";
    EXPECT_GT(pixels_of(clean, 255, 255, 0), 10000u) << "the comparison needs a picture";
    keep_evidence(after, "surface_after_leftovers");
}

// The readout is drawn over the grid: where its text and shadow go, the
// frame shows them, also where the grid's lines cross the corner.
TEST_F(RenderedFrames, SurfaceReadoutLiesOverTheGrid) {
    // Tall near rows whose lines run through the lower left corner.
    for (int r = 0; r < HISTORY_ROWS; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = float((13 * r + 7 * b) % 23) * 30.0f;
    last_row = HISTORY_ROWS - 1;
    cursor_time = 200;
    cursor_bin = 60;
    draw_surface();
    const rgb_image frame = read_frame();
    clear_and_present();
    draw_readout();
    const rgb_image readout = read_frame();

    size_t text = 0, grid_in_corner = 0;
    for (int y = 45; y < 105; ++y)
        for (int x = 15; x < 260; ++x) {
            const unsigned char* p = readout.at(x, y);
            const unsigned char* q = frame.at(x, y);
            const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
            const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
            if (white || black) {
                ++text;
                EXPECT_EQ(color_name(q), color_name(p)) << "at " << x << ", " << y;
            } else if (q[2] == 0) {
                ++grid_in_corner;
            }
        }
    EXPECT_GT(text, 600u);
    EXPECT_GT(grid_in_corner, 500u) << "the grid must cross the readout's corner";
    keep_evidence(frame, "readout_over_grid");
}

// A live step that draws nothing leaves the picture as it was, pixel for
// pixel: outside a capture (a redisplay), the first step of a capture (it
// stores row 0 and has nothing to join it to yet), and a step past the last
// row history holds.
TEST_F(RenderedFrames, LiveStepsWithNothingToJoinLeaveThePictureAsItWas) {
    struct step_case {
        const char* what;
        int live_view, capturing;
        int row;  // current_row before the step
    };
    const step_case cases[] = {
        {"live view off", 0, 1, 12},
        {"no capture", 1, 0, 12},
        {"neither", 0, 0, 12},
        {"first step of a capture", 1, 1, -1},
        {"past the last history row", 1, 1, HISTORY_ROWS - 1},
    };
    static float magnitudes[1024];
    for (int b = 0; b < 1024; ++b) magnitudes[b] = 0.05f + 0.001f * float(b % 13);
    spectrum = magnitudes;
    live_view_enabled = 1;
    capture_running = 1;
    clear_and_present();
    for (int step = 0; step < 20; ++step) draw_live_row();
    const rgb_image before = read_frame();
    ASSERT_GT(pixels_of(before, 255, 255, 0), 5000u) << "the comparison needs a picture";
    // A spectrum that anything drawn from would put off the picture's lines.
    for (int b = 0; b < 1024; ++b) magnitudes[b] = 0.4f + 0.002f * float(b % 13);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        live_view_enabled = c.live_view;
        capture_running = c.capturing;
        current_row = c.row;
        depth_offset = c.row < 0 ? 0 : 15 * c.row;
        for (int step = 0; step < 3; ++step) {
            draw_live_row();
            if (c.row == -1) break;  // the next step has a row to join
        }
        const rgb_image after = read_frame();
        EXPECT_EQ(pixels_differing(before, after), 0u);
        keep_evidence(after, std::string("live_step_") + std::to_string(c.row));
    }
    capture_running = 0;
}

// A playback's picture starts all background, with nothing in the depth
// buffer, whatever was there before.
TEST_F(RenderedFrames, ClearAndPresentLeavesTheBackgroundAndAnEmptyDepthBuffer) {
    leave_leftovers();
    clear_and_present();
    const rgb_image frame = read_frame();
    EXPECT_EQ(pixels_of(frame, 0, 0, 255), size_t(frame.width) * size_t(frame.height));
    std::vector<GLfloat> depth(size_t(frame.width) * size_t(frame.height));
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, frame.width, frame.height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    EXPECT_EQ(size_t(std::count(depth.begin(), depth.end(), 1.0f)), depth.size())
        << "the farthest depth everywhere";
    keep_evidence(frame, "cleared");
}

// Text in window pixels: white, over a black shadow one pixel right and
// down, each line 18 pixels below the one before, in Helvetica 18, and over
// whatever the picture holds however near: against GLUT's own glyphs drawn
// at those places.
TEST_F(RenderedFrames, TextIsWhiteOverItsShadowAtItsPlaceOverAnything) {
    const auto background = [] {
        glClearDepth(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glClearDepth(1);
    };
    background();
    draw_text(100, 200, "ab\ncd");
    const rgb_image text = read_frame();

    background();
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, text.width, 0, text.height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    struct line {
        int x, y;
        const char* glyphs;
        GLubyte shade;
    };
    // The line break goes to GLUT too, after the move to the next line.
    const line lines[] = {
        {101, 199, "ab", 0}, {101, 181, "\ncd", 0}, {100, 200, "ab", 255}, {100, 182, "\ncd", 255}};
    for (const auto& l : lines) {
        glColor3ub(l.shade, l.shade, l.shade);
        glRasterPos2i(l.x, l.y);
        for (const char* c = l.glyphs; *c != '\0'; ++c)
            glutBitmapCharacter(GLUT_BITMAP_HELVETICA_18, *c);
    }
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glEnable(GL_DEPTH_TEST);
    const rgb_image reference = read_frame();

    EXPECT_EQ(pixels_differing(text, reference), 0u);
    EXPECT_GT(pixels_of(text, 255, 255, 255), 60u) << "the comparison needs text";
    EXPECT_GT(pixels_of(text, 0, 0, 0), 10u) << "and its shadow";
    if (HasFailure()) {
        write_ppm("text.ppm", text);
        write_ppm("text_reference.ppm", reference);
        ADD_FAILURE() << "frames saved as text.ppm and text_reference.ppm";
    }
}

// A grid for the batched and the reference drawing to be compared on.
struct grid_case {
    const char* what;
    int last;
    int time, bin;
    float max_height;  // random heights from 0 to this, ...
    struct {
        int rows[2], bins[2];  // ... but in rows [first, last] at bins [first, last] ...
        float by;              // ... this much higher
    } raised;
};

constexpr int FULL = HISTORY_ROWS - 1;
const grid_case GRID_CASES[] = {
    {"full grid, cross-hair inside", FULL, 40, 30, 120, {{-1, -1}, {}, 0}},
    {"full grid, cross-hair at the start", FULL, 25, 10, 40, {{-1, -1}, {}, 0}},
    {"short grid, cross-hair on the first row and last bin", 60, 0, 73, 200, {{-1, -1}, {}, 0}},
    {"short grid, cross-hair beyond it", 20, 25, 74, 60, {{-1, -1}, {}, 0}},
    {"two rows", 2, 0, 0, 80, {{-1, -1}, {}, 0}},
    // Full grids whose nearest rows that can show lie below the window when
    // flat; peaks of these heights reach up into it by a few pixels to a few
    // hundred.
    {"peaks at the near rows just reach in", FULL, 86, 40, 10, {{84, 88}, {10, 70}, 150}},
    {"peaks at the near rows reach in", FULL, 87, 45, 10, {{84, 88}, {0, 74}, 260}},
    {"tall peaks at the near rows", FULL, 85, 30, 10, {{84, 90}, {20, 60}, 400}},
    {"very tall peaks at the near rows", FULL, 86, 50, 10, {{80, 100}, {30, 50}, 3000}},
    {"rows high above the window amid shown ones", FULL, 45, 73, 60, {{40, 45}, {0, 74}, 1e4}},
    // At the camera's height a point lies on the top edge of the window,
    // whatever its size: these rows lie a few pixels below it, and just above
    // it, the cross-hair's wide lines with them.
    {"rows just below the window's top", FULL, 42, 20, 2, {{40, 45}, {0, 74}, 390}},
    {"rows just above the window's top", FULL, 42, 20, 2, {{40, 45}, {0, 74}, 400.5f}},
};

// The stored height that the decibel scale draws at about `drawn`, so that
// a grid case puts its rows where it means to on that scale too (kept below
// the largest float: the case of rows high above the window).
float stored_for_decibel_height(float drawn) {
    const double stored = HEIGHT_SCALE * std::pow(10.0, -DB_FLOOR / 20 * (drawn / DB_TOP - 1));
    return static_cast<float>(std::min(stored, 1e30));
}

void fill_grid(const grid_case& c, std::mt19937& random) {
    std::uniform_real_distribution<float> height(0.0f, c.max_height);
    for (int r = 0; r < HISTORY_ROWS; ++r)
        for (int b = 0; b < ROW_BINS; ++b) {
            history[r][b] = height(random);
            if (r >= c.raised.rows[0] && r <= c.raised.rows[1] && b >= c.raised.bins[0] &&
                b <= c.raised.bins[1])
                history[r][b] += c.raised.by;
            if (decibel_heights_enabled) history[r][b] = stored_for_decibel_height(history[r][b]);
        }
    last_row = c.last;
    cursor_time = c.time;
    cursor_bin = c.bin;
}

// Draws each grid batched and one batch per segment and compares the frames
// pixel for pixel. Saves both frames of the first that differ.
void expect_batched_as_reference(const std::string& where) {
    std::mt19937 random(3);
    for (const auto& c : GRID_CASES) {
        SCOPED_TRACE(where + ", " + c.what);
        fill_grid(c, random);

        draw_surface();
        const rgb_image batched = read_frame();
        draw_surface_reference();
        const rgb_image reference = read_frame();

        ASSERT_EQ(batched.pixels.size(), reference.pixels.size());
        size_t differing = 0;
        for (size_t i = 0; i < batched.pixels.size(); i += 3)
            if (std::memcmp(&batched.pixels[i], &reference.pixels[i], 3) != 0) ++differing;
        EXPECT_EQ(differing, 0u);
        // The pictures must hold something for the comparison to mean anything.
        size_t yellow = 0;
        for (size_t i = 0; i < batched.pixels.size(); i += 3)
            if (batched.pixels[i] == 255 && batched.pixels[i + 1] == 255 &&
                batched.pixels[i + 2] == 0)
                ++yellow;
        EXPECT_GT(yellow, 100u);
        if (::testing::Test::HasFailure()) {
            write_ppm("batched.ppm", batched);
            write_ppm("reference.ppm", reference);
            ADD_FAILURE() << "frames saved as batched.ppm and reference.ppm";
            return;
        }
    }
}

TEST_F(RenderedFrames, BatchedSurfaceIsPixelIdenticalToOneBatchPerSegment) {
    expect_batched_as_reference("1280 x 1024");
}

// The same grid cases on the decibel scale, their stored heights chosen so
// that it draws them where the linear scale draws the cases' heights: in a
// wide window, and in the program's after a reshape back to it. (Reshaped
// first, as the test above: in a window that has drawn frames before, the
// first frame after the first reshape reads back all black.)
TEST_F(RenderedFrames, BatchedSurfaceInDecibelsIsPixelIdenticalToOneBatchPerSegment) {
    decibel_heights_enabled = 1;
    ASSERT_TRUE(resize_program_window(1600, 500));
    expect_batched_as_reference("1600 x 500, decibels");
    ASSERT_TRUE(resize_program_window(1280, 1024));
    expect_batched_as_reference("1280 x 1024, decibels");
}

// The rows left out depend on the window's size and shape: after a reshape
// to another size and back, the frames still match.
TEST_F(RenderedFrames, BatchedSurfaceStaysPixelIdenticalAfterAReshape) {
    struct size_case {
        int width, height;
    };
    const size_case sizes[] = {{1600, 500}, {600, 1100}, {1600, 1200}, {1280, 1024}};
    for (const auto& size : sizes) {
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height);
        ASSERT_TRUE(resize_program_window(size.width, size.height)) << where;
        expect_batched_as_reference(where);
        if (HasFailure()) return;
    }
}

}  // namespace
