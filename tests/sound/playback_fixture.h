// Shared set-up of the tests that run a playback: the scripted library and
// console, the recording GL stand-in behind the real live view, and known
// display state with marked rows so that overwritten rows can be told apart.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/history.h"
#include "display/reset.h"
#include "display/window_services.h"
#include "sound/sound.h"
#include "tests/doubles/console/console_double.h"
#include "tests/doubles/fsound/fsound_double.h"
#include "tests/doubles/gl/gl_log.h"

// Bin b of the spectrum taken at call n.
inline float scripted_bin(int n, int b) { return 0.001f * static_cast<float>(n + 1) + 1e-5f * b; }
// What a row holds when it was stored from the spectrum taken at call n.
inline float stored_bin(int n, int b) {
    return static_cast<float>(static_cast<double>(scripted_bin(n, b)) * HEIGHT_SCALE);
}
constexpr float MARK = -7.0f;  // rows no capture has written

class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        fsound_double::reset();
        console_double::reset();
        gl_reset();
        frame_pacing_enabled = 0;
        reset_sound_state();
        reset_display_state();
        sample = fsound_double::sample_handle(0);
        sample_mode = FSOUND_16BITS | FSOUND_STEREO;
        // Left by an earlier capture, so that a new one is seen to restart.
        current_row = 7;
        last_row = 42;
        for (auto& row : history)
            for (float& h : row) h = MARK;
        fsound_double::script().fill_spectrum = [](int n, float* bins) {
            for (int b = 0; b < fsound_double::SPECTRUM_BINS; ++b) bins[b] = scripted_bin(n, b);
        };
    }

    static void play_for(int frames) {
        fsound_double::script().playing = std::vector<bool>(frames > 0 ? frames - 1 : 0, true);
    }

    // Rows 0 .. rows-1 hold spectra 0 .. rows-1; row `rows` is untouched.
    static void expect_rows(int rows) {
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < ROW_BINS; ++b)
                ASSERT_EQ(history[r][b], stored_bin(r, b)) << "row " << r << " bin " << b;
        if (rows < HISTORY_ROWS) {
            EXPECT_EQ(history[rows][0], MARK) << "row " << rows;
        }
    }
};
