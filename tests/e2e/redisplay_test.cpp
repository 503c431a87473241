// The real program's window when the window system asks it to draw again,
// outside a playback: after the window was unmapped and mapped again (its
// contents lost, an expose), after a resize to a larger size and back. In each state it
// must show what it showed before, pixel for pixel: the blue background
// before anything was drawn, the waterfall as the playback's live steps left
// it, the surface view, each also after a recording.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Program;

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

class Redisplay : public e2e::ProgramFixture {
protected:
    // Waits until the window shows `expected`; saves both pictures otherwise.
    void expect_shows(const Image& expected, const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        Image now = program->screenshot();
        while (!same(now, expected) && std::chrono::steady_clock::now() < end)
            now = program->screenshot();
        if (same(now, expected)) return;
        ADD_FAILURE() << what << ": the window never showed its picture again (saved as " << what
                      << "_expected.png and " << what << "_shown.png)";
        expected.save_png(e2e::evidence_dir() + "/" + what + "_expected.png");
        now.save_png(e2e::evidence_dir() + "/" + what + "_shown.png");
    }
    // Waits until the window is `width` x `height` on the screen.
    void expect_size(int width, int height, const std::string& what) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        Image now = program->screenshot();
        while ((now.width != width || now.height != height) &&
               std::chrono::steady_clock::now() < end)
            now = program->screenshot();
        EXPECT_EQ(now.width, width) << what;
        EXPECT_EQ(now.height, height) << what;
    }
    // The window unmapped and mapped again, then resized and given its size
    // back: each time the same picture must come back.
    void expect_survives(const std::string& state) {
        SCOPED_TRACE(state);
        const Image before = program->screenshot();
        ASSERT_EQ(before.width, 1280);
        const std::string& window = program->window();
        e2e::run_command("timeout 5 xdotool windowunmap --sync " + window + " windowmap --sync " +
                         window + " 2>/dev/null");
        expect_shows(before, state + "_expose");
        // Larger: the whole window is drawn at its new size, the strip it
        // gained on the right included (the views draw nothing that far
        // right but the blue background).
        program->resize(1500, 1100);
        expect_size(1500, 1100, state + ", resized");
        const Image larger = program->screenshot();
        if (larger.width == 1500) {
            const int strip = (1500 - 1300) * 1100;
            EXPECT_EQ(larger.count(e2e::is_blue, 1300, 0, 1500, 1100), strip)
                << "the window was not drawn again at its new size";
        }
        program->resize(1280, 1024);
        expect_size(1280, 1024, state + ", resized back");
        expect_shows(before, state + "_resize");
    }
    void record() {
        ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), 1000.0), "");
    }
    // The whole playback, until its sound has ended and the picture it left
    // holds still.
    void play_back() {
        ASSERT_EQ(e2e::play_back_and_listen(program->window(), 1000.0, 0.8).missed, "");
        Image last = program->screenshot();
        ASSERT_FALSE(e2e::wait_for_picture(program->window(),
                                           [&last](const Image& now) {
                                               const bool same = now.rgb == last.rgb;
                                               last = now;
                                               return same;
                                           })
                         .rgb.empty())
            << "the picture never held still after the playback";
    }
};

TEST_F(Redisplay, BeforeAnythingIsDrawnTheWindowIsBlue) {
    Image blue = program->screenshot();
    ASSERT_EQ(blue.width, 1280);
    for (std::size_t i = 0; i < blue.rgb.size(); i += 3) {
        blue.rgb[i] = blue.rgb[i + 1] = 0;
        blue.rgb[i + 2] = 255;
    }
    expect_shows(blue, "start");
    expect_survives("start");
}

TEST_F(Redisplay, TheWaterfallAndTheSurfaceViewComeBackAlsoAfterARecording) {
    record();
    play_back();
    ASSERT_GT(program->screenshot().count(e2e::is_yellow), 2000) << "no waterfall drawn";
    expect_survives("waterfall");
    record();
    expect_survives("waterfall_after_recording");

    program->key("Up");
    ASSERT_FALSE(
        e2e::wait_for_picture(program->window(),
                              [](const Image& now) { return now.count(e2e::is_red) >= 200; })
            .rgb.empty())
        << "the surface view never came";
    expect_survives("surface");
    record();
    expect_survives("surface_after_recording");
}

}  // namespace
