// The real program on a machine where no sound server answers it: it plays
// and records through ALSA's default device instead (which the tests' ALSA
// configuration leads to the private server's null sink, through ALSA's
// pulse plugin), and prints nothing but its prompt.
#include <gtest/gtest.h>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

TEST(NoServerTest, ARecordedToneIsPlayedBackThroughALSAsDefaultDevice) {
    // ALSA's pulse plugin stands in for a sound card.
    const audio_test::SinkAtCardPace pace;
    Program::Options options;
    options.env = audio_test::alsa_only_environment();
    Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    // 1 kHz is bin 23 (990 Hz); its neighbours are 43 Hz away.
    const e2e::Heard heard = e2e::record_and_play_back_tone(program, 1000.0);
    EXPECT_EQ(heard.missed, "");
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.amplitude, 0.1);
    const e2e::Image waterfall = program.screenshot();
    EXPECT_GT(waterfall.count(e2e::is_yellow), 2000) << "no waterfall drawn";
    if (waterfall.count(e2e::is_yellow) <= 2000)
        waterfall.save_png(e2e::evidence_dir() + "/no_server_waterfall.png");

    program.key("Escape");
    const auto status = program.wait_exit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program.output(), PROMPT);
    EXPECT_EQ(program.errors(), "");
}

}  // namespace
