// The output's rest on ALSA, on a device without a clock (ALSA's null PCM),
// which needs no server. The binary links a short linger
// (tests/doubles/linger/) so that the rest falls due many times in a run.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fsound/core/linger.h"
#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// One device, numbered 1: there is no default.
const char* const DEVICES = R"(
pcm.clockless {
    type null
    hint { show on description "A device without a clock" }
}
)";

// Playbacks started as the output's rest falls due (the linger after the
// last sound ended, at one of the core's ticks), over many start times
// around it: each finds the stream kept for it or opens a new one, and ends
// within its length and the usual limits. (One that found the stream open
// as the rest closed it would play on for ever.) Each instance takes every
// third of 21 start times, 100 ms before to 100 ms after the nominal rest,
// so that the three share out over the cores.
class FsoundAlsaRest : public testing::TestWithParam<int> {
protected:
    void TearDown() override {
        FSOUND_Close();
        FSOUND_SetDriver(0);
    }
};

TEST_P(FsoundAlsaRest, APlaybackStartedAsTheRestFallsDueEnds) {
    const AlsaConfigFile config(DEVICES);
    const ScopedEnv alsa("ALSA_CONFIG_PATH", config.path());
    ASSERT_TRUE(FSOUND_SetDriver(1));
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* sound = alloc(RATE / 10);
    fill_sample(sound, 1000, 0.5);
    // Plays the sound and returns when it ended, from its start.
    const auto play = [sound](double* ended) {
        const double start = now_seconds();
        const int channel = FSOUND_PlaySound(-1, sound);
        if (channel < 0) return false;
        while (FSOUND_IsPlaying(channel) && seconds_since(start) < 3.0)
            std::this_thread::sleep_for(2ms);
        *ended = now_seconds();
        return true;
    };
    const double linger = static_cast<double>(fsound::core::OUTPUT_LINGER) * 1e-9;
    double ended = 0;
    ASSERT_TRUE(play(&ended));
    for (int k = GetParam(); k < 21; k += 3) {
        const double offset = -0.1 + 0.01 * k;
        std::this_thread::sleep_for(
            std::chrono::duration<double>(ended + linger + offset - now_seconds()));
        const double start = now_seconds();
        ASSERT_TRUE(play(&ended)) << "at " << offset << " s from the rest: " << FSOUND_GetError();
        EXPECT_LT(ended - start, 0.3) << "started " << offset << " s from the rest";
    }
}

INSTANTIATE_TEST_SUITE_P(StartTimes, FsoundAlsaRest, testing::Values(0, 1, 2));

}  // namespace
