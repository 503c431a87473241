// The library's ALSA back-end on a capture device of the tests' own, which
// ALSA loads as a plug-in (tests/doubles/alsa/scripted_capture.cpp) and
// which needs no server: it overruns on cue, as a card does when its reader
// falls behind, and the recording must go on through the recovery.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// ALSA's default device: nothing to play to but a null device, and the
// scripted capture, delivering a 1 kHz tone, overrunning `overrun_after`
// frames into its first run (never, when negative), in periods of at least
// `period_frames` (any, when 0).
std::string devices(long overrun_after, long period_frames) {
    return std::string("pcm_type.waterfall_scripted { lib \"") + WATERFALL_SCRIPTED_CAPTURE +
           "\" }\n"
           "pcm.!default {\n"
           "    type asym\n"
           "    playback.pcm { type null }\n"
           "    capture.pcm { type waterfall_scripted tone 1000 overrun_after " +
           std::to_string(overrun_after) + " period_frames " + std::to_string(period_frames) +
           " }\n}\n";
}

std::vector<double> values_of(FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    std::vector<double> values(static_cast<std::size_t>(data.length));
    for (std::size_t f = 0; f < values.size(); ++f)
        values[f] = frames[f * static_cast<std::size_t>(data.channels)] / 32768.0;
    return values;
}

struct Device {
    const char* name;
    long overrun_after;  // frames into the take; negative: none
    long period_frames;  // the device's least period; 0: any
};

void PrintTo(const Device& c, std::ostream* os) { *os << c.name; }

class FsoundAlsaCapture : public testing::TestWithParam<Device> {
protected:
    void TearDown() override { FSOUND_Close(); }
};

// A second's take holds the whole tone the device delivered: on both sides
// of an overrun (what the recovery costs is the frames the device dropped, a
// few milliseconds, not the rest of the take), and from a device that
// delivers half a second or one and a half at a time (the take waits for
// its periods).
TEST_P(FsoundAlsaCapture, TheTakeHoldsTheWholeToneTheDeviceDelivered) {
    const Device& c = GetParam();
    const AlsaConfigFile config(devices(c.overrun_after, c.period_frames));
    const ScopedEnv alsa("ALSA_CONFIG_PATH", config.path());
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    ASSERT_TRUE(FSOUND_Record_SetDriver(0));
    FSOUND_SAMPLE* take = alloc(RATE);
    ASSERT_TRUE(FSOUND_Record_StartSample(take, 0)) << FSOUND_GetError();
    const double start = now_seconds();
    while (FSOUND_Record_GetPosition() < RATE && seconds_since(start) < 5.0)
        std::this_thread::sleep_for(10ms);
    FSOUND_Record_Stop();
    const std::vector<double> heard = values_of(take);
    const std::vector<double> after_it(heard.end() - RATE / 4, heard.end());
    EXPECT_GT(audio_test::seconds_of_tone(after_it, 1000.0), 0.2)
        << "the take's last quarter second holds no tone";
    EXPECT_GT(audio_test::seconds_of_tone(heard, 1000.0), 0.9);
    if (c.overrun_after < 0) {
        EXPECT_GT(audio_test::seconds_of_tone(heard, 1000.0), 0.99) << "nothing was lost";
        EXPECT_EQ(FSOUND_Record_GetMissing(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundAlsaCapture,
                         testing::Values(Device{"steady", -1, 0},
                                         Device{"overrun_into_the_take", RATE * 4 / 10, 0},
                                         Device{"half_second_periods", -1, RATE / 2},
                                         Device{"periods_of_1_5_s", -1, RATE * 3 / 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
