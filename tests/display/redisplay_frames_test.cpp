// Exact frames of the redisplays the window system asks for, and the pacing
// of presented frames (the stand-in's buffer swap returns at once, as
// Xvfb's does).
#include "app/keys.h"
#include "app/view_keys.h"
#include "display/frame.h"
#include "tests/display/frames_fixture.h"

namespace {

using namespace frames_test;

// The spectrogram state a redisplay must leave alone.
struct display_state {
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
    for (int step = 0; step < 12; ++step) {
        set_spectrum(step);
        draw_live_row();
    }
    capture_running = 0;
    depth_offset = 0;
    const std::vector<gl_segment> live = gl_segments();
    ASSERT_EQ(live.size(), 11u * 149u);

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
    on_special_key(GLUT_KEY_UP, 0, 0);
    // As the key drew it, with its buffers made.
    gl_log_clear();
    draw_surface();
    const std::vector<std::string> surface_calls = gl_call_names();
    const std::vector<gl_segment> surface = gl_segments();
    const std::string readout = gl_glyphs();
    ASSERT_FALSE(surface.empty());
    for (const int live_view : {1, 0}) {
        SCOPED_TRACE(live_view ? "after the arrow key" : "after a recording");
        live_view_enabled = live_view;
        const display_state before = state_now();
        gl_log_clear();
        redisplay();
        EXPECT_EQ(gl_call_names(), surface_calls);
        EXPECT_TRUE(same_segments(gl_segments(), surface));
        EXPECT_EQ(gl_glyphs(), readout);
        EXPECT_TRUE(state_now() == before);
    }
}

TEST(FramePacing, PresentsComeNoFasterThanSixtyPerSecond) {
    using clock = std::chrono::steady_clock;
    frame_pacing_enabled = 1;
    present_frame();  // starts the schedule
    const auto start = clock::now();
    for (int frame = 0; frame < 12; ++frame) present_frame();
    const auto paced = clock::now() - start;
    EXPECT_GE(paced, std::chrono::microseconds(12 * 16600));
    EXPECT_LT(paced, std::chrono::milliseconds(12 * 17 + 400)) << "waits no longer than needed";

    // A late frame restarts the schedule rather than letting frames catch up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the late frame measured
    present_frame();
    const auto after_late = clock::now();
    present_frame();
    EXPECT_GE(clock::now() - after_late, std::chrono::microseconds(16600));

    frame_pacing_enabled = 0;
    const auto unpaced_start = clock::now();
    for (int frame = 0; frame < 100; ++frame) present_frame();
    EXPECT_LT(clock::now() - unpaced_start, std::chrono::milliseconds(100));
}

}  // namespace
