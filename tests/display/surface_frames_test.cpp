// The surface view's segments through the recording GL stand-in, and the
// cursor keys that redraw it (its pixels on real GL: render_test.cpp).
#include "app/keys.h"
#include "app/view_keys.h"
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

// The segments are the geometry the user reads off: none until two rows.
TEST_F(DisplayFrames, SurfaceDrawsNothingWithoutTwoAppendedRows) {
    fill_grid(3);
    for (int rows : {0, 1}) {
        SCOPED_TRACE(rows);
        gl_log_clear();
        last_row = rows;
        draw_surface();
        EXPECT_TRUE(gl_segments().empty());
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        EXPECT_EQ(gl_glyphs().substr(0, 28), "25        time25        time");
    }
}

// The segments are the geometry the user reads off: which row and column are marked.
TEST_F(DisplayFrames, SurfaceMarksCursorRowRedAndColumnGreen) {
    struct grid_case {
        int rows;  // N stored rows: last_row = N - 1
        int time, bin;
        bool row_marked, column_marked;
    };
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
            const bool along_frequency = s.from[2] == s.to[2];
            if (along_frequency) {
                EXPECT_EQ(s.to[0] - s.from[0], 5.0f);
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
// Segment by segment against the reference: the geometry the user reads off.
TEST_F(DisplayFrames, SurfaceRedrawsShowTheGridAsItIsNow) {
    struct redraw_case {
        const char* what;
        int captured_rows;  // capture steps of a playback before the redraw; 0: none
        int step_base;      // spectrum of capture step k is set_spectrum(step_base + k)
        bool new_context;
    };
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
// Segment by segment: the heights drawn are the geometry the user reads off.
TEST_F(DisplayFrames, SurfaceRedrawsFollowTheScaleShown) {
    struct scale_case {
        const char* what;
        int captured_rows;  // capture steps before the redraw; 0: none
        int step_base;
        int decibels;
        int last;  // last_row set directly, as if after a longer capture; 0: as it is
    };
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
            EXPECT_EQ(history[1][5], stored(0.001f * 6 + 0.01f * float(c.step_base + 1)))
                << "stored as it came, whatever the scale";
        }
        if (c.last > 0) last_row = c.last;
        decibel_heights_enabled = c.decibels;
        const auto segments = surface_as_reference();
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
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) eye[r] += double(model[4 * c + r]) * world[c];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) clip[r] += double(projection[4 * c + r]) * eye[c];
        const double w = clip[3];
        if (w <= 0 || std::abs(clip[2]) > w) continue;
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
// The rows sent and the draws they share are the behaviour here (its cost).
TEST_F(DisplayFrames, SurfaceLeavesOutOnlyRowsThatCannotReachTheWindow) {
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
                history[r][b] = c.base * float((7 * r + 3 * b) % 11) / 10.0f;
                if (r >= c.raised.rows[0] && r <= c.raised.rows[1] && b >= c.raised.bins[0] &&
                    b <= c.raised.bins[1])
                    history[r][b] = c.raised.to;
            }
        last_row = LAST;
        cursor_time = c.time;
        cursor_bin = c.bin;
        gl_log_clear();
        draw_surface();
        const auto sent = gl_segments();
        gl_log_clear();
        draw_surface_reference();
        const auto all = gl_segments();
        constexpr int PER_ROW = 2 * (ROW_BINS - 1);
        ASSERT_EQ(int(all.size()), (LAST - 1) * PER_ROW);
        ASSERT_LT(sent.size(), all.size()) << "no row left out";

        // Where each segment sent stands in the reference; -1: not sent.
        std::vector<int> sent_as(all.size(), -1);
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
            ASSERT_TRUE(in_row == 0 || in_row == PER_ROW) << "row " << i << " in part";
            row_sent[i] = in_row > 0;
            for (int k = 0; k < PER_ROW && !row_sent[i]; ++k) {
                ASSERT_FALSE(reaches_window(all[i * PER_ROW + k], c.width, c.height))
                    << "row " << i << " left out, but segment " << k << " shows";
            }
        }
        for (int row : c.sent) EXPECT_TRUE(row_sent[row]) << "row " << row;
        for (int row : c.left_out) EXPECT_FALSE(row_sent[row]) << "row " << row;

        // Neighbours in the reference with one style share a draw; others not.
        for (size_t k = 1; k < all.size(); ++k) {
            if (sent_as[k - 1] < 0 || sent_as[k] < 0) continue;
            const gl_segment& a = sent[sent_as[k - 1]];
            const gl_segment& b = sent[sent_as[k]];
            EXPECT_EQ(a.batch == b.batch, same_style(a, b))
                << "reference segments " << k - 1 << ", " << k;
        }
    }
}

// --- cursor keys

// One frame redrawn, or none, per key is the behaviour here, and the readout's text.
TEST_F(DisplayFrames, CursorKeysMoveWithinTheGridAndRedraw) {
    struct key_case {
        const char* what;
        int key;
        int time, bin, rows_last;
        int expected_time, expected_bin;
        bool redraw;
    };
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
            const std::string time_line = std::to_string(c.expected_time) + "        time";
            EXPECT_EQ(gl_glyphs().substr(0, time_line.size()), time_line);
        } else {
            EXPECT_TRUE(gl_log().empty());
        }
    }
}

}  // namespace
