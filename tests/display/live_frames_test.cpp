// The live waterfall through the recording GL stand-in: what a capture step
// stores, presents and the segments it draws (what it leaves of the picture
// is checked on real GL, tests/display/render_test.cpp).
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

// What a live step stores, and the one frame it presents (the present is the
// behaviour here); that such steps leave the picture as it was, RenderedFrames.
TEST_F(DisplayFrames, OutsideACaptureTheLiveStepOnlyPresents) {
    struct state_case {
        int live_view, capturing;
    };
    const state_case cases[] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "live view " << c.live_view << ", capturing " << c.capturing);
        SetUp();
        set_spectrum(0);
        live_view_enabled = c.live_view;
        capture_running = c.capturing;
        current_row = 12;
        last_row = 12;
        depth_offset = 180;
        history[12][3] = 7.0f;
        for (int call = 0; call < 3; ++call) draw_live_row();
        EXPECT_EQ(gl_count("glutSwapBuffers"), 3);
        EXPECT_EQ(current_row, 12);
        EXPECT_EQ(last_row, 12);
        EXPECT_EQ(depth_offset, 180);
        EXPECT_EQ(history[13][3], 0.0f);
    }
}

TEST_F(DisplayFrames, FirstCaptureStepStoresRowZero) {
    live_view_enabled = 1;
    capture_running = 1;
    last_row = 7;  // left by an earlier capture
    set_spectrum(0);
    draw_live_row();
    EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
    EXPECT_EQ(current_row, 0);
    EXPECT_EQ(last_row, 7);
    EXPECT_EQ(depth_offset, 0);
    for (int b = 0; b < ROW_BINS; ++b) EXPECT_EQ(history[0][b], stored(spectrum_values[b])) << b;
    EXPECT_EQ(history[0][ROW_BINS], 0.0f) << "only the first 75 bins are kept";
}

TEST_F(DisplayFrames, SecondCaptureStepJoinsRowOneToRowZero) {
    for (const int decibels : {0, 1}) {
        SCOPED_TRACE(decibels ? "decibels" : "linear");
        SetUp();
        decibel_heights_enabled = decibels;
        const auto drawn = [decibels](float h) { return decibels ? decibel_height(h) : h; };
        live_view_enabled = 1;
        capture_running = 1;
        set_spectrum(0);
        draw_live_row();
        set_spectrum(1);
        gl_log_clear();
        draw_live_row();

        EXPECT_EQ(current_row, 1);
        EXPECT_EQ(last_row, 1);
        EXPECT_EQ(depth_offset, 15);
        for (int b = 0; b < ROW_BINS; ++b)
            EXPECT_EQ(history[1][b], stored(spectrum_values[b])) << b;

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
        EXPECT_EQ(gl_batch_count(GL_LINES), 1);
        EXPECT_EQ(gl_call_names().back(), "glutSwapBuffers");
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1);
        EXPECT_EQ(gl_count("glClear"), 0) << "the live view adds to the picture";
        EXPECT_TRUE(gl_errors().empty()) << ::testing::PrintToString(gl_errors());
    }
}

// What is stored, and the frame presented (the present is the behaviour here);
// that nothing is drawn, RenderedFrames.
TEST_F(DisplayFrames, CaptureStopsStoringAfterTheLastHistoryRow) {
    live_view_enabled = 1;
    capture_running = 1;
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
        EXPECT_EQ(gl_count("glutSwapBuffers"), 1) << "the frame is still presented";
    }
    EXPECT_EQ(history[HISTORY_ROWS - 1][5], stored(3 * 0.01f + 0.006f));
}

}  // namespace
