// The library's ALSA back-end on a capture device of the tests' own, which
// ALSA loads as a plug-in (tests/doubles/alsa/scripted_capture.cpp) and
// which needs no server: it overruns on cue, as a card does when its reader
// falls behind, and the recording must go on through the recovery.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fsound/alsa/alsa_backend.h"
#include "fsound/backend.h"
#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"
#include "tests/support/fsound_samples.h"

// ALSA alone: the library records from the device below.
std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&alsa_backend()};
    return list;
}

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// ALSA's default device: nothing to play to but a null device, and the
// scripted capture, delivering a 1 kHz tone, overrunning `overrun_after`
// frames into its first run (never, when negative).
std::string devices(long overrun_after) {
    return std::string("pcm_type.waterfall_scripted { lib \"") + WATERFALL_SCRIPTED_CAPTURE +
           "\" }\n"
           "pcm.!default {\n"
           "    type asym\n"
           "    playback.pcm { type null }\n"
           "    capture.pcm { type waterfall_scripted tone 1000 overrun_after " +
           std::to_string(overrun_after) + " }\n}\n";
}

std::vector<double> values_of(FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    std::vector<double> values(static_cast<std::size_t>(data.length));
    for (std::size_t f = 0; f < values.size(); ++f)
        values[f] = frames[f * static_cast<std::size_t>(data.channels)] / 32768.0;
    return values;
}

struct Overrun {
    const char* name;
    long after;  // frames into the take; negative: none
};

void PrintTo(const Overrun& c, std::ostream* os) { *os << c.name; }

class FsoundAlsaOverrun : public testing::TestWithParam<Overrun> {
protected:
    void TearDown() override { FSOUND_Close(); }
};

// A second's take holds the tone the device delivered on both sides of the
// overrun: what the recovery costs is the frames the device dropped, a few
// milliseconds, not the rest of the take.
TEST_P(FsoundAlsaOverrun, TheTakeHoldsTheToneAfterTheDeviceRecovered) {
    const Overrun& c = GetParam();
    const AlsaConfigFile config(devices(c.after));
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
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundAlsaOverrun,
                         testing::Values(Overrun{"none", -1},
                                         Overrun{"into_the_take", RATE * 4 / 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
