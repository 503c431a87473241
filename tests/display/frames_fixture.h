// The fixture of the exact-frame tests: the program's start-up state, an
// empty log of the recording GL stand-in, and the checks on that log.
#pragma once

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
#include "display/reset.h"
#include "display/surface_view.h"
#include "display/units.h"
#include "display/window_services.h"
#include "tests/doubles/gl/gl_log.h"
#include "tests/support/surface_reference.h"

namespace frames_test {

struct expected_call {
    std::string name;
    std::vector<double> args;
};

// Compares the whole log with `expected`, name by name and argument by argument.
inline void expect_calls(const std::vector<expected_call>& expected) {
    const auto& log = gl_log();
    ASSERT_EQ(log.size(), expected.size()) << ::testing::PrintToString(gl_call_names());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log[i].name, expected[i].name) << "call " << i;
        ASSERT_EQ(log[i].args.size(), expected[i].args.size())
            << "call " << i << " " << log[i].name;
        for (size_t a = 0; a < expected[i].args.size(); ++a)
            EXPECT_DOUBLE_EQ(log[i].args[a], expected[i].args[a])
                << "call " << i << " " << log[i].name;
    }
}

inline float spectrum_values[1024];

// Every test starts from the program's start-up state with an empty log.
class DisplayFrames : public ::testing::Test {
protected:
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
        for (int b = 0; b < 1024; ++b)
            spectrum_values[b] = 0.001f * float(b + 1) + 0.01f * float(step);
        spectrum = spectrum_values;
    }
    static float stored(float magnitude) { return static_cast<float>(magnitude * 500.0); }
    // A playback's capture of `rows` rows, step k taking set_spectrum(step_base + k).
    static void capture(int rows, int step_base) {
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

// --- surface grids

// A grid with distinct heights so that every segment can be told apart.
inline void fill_grid(int rows) {
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < ROW_BINS; ++b) history[r][b] = float(r * 100 + b) * 0.5f;
}

inline bool same_style(const gl_segment& a, const gl_segment& b) {
    for (int k = 0; k < 3; ++k)
        if (a.color[k] != b.color[k]) return false;
    return a.line_width == b.line_width;
}

inline bool same_segment(const gl_segment& a, const gl_segment& b) {
    for (int k = 0; k < 3; ++k)
        if (a.from[k] != b.from[k] || a.to[k] != b.to[k]) return false;
    return same_style(a, b);
}

inline bool same_segments(const std::vector<gl_segment>& a, const std::vector<gl_segment>& b) {
    if (a.size() != b.size()) return false;
    for (size_t s = 0; s < a.size(); ++s)
        if (!same_segment(a[s], b[s])) return false;
    return true;
}

// A projection that holds the whole grid however tall, so that no row can be
// left out for lying outside the view.
inline void view_whole_grid() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1e5, 1e5, -1e5, 1e5, -1e5, 1e5);
    glMatrixMode(GL_MODELVIEW);
    gl_log_clear();
}

// The surface view's segments, checked against those of one batch per
// segment: all of a grid of last_row + 1 rows, in the same order and styles.
inline std::vector<gl_segment> surface_as_reference() {
    gl_log_clear();
    draw_surface();
    auto segments = gl_segments();
    EXPECT_EQ(int(segments.size()), (last_row - 1) * 74 * 2);
    gl_log_clear();
    draw_surface_reference();
    EXPECT_TRUE(same_segments(segments, gl_segments()));
    return segments;
}

}  // namespace frames_test
