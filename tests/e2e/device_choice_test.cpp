// Choosing the input and the output device as the README and the manual page
// say, with the real program: on the PulseAudio protocol (PulseAudio, and
// PipeWire through pipewire-pulse) PULSE_SOURCE and PULSE_SINK. The server's
// defaults are moved to a second sink meanwhile, so only the chosen devices
// lead to the test sink where the tone is played and listened to. (ALSA's
// configuration files choose them where no server answers: no_server_test.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/program_driver.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

struct choice_case {
    const char* name;
    bool chosen;  // PULSE_SOURCE and PULSE_SINK name the test sink
};

void PrintTo(const choice_case& c, std::ostream* os) { *os << c.name; }

class DeviceChoice : public ::testing::TestWithParam<choice_case> {};

TEST_P(DeviceChoice, PulseSourceAndPulseSinkChooseWhereItRecordsAndPlays) {
    const e2e::DefaultsOnASecondSink defaults;
    ASSERT_TRUE(defaults.in_force()) << "the server's defaults did not move to a second sink";
    const std::string sink = e2e::test_sink_name();
    Program::Options options;
    if (GetParam().chosen)
        options.env = {"PULSE_SOURCE=" + sink + ".monitor", "PULSE_SINK=" + sink};
    Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    // The tone plays into the test sink; the playback is listened to there.
    const e2e::Heard heard = e2e::record_and_play_back_tone(program, 1000.0);
    if (GetParam().chosen) {
        EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
        EXPECT_GT(heard.loud_seconds, 0.6) << "not recorded from, or not played to, the test sink";
    } else {
        EXPECT_LT(heard.amplitude, 0.01) << "the defaults led to the test sink after all";
    }
    program.key("Escape");
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0));
    EXPECT_EQ(program.output(), PROMPT);
}

const choice_case CHOICES[] = {{"chosen_by_the_variables", true},
                               {"the_servers_defaults_otherwise", false}};

INSTANTIATE_TEST_SUITE_P(Choices, DeviceChoice, ::testing::ValuesIn(CHOICES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
