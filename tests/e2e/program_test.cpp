// The program as a user meets it: started under the private X and audio
// servers, driven through its window with real key presses, checked by what
// it prints, shows and plays.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Program;

const char* const TITLE =
    "s = record,       space = play back,       arrows=move cross hairs          esc=quit program";
const char* const PROMPT = "press s to record sample  \n";

// The readout's three lines sit in the lower-left corner of the 1280 x 1024 window.
int readout_white_pixels(const Image& img) {
    return img.count(e2e::is_white, 10, img.height - 110, 320, img.height - 30);
}

void keep_evidence(const Image& img, const std::string& name) {
    img.save_png(e2e::evidence_dir() + "/" + name + ".png");
}

class ProgramTest : public ::testing::Test {
protected:
    // Starts the program and waits for its window to be mapped (from then
    // on it receives the keys sent to it).
    void start(const Program::Options& options = {}) {
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
    }
    // Waits for the surface view's readout, drawn once the key is handled.
    Image readout_shown() {
        Image img = e2e::wait_for_picture(program->window(), [](const Image& shown) {
            return readout_white_pixels(shown) > 100;
        });
        EXPECT_GT(img.width, 0) << "the readout never showed";
        return img.width > 0 ? img : program->screenshot();
    }
    void quit() {
        program->key("Escape");
        auto status = program->wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(program->output(), PROMPT) << "the program printed more than its prompt";
        EXPECT_EQ(program->errors(), "");
    }
    std::unique_ptr<Program> program;
};

TEST_F(ProgramTest, OpensItsWindowAndQuitsOnEsc) {
    start();
    std::string info = e2e::run_command("xwininfo -id " + program->window());
    EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 1024"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left X:  0"), std::string::npos) << info;
    EXPECT_NE(info.find("Absolute upper-left Y:  0"), std::string::npos) << info;
    EXPECT_EQ(e2e::run_command("xdotool getwindowname " + program->window()), TITLE);
    quit();
}

TEST_F(ProgramTest, ArrowKeyBeforeAnyPlaybackShowsBackgroundAndReadout) {
    start();
    program->key("Left");
    Image img = readout_shown();
    keep_evidence(img, "surface_before_playback");
    ASSERT_EQ(img.width, 1280);
    // No grid yet: blue background, no lines, and the readout.
    EXPECT_GT(img.count(e2e::is_blue), img.width * img.height * 9 / 10);
    EXPECT_EQ(img.count(e2e::is_yellow), 0);
    EXPECT_GT(readout_white_pixels(img), 100);
    quit();
}

TEST_F(ProgramTest, RecordPlayInspectAndQuit) {
    start();
    // Play back: the tone comes out of the sink while the waterfall grows.
    e2e::Heard heard = e2e::record_and_play_back_tone(*program, 1000.0);
    EXPECT_EQ(heard.missed, "");
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.amplitude, 0.1);
    Image waterfall = program->screenshot();
    keep_evidence(waterfall, "waterfall");
    EXPECT_GT(waterfall.count(e2e::is_yellow), 2000) << "no waterfall drawn";

    // The surface view with the cross-hair: red row, green column, readout.
    program->key("Right");
    Image surface = readout_shown();
    keep_evidence(surface, "surface");
    EXPECT_GT(surface.count(e2e::is_yellow), 2000);
    EXPECT_GT(surface.count(e2e::is_red), 200);
    EXPECT_GT(surface.count(e2e::is_green), 200);
    EXPECT_GT(readout_white_pixels(surface), 100);
    quit();
}

// A key typed into the terminal while a recording runs cuts that recording
// short, and only that one: it is taken away once it has, and the next
// recording is whole.
TEST_F(ProgramTest, KeystrokeInTheConsoleCutsARecordingShort) {
    Program::Options options;
    options.on_terminal = true;
    start(options);
    auto begin = std::chrono::steady_clock::now();
    program->key("s");
    // Typed once the recording runs, as the server shows its stream.
    ASSERT_TRUE(
        audio_test::wait_until_stream("source-outputs", program->pid(), e2e::RESPONSE_LIMIT))
        << "the recording never started";
    program->type_on_terminal("x");
    // The arrow key is handled only once the recording has returned.
    program->key("Left");
    bool shown = false;
    while (std::chrono::steady_clock::now() - begin < 3s && !shown) {
        shown = readout_white_pixels(program->screenshot()) > 100;
    }
    auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(shown);
    EXPECT_LT(took, 900ms) << "the recording ran its full second despite the keystroke";
    EXPECT_EQ(program->terminal_bytes_waiting(), 0) << "the key that cut it short still waits";

    const e2e::Heard heard = e2e::record_and_play_back_tone(*program, 1000.0);
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.loud_seconds, 0.6) << "the next recording was cut short too";
    quit();
    EXPECT_EQ(program->terminal_settings(), program->initial_terminal_settings());
}

}  // namespace
