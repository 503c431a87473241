// The real program on a machine where no sound server answers it: it plays
// and records through ALSA's default device instead (which the tests' ALSA
// configuration leads to the private server's null sink, through ALSA's
// pulse plugin), and prints nothing but its prompt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"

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

// The README's ALSA configuration, chosen by `how`: a default device whose
// output is the test sink and whose input is its monitor, while the server's
// own defaults lie elsewhere. The recorded tone must come back on the test
// sink.
enum class chosen_by { config_path, asoundrc };

void expect_alsa_configuration_chooses(chosen_by how) {
    const audio_test::SinkAtCardPace pace;
    const e2e::DefaultsOnASecondSink defaults;
    ASSERT_TRUE(defaults.in_force()) << "the server's defaults did not move to a second sink";
    // Also the program's home: what it writes there (Mesa's shader cache,
    // libpulse's cookie) goes with the folder.
    const test_support::TempFolder dir("waterfall-asound");
    ASSERT_FALSE(dir.path().empty());
    const std::string& home = dir.path();
    const std::string sink = e2e::test_sink_name();
    const std::string file = home + (how == chosen_by::asoundrc ? "/.asoundrc" : "/asound.conf");
    // The tests' devices (test_server leads to the private server), then the
    // choice, as a user writes it with their cards' names.
    std::ofstream(file) << "<" << audio_test::alsa_test_config() << ">\n"
                        << "pcm.!default {\n    type asym\n"
                        << "    playback.pcm \"test_server:" << sink << "\"\n"
                        << "    capture.pcm \"test_server:" << sink << ".monitor\"\n}\n";
    Program::Options options;
    for (const std::string& entry : audio_test::alsa_only_environment())
        if (entry.rfind("ALSA_CONFIG_PATH=", 0) != 0) options.env.push_back(entry);
    if (how == chosen_by::asoundrc) {
        // ALSA's own configuration, which reads ~/.asoundrc.
        options.env.push_back("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf");
        options.env.push_back("HOME=" + home);
    } else {
        options.env.push_back("ALSA_CONFIG_PATH=" + file);
    }
    Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    const e2e::Heard heard = e2e::record_and_play_back_tone(program, 1000.0);
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.loud_seconds, 0.6) << "not recorded from, or not played to, the chosen device";

    program.key("Escape");
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0));
    EXPECT_EQ(program.output(), PROMPT);
    EXPECT_EQ(program.errors(), "");
}

TEST(NoServerTest, AConfigurationInAlsaConfigPathChoosesTheDevices) {
    expect_alsa_configuration_chooses(chosen_by::config_path);
}

TEST(NoServerTest, AsoundrcChoosesTheDevices) {
    expect_alsa_configuration_chooses(chosen_by::asoundrc);
}

}  // namespace
