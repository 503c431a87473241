// The library on ALSA alone, for what the tests it shares with the
// PulseAudio back-end do not reach: the device numbering in ALSA's own
// order, a device without a clock (ALSA's null PCM) and one that cannot be
// opened, the gap an underrun leaves, and silence on standard error when a
// device fails in the middle of a stream. The binary's ALSA configuration
// leads through ALSA's pulse plugin to the private server; some tests give
// ALSA one of their own.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// Devices named in the configuration's order, which is not the
// alphabetical one; no default device.
const char* const DEVICES = R"(
pcm.zeta {
    type null
    hint { show on description "A device without a clock" }
}
pcm.alpha {
    type hw
    card 9
    hint { show on description "A card that is not there" }
}
)";

struct Numbering {
    const char* name;
    int driver;
    bool opens;
};

void PrintTo(const Numbering& c, std::ostream* os) { *os << c.name; }

class FsoundAlsaDevices : public testing::TestWithParam<Numbering> {
protected:
    void TearDown() override {
        FSOUND_Close();
        FSOUND_SetDriver(0);
    }
};

TEST_P(FsoundAlsaDevices, IndexZeroIsTheDefaultThenTheHintsInALSAsOrder) {
    const Numbering& c = GetParam();
    const AlsaConfigFile config(DEVICES);
    const ScopedEnv alsa("ALSA_CONFIG_PATH", config.path());
    ASSERT_TRUE(FSOUND_SetDriver(c.driver));
    EXPECT_EQ(FSOUND_Init(RATE, 64, 8) != 0, c.opens);
    if (!c.opens) {
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    }
    FSOUND_Close();  // before the configuration goes
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundAlsaDevices,
                         testing::Values(Numbering{"NoDefault", 0, false},
                                         Numbering{"FirstNamedOpens", 1, true},
                                         Numbering{"SecondNamedCannotOpen", 2, false},
                                         Numbering{"NoThird", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ALSA's null PCM takes and gives frames as fast as they come: the library
// holds it to the clock, so that sounds and recordings last their length.
TEST(FsoundAlsaNullDevice, SoundsAndRecordingsLastTheirLength) {
    const AlsaConfigFile config(DEVICES);
    const ScopedEnv alsa("ALSA_CONFIG_PATH", config.path());
    ASSERT_TRUE(FSOUND_SetDriver(1));
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(RATE);
    fill_sample(tone, 1000, 0.5);
    double start = now_seconds();
    const int channel = FSOUND_PlaySound(-1, tone);
    ASSERT_GE(channel, 0);
    while (FSOUND_IsPlaying(channel) && seconds_since(start) < 3.0)
        std::this_thread::sleep_for(10ms);
    const double played = seconds_since(start);
    EXPECT_GT(played, 0.9);
    EXPECT_LT(played, 1.3);

    // Recording devices count the same way: no default, the second cannot
    // be opened, no third.
    for (const int driver : {0, 3}) {
        EXPECT_FALSE(FSOUND_Record_SetDriver(driver)) << driver;
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD) << driver;
    }
    FSOUND_SAMPLE* recording = alloc(RATE);
    fill_constant(recording, 1234, 1234);
    ASSERT_TRUE(FSOUND_Record_SetDriver(2));
    EXPECT_FALSE(FSOUND_Record_StartSample(recording, 0));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    ASSERT_TRUE(FSOUND_Record_SetDriver(1));
    start = now_seconds();
    ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0)) << FSOUND_GetError();
    while (FSOUND_Record_GetPosition() < RATE && seconds_since(start) < 3.0)
        std::this_thread::sleep_for(10ms);
    const double recorded = seconds_since(start);
    EXPECT_GT(recorded, 0.9);
    EXPECT_LT(recorded, 1.4);
    EXPECT_EQ(frame_at(recording, 0), std::make_pair(0, 0));
    EXPECT_EQ(frame_at(recording, RATE - 1), std::make_pair(0, 0));
    FSOUND_Close();
    FSOUND_SetDriver(0);
}

