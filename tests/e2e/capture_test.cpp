// Recording and playback with live capture, end to end inside one process:
// the real sound library on the private audio server, the real window under
// Xvfb, the program's own record and playback code.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/scene.h"
#include "app/window.h"
#include "display/history.h"
#include "display/live_view.h"
#include "sound/sound.h"
#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;

int peak_bin(const float* row) {
    return static_cast<int>(std::max_element(row, row + ROW_BINS) - row);
}

void dump_history(const std::string& path, int rows) {
    std::ofstream out(path);
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < ROW_BINS; ++b) out << history[r][b] << (b + 1 < ROW_BINS ? ' ' : '\n');
    }
}

class CaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int argc = 1;
        char name[] = "capture_test";
        char* argv[] = {name, nullptr};
        setup_audio();
        create_window(&argc, argv);
        // The event loop never runs here, so nothing else would call it.
        on_reshape(1280, 1024);
    }
};

TEST_F(CaptureTest, RecordedToneIsCapturedRowByRowWhilePlayingBack) {
    {
        audio_test::TonePlayer tone(1000.0, 0.5, 2.0);
        ASSERT_TRUE(tone.heard()) << "the tone never reached the sink's monitor";
        record_sample();
    }
    e2e::Heard heard;
    std::thread listener([&] { heard = e2e::listen_to_sink(0.6); });
    play_sample();
    listener.join();

    int rows = current_row + 1;
    dump_history(e2e::evidence_dir() + "/capture_rows.txt", rows);
    // Frames are paced at 60 per second, so one second of sound gives about 60 rows.
    EXPECT_GE(rows, 50);
    EXPECT_LE(rows, 70);
    EXPECT_EQ(last_row, current_row);
    EXPECT_EQ(depth_offset, 0);
    // Each row keeps the frame period measured meanwhile: the rows' times
    // span the second the sound lasted.
    EXPECT_EQ(row_period[rows - 1], row_period[0]);
    EXPECT_NEAR(rows * row_period[0], 1.0, 0.15) << rows << " rows";
    // Rows from the middle of the sound carry the tone: 1 kHz is bin 23.
    for (int r = rows / 4; r < rows * 3 / 4; ++r) {
        EXPECT_NEAR(peak_bin(history[r]), 23, 1) << "row " << r;
    }
    // And the program's own playback was heard on the sink.
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
}

}  // namespace