// Seconds of the longest run of silence between the first and the last
// sound in `samples`.
double longest_silence(const std::vector<double>& samples) {
    constexpr double QUIET = 0.002;
    const auto loud = [](double v) { return std::abs(v) >= QUIET; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    std::size_t longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return static_cast<double>(longest) / RATE;
}

// The program stopped in the middle of a playback starves the device; when
// it goes on, the library recovers from the underrun and the sound goes on
// where it stopped, after no longer a silence than the stop and one period
// (10 ms).
TEST(FsoundAlsaUnderrun, ThePlaybackGoesOnAfterNoMoreThanTheStopAndAPeriod) {
    StoppedChild child([](const StoppedChild::Begun& begun) {
        return play_a_tone_to_its_end(3.0, begun) ? 0 : 3;
    });
    ASSERT_TRUE(child.started());
    // Long enough for the child's set-up, the tone and the stop.
    audio_test::SinkListener listener(20s);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    child.go();
    ASSERT_TRUE(child.wait_until_begun(10.0)) << "the child's playback never started";
    // The stop lands in the middle of the three seconds of tone.
    std::this_thread::sleep_for(1500ms);
    const double stop_start = now_seconds();
    child.stop_for(300ms);
    const double stopped = seconds_since(stop_start);
    EXPECT_EQ(child.wait(8.0), 0);
    // The child ends once its sound has been heard; the monitor delivers it
    // a moment later.
    EXPECT_TRUE(listener.wait_until(audio_test::silence(), listener.heard_frames(), 5s))
        << "the sink never fell silent after the child's end";
    const std::vector<double> heard = listener.finish();
    const double gap = longest_silence(heard);
    EXPECT_GT(gap, stopped - 0.15) << "the stop left no underrun";
    EXPECT_LE(gap, stopped + 0.010) << "stopped for " << stopped << " s";
    // Nothing of the sound was lost.
    const double tone = audio_test::seconds_of_tone(heard, 1000.0);
    EXPECT_GT(tone, 2.9);
    EXPECT_LT(tone, 3.1);
    if (gap > stopped + 0.010 || tone <= 2.9) {
        std::vector<float> values(heard.begin(), heard.end());
        write_numbers("underrun_heard.txt", values.data(), static_cast<int>(values.size()));
    }
}

// A device that fails in the middle of a recording and a playback (its
// server killed under ALSA's pulse plugin): both end within their limits,
// later calls fail at once, and neither ALSA nor its plugin print anything.
TEST(FsoundAlsaQuiet, ADeviceFailingMidStreamPrintsNothing) {
    const ChildRun run = run_in_child([] {
        if (!FSOUND_Init(RATE, 64, 8)) return 2;
        FSOUND_SAMPLE* recording = alloc(RATE);
        FSOUND_SAMPLE* tone = alloc(5 * RATE);
        fill_sample(tone, 1000, 0.5);
        const int channel = FSOUND_PlaySound(-1, tone);
        if (channel < 0 || !FSOUND_Record_StartSample(recording, 0)) return 3;
        // The fault lands 0.3 s into both (each started once its stream ran).
        std::this_thread::sleep_for(300ms);
        if (!signal_server(SIGKILL)) return 4;
        const double fault = now_seconds();
        while ((FSOUND_IsPlaying(channel) || FSOUND_Record_GetPosition() < RATE) &&
               seconds_since(fault) < 3.0)
            std::this_thread::sleep_for(50ms);
        if (seconds_since(fault) > 2.0) return 5;
        const bool refused =
            FSOUND_PlaySound(-1, tone) == -1 && !FSOUND_Record_StartSample(recording, 0);
        FSOUND_Close();
        return refused ? 0 : 6;
    });
    EXPECT_TRUE(restart_server());
    EXPECT_EQ(run.status, 0) << "3: did not start, 4: no server to kill, 5: did not end, 6: "
                                "later calls did not fail";
    EXPECT_EQ(run.printed, "");
}

}  // namespace
