// The sound library's core on the scripted back-end: the mixer frame by
// frame, the clock of what is heard, the output's stall and rest, the
// recording's fill and completion rules, device numbering and reconnection,
// all driven by a scripted clock in a few milliseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/doubles/backend/scripted_backend.h"
#include "tests/fsound/mix_cases.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
namespace backend = scripted_backend;
using backend::MS;

// A tone at the centre of bin 23.
constexpr double BIN_23_HZ = 23.0 * RATE / 1024;

class Core : public testing::Test {
protected:
    void SetUp() override {
        backend::reset();
        FSOUND_SetDriver(0);
        ASSERT_TRUE(FSOUND_Init(RATE, 8, 8)) << FSOUND_GetError();
    }
    void TearDown() override {
        FSOUND_Close();
        backend::reset();
    }
};

// --- The mixer, frame by frame.

class CoreMix : public Core, public testing::WithParamInterface<MixCase> {};

TEST_P(CoreMix, EveryFrameIsTheExpectedOne) {
    const MixCase& c = GetParam();
    for (const Voice& v : c.voices) {
        FSOUND_SAMPLE* s = alloc(RATE, v.mode, v.volume, v.pan);
        ASSERT_NE(s, nullptr);
        fill_constant(s, v.left, v.right);
        ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    }
    const std::vector<std::int16_t> out = backend::render(3000);
    int wrong = 0;
    for (std::size_t i = 0; i < out.size(); i += 2)
        if (out[i] != c.left || out[i + 1] != c.right) ++wrong;
    EXPECT_EQ(wrong, 0) << "first frame " << out[0] << ", " << out[1];
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreMix, testing::ValuesIn(MIX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Core, ASoundEndsInTheMixWithItsLastFrame) {
    FSOUND_SAMPLE* s = alloc(1000);
    fill_constant(s, 3000, 3000);
    ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    const std::vector<std::int16_t> out = backend::render(1500);
    EXPECT_EQ(out[std::size_t{2} * 999], 3000);
    EXPECT_EQ(out[std::size_t{2} * 1000], 0);
    EXPECT_EQ(out[std::size_t{2} * 1499], 0);
}

// --- The clock of what is heard.

// A sound started on a running output is mixed into what is queued from the
// frame the back-end asks for: the frames it returns hold both sounds from
// there, the sound plays on from there in the next render, and it is
// heard to its end from there.
struct RemixCase {
    const char* name;
    std::size_t rendered_after_start;  // by the mixer before the remix
    std::int64_t from;                 // asked for, frames after the stream's start
    bool moved;                        // whether the sound starts at `from`
};

class CoreRemix : public Core, public testing::WithParamInterface<RemixCase> {};

TEST_P(CoreRemix, ASoundStartedWhileAnotherPlaysStartsWhereTheBackEndAsks) {
    const RemixCase& c = GetParam();
    constexpr int STEADY = 1000, ADDED = 300, LENGTH = 3000;
    FSOUND_SAMPLE* steady = alloc(RATE);
    FSOUND_SAMPLE* added = alloc(LENGTH);
    fill_constant(steady, STEADY, -STEADY);
    fill_constant(added, ADDED, ADDED);
    ASSERT_GE(FSOUND_PlaySound(-1, steady), 0);
    backend::render(2000);
    EXPECT_TRUE(backend::remix(1000).empty()) << "nothing started since the steady sound";
    const int requests = backend::rewrite_requests();
    const int channel = FSOUND_PlaySound(-1, added);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(backend::rewrite_requests(), requests + 1);
    const std::int64_t written = 2000 + static_cast<std::int64_t>(c.rendered_after_start);
    backend::render(c.rendered_after_start);
    const std::vector<std::int16_t> again = backend::remix(c.from);
    const std::int64_t start = c.moved ? c.from : 2000;
    ASSERT_EQ(static_cast<std::int64_t>(again.size()), c.moved ? 2 * (written - c.from) : 0);
    // What the stream holds from `from` on: the frames the remix replaced,
    // then the next render's.
    std::vector<std::int16_t> stream = again;
    const std::vector<std::int16_t> next = backend::render(6000);
    stream.insert(stream.end(), next.begin(), next.end());
    const std::int64_t first = c.moved ? c.from : written;
    int wrong = 0;
    for (std::size_t i = 0; i < stream.size() / 2; ++i) {
        const std::int64_t frame = first + static_cast<std::int64_t>(i);
        const int add = frame >= start && frame < start + LENGTH ? ADDED : 0;
        if (stream[2 * i] != STEADY + add || stream[2 * i + 1] != -STEADY + add) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // (A frame's time is rounded on the way: 20 frames on either side.)
    backend::report_heard(start + LENGTH - 20);
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "its last frames not heard yet";
    backend::report_heard(start + LENGTH + 20);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreRemix,
                         testing::Values(RemixCase{"not_yet_mixed", 0, 1500, true},
                                         RemixCase{"mixed_behind_the_queue", 700, 1500, true},
                                         RemixCase{"at_its_first_mixed_frame", 700, 2000, true},
                                         RemixCase{"ahead_of_what_was_rendered", 0, 2001, false},
                                         RemixCase{"too_far_back", 20000, 2000 - 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Core, SpectrumFollowsWhatIsHeardNotWhatIsWritten) {
    // Half a second of silence, then a tone.
    FSOUND_SAMPLE* s = alloc(RATE);
    fill_sample(s, BIN_23_HZ, 0.5);
    const fsound::SampleData data = fsound::sample_data(s);
    std::fill_n(static_cast<std::int16_t*>(data.frames), RATE, 0);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    backend::render(RATE);  // all of it written ahead

    struct Heard {
        std::int64_t frame;
        bool tone;
    };
    for (const Heard h : {Heard{10000, false}, Heard{RATE / 2 - 100, false},
                          Heard{RATE / 2 + 1024, true}, Heard{40000, true}}) {
        backend::report_heard(h.frame);
        const float* bins = FSOUND_DSP_GetSpectrum();
        if (h.tone) {
            EXPECT_EQ(peak_bin(bins, BINS), 23) << "heard " << h.frame;
            EXPECT_NEAR(bins[23], 0.5, 0.01) << "heard " << h.frame;
        } else {
            EXPECT_LT(max_of(bins), 1e-6) << "heard " << h.frame;
        }
    }
}

// The frame of a sample being heard counts from the output frame where it
// was first mixed, by the same clock as the spectrum, whatever played
// before it; it stands at the sample's length once that is heard.
TEST_F(Core, TheHeardPositionCountsFromTheSoundsFirstFrameByTheHeardClock) {
    FSOUND_SAMPLE* s = alloc(RATE);
    backend::render(1000);  // nothing playing yet
    const int channel = FSOUND_PlaySound(-1, s);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(FSOUND_GetCurrentPosition(channel), 0u) << "not mixed yet";
    backend::render(RATE + 2000);
    struct Heard {
        std::int64_t frame;
        unsigned position;
    };
    for (const Heard h : {Heard{500, 0}, Heard{1000, 0}, Heard{1300, 300},
                          Heard{1000 + RATE / 2, RATE / 2}, Heard{1000 + RATE + 50, RATE}}) {
        backend::report_heard(h.frame);
        // Within a frame: the clock keeps nanoseconds, which round.
        EXPECT_NEAR(FSOUND_GetCurrentPosition(channel), h.position, 1) << "heard " << h.frame;
    }
    EXPECT_EQ(FSOUND_GetCurrentPosition(-1), 0u);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INVALID_PARAM);
}

TEST_F(Core, PlayingUntilTheLastFrameIsHeard) {
    FSOUND_SAMPLE* s = alloc(RATE / 10);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::render(RATE / 5);  // past its end
    backend::report_heard(RATE / 10 - 441);
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "10 ms still to be heard";
    // Carried forward by the clock from the last report.
    backend::advance(5 * MS);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    backend::advance(10 * MS);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

TEST_F(Core, AStaleTimingReportIsCarriedForwardOnlyALittle) {
    FSOUND_SAMPLE* s = alloc(RATE);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::render(RATE + 1000);
    backend::report_heard(0);
    // No report for most of a second: what was heard is not guessed past
    // a quarter of a second, so the sound is not over.
    backend::advance(900 * MS);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    backend::report_heard(RATE);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

TEST_F(Core, AReportPastWhatWasRenderedStandsForItsLastFrameOrIsNone) {
    FSOUND_SAMPLE* s = alloc(RATE / 10);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::render(RATE / 5);  // past its end
    backend::report_heard(0);
    // A clock that ran on while its server was stopped, or wrapped: no report.
    backend::report_heard(INT64_MAX / 2);
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "a report an age past the stream moved the clock";
    backend::report_heard(std::int64_t{RATE} * 3);
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "a report seconds past the stream moved the clock";
    // A little past: the last frame rendered is heard, and with it the end.
    backend::report_heard(RATE / 5 + 100);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

// The carry-forward is pinned from both sides: far enough that a report a
// little old still places what is heard, never so far that a sound counts
// as heard to its end on the clock alone.
TEST_F(Core, TheHeardClockIsCarriedForwardAQuarterOfASecondAtMost) {
    // 0.2 s of silence, then 0.1 s of a tone; all of it written ahead, and
    // one report that its first frame is heard.
    FSOUND_SAMPLE* s = alloc(RATE * 3 / 10);
    fill_sample(s, BIN_23_HZ, 0.5);
    const fsound::SampleData data = fsound::sample_data(s);
    std::fill_n(static_cast<std::int16_t*>(data.frames), 2 * RATE / 5, 0);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::render(RATE / 2);
    backend::report_heard(0);
    backend::advance(240 * MS);
    EXPECT_EQ(peak_bin(FSOUND_DSP_GetSpectrum(), BINS), 23) << "carried 240 ms: the tone is heard";
    backend::advance(500 * MS);
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "carried no further: the end is not yet heard";
    backend::report_heard(RATE * 3 / 10);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

// --- The output's stall, and a stop of the program.

TEST_F(Core, AServerThatStopsRequestingEndsThePlayback) {
    const int channel = FSOUND_PlaySound(-1, alloc(5 * RATE));
    backend::play(100 * MS, 882);
    backend::advance(1400 * MS);  // ticks, no requests
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    backend::advance(200 * MS);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

TEST_F(Core, AStopOfTheWholeProgramIsNotTheServersSilence) {
    FSOUND_SAMPLE* s = alloc(RATE);
    fill_constant(s, 500, 500);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::play(300 * MS, 882);
    backend::pause(3000 * MS);
    EXPECT_TRUE(FSOUND_IsPlaying(channel));
    // The device asks again and the sound plays on from where it was.
    const std::vector<std::int16_t> next = backend::render(441);
    EXPECT_EQ(next[0], 500);
    backend::play(800 * MS, 882);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
}

TEST_F(Core, AFailedOutputEndsThePlaybackAndTheNextOneOpensItAgain) {
    FSOUND_SAMPLE* s = alloc(RATE);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::fail_output();
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    const int again = FSOUND_PlaySound(-1, s);
    ASSERT_GE(again, 0);
    EXPECT_EQ(backend::output_opens(), 2);
    EXPECT_TRUE(FSOUND_IsPlaying(again));
}

// --- The output rests while nothing sounds.

TEST_F(Core, OutputRestsAfterItsLingerAndOpensAgainForTheNextPlayback) {
    EXPECT_TRUE(backend::output_open()) << "opened at init to check it answers";
    backend::advance(3900 * MS);
    EXPECT_TRUE(backend::output_open());
    backend::advance(200 * MS);
    EXPECT_FALSE(backend::output_open());
    EXPECT_FALSE(backend::ticking()) << "nothing to wake up for while idle";

    FSOUND_SAMPLE* s = alloc(RATE / 2);
    fill_constant(s, 700, 700);
    const int channel = FSOUND_PlaySound(-1, s);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(backend::output_opens(), 2);
    EXPECT_EQ(backend::render(10)[0], 700) << "the sound starts with the stream";
}

// A rested output opens for a sound that is already playing: the device's
// first request, made while the core waits for the stream to start, holds
// it, rather than silence the sound would then wait behind.
TEST_F(Core, ASoundOnANewOutputIsInTheFramesTheDeviceAsksForFirst) {
    backend::advance(4500 * MS);
    ASSERT_FALSE(backend::output_open()) << "rested";
    constexpr std::size_t FIRST = 64;
    backend::script().first_request = FIRST;
    FSOUND_SAMPLE* s = alloc(RATE / 2);
    fill_constant(s, 700, 700);
    ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    const std::vector<std::int16_t> first = backend::first_request();
    ASSERT_EQ(first.size(), 2 * FIRST) << "the core did not wait for the start";
    EXPECT_EQ(first.front(), 700) << "the sound waited behind the stream's first frames";
    EXPECT_EQ(first.back(), 700);
}

TEST_F(Core, TheLingerCountsFromTheEndOfTheLastSoundOrRecording) {
    FSOUND_SAMPLE* s = alloc(RATE);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::play(3500 * MS, 882);  // the sound ends after a second
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_TRUE(backend::output_open());
    backend::advance(1200 * MS);
    EXPECT_TRUE(backend::output_open()) << "4 s after the end";
    backend::advance(400 * MS);
    EXPECT_FALSE(backend::output_open());

    // A recording keeps it open too, from its start.
    ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    FSOUND_SAMPLE* recording = alloc(RATE);
    ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
    backend::advance(3000 * MS);
    EXPECT_TRUE(backend::output_open());
}

// A recording counts as use: on a rested output it opens the output, which
// then lingers after the recording as after a sound. The recording's start
// does not wait for the output's: the playback does.
TEST_F(Core, ARecordingOpensTheRestedOutputForThePlaybackAfterIt) {
    backend::advance(4500 * MS);
    ASSERT_FALSE(backend::output_open()) << "rested";
    const int waits = backend::output_start_waits();
    FSOUND_SAMPLE* recording = alloc(RATE / 2);
    ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
    EXPECT_TRUE(backend::output_open()) << "opened while the recording runs";
    EXPECT_EQ(backend::output_opens(), 2);
    EXPECT_EQ(backend::output_start_waits(), waits) << "the recording waited for the output";
    const std::vector<std::int16_t> fragment(2 * RATE / 2, 900);
    backend::capture(fragment.data(), fragment.size() * sizeof(std::int16_t));
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE / 2) << "the recording ends";
    backend::advance(3900 * MS);
    EXPECT_TRUE(backend::output_open()) << "lingers after the recording";
    ASSERT_GE(FSOUND_PlaySound(-1, recording), 0);
    EXPECT_EQ(backend::output_opens(), 2) << "Space takes the open output";
    EXPECT_EQ(backend::output_start_waits(), waits + 1) << "the playback waits for its start";
    backend::play(600 * MS);
    backend::advance(4100 * MS);
    EXPECT_FALSE(backend::output_open()) << "rests after the linger";
}

struct RestStart {
    const char* name;
    std::int64_t at;  // scripted time of the start: the rest falls due at 4 s
    bool reopens;     // the output had rested, and opens again for the sound
};

void PrintTo(const RestStart& c, std::ostream* os) { *os << c.name; }

class CoreRestStart : public Core, public testing::WithParamInterface<RestStart> {};

// A playback that starts as the output's rest falls due (4 s after init,
// at a tick) either keeps the stream or opens a new one; either way it
// plays whole and ends on time, and the output rests again after it.
TEST_P(CoreRestStart, APlaybackStartedAsTheRestFallsDuePlaysAndEnds) {
    const RestStart& c = GetParam();
    backend::advance(c.at);
    FSOUND_SAMPLE* s = alloc(RATE / 10);
    fill_constant(s, 700, 700);
    const int channel = FSOUND_PlaySound(-1, s);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(backend::output_opens(), c.reopens ? 2 : 1);
    ASSERT_TRUE(backend::output_open());
    EXPECT_EQ(backend::render(10)[0], 700) << "the sound starts at once";
    // The device runs on, 20 ms behind what is rendered: the sound is
    // heard to its end 120 ms from now.
    const std::int64_t start = backend::now();
    while (FSOUND_IsPlaying(channel) && backend::now() - start < 2000 * MS)
        backend::play(10 * MS, 882);
    EXPECT_LE(backend::now() - start, 130 * MS) << "the playback ran on";
    EXPECT_TRUE(backend::output_open()) << "the stream was closed under the sound";
    backend::advance(4100 * MS);
    EXPECT_FALSE(backend::output_open()) << "no rest after it";
    EXPECT_FALSE(backend::ticking());
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreRestStart,
                         testing::Values(RestStart{"a_tick_before", 3950 * MS, false},
                                         RestStart{"between_the_last_ticks", 3975 * MS, false},
                                         RestStart{"just_before_the_resting_tick", 4000 * MS - 1,
                                                   false},
                                         RestStart{"just_after_the_resting_tick", 4000 * MS, true},
                                         RestStart{"a_tick_after", 4050 * MS, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Core, ASoundNobodyPollsStillLetsTheOutputRest) {
    FSOUND_SAMPLE* s = alloc(RATE / 2);
    ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    // Its end heard, but nobody asks whether it still plays.
    backend::play(600 * MS, 0);
    backend::advance(4100 * MS);
    EXPECT_FALSE(backend::output_open());
}

// --- Recording.

class CoreRecording : public Core {
protected:
    void SetUp() override {
        Core::SetUp();
        sample = alloc(RATE);
        fill_constant(sample, 1234, 1234);  // silence found later was written by the library
        ASSERT_TRUE(FSOUND_Record_StartSample(sample, 0));
    }
    // Delivers `ms` milliseconds of frames of value `v`, in 10 ms fragments
    // with ticks between them.
    static void deliver(int ms, std::int16_t v = 2000) {
        const std::vector<std::int16_t> fragment(2 * RATE / 100, v);
        for (int i = 0; i < ms / 10; ++i) {
            backend::capture(fragment.data(), fragment.size() * sizeof(std::int16_t));
            backend::advance(10 * MS);
        }
    }
    int silent_frames() const {
        int silent = 0;
        for (int i = 0; i < RATE; ++i)
            if (frame_at(sample, i) == std::pair(0, 0)) ++silent;
        return silent;
    }
    FSOUND_SAMPLE* sample = nullptr;
};

TEST_F(CoreRecording, FillsWithWhatTheInputDeliversAndStopsByItself) {
    deliver(990);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE * 99 / 100);
    EXPECT_TRUE(backend::input_open());
    deliver(20);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_FALSE(backend::input_open());
    EXPECT_EQ(frame_at(sample, RATE - 1), std::pair(2000, 2000));
    EXPECT_EQ(silent_frames(), 0);
    EXPECT_EQ(FSOUND_Record_GetMissing(), 0);
}

TEST_F(CoreRecording, HolesInTheInputBecomeSilence) {
    deliver(100);
    backend::capture_hole(std::size_t{RATE / 10} * 4);
    deliver(100);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE * 3 / 10);
    EXPECT_EQ(frame_at(sample, RATE / 10 + 5), std::pair(0, 0));
    EXPECT_EQ(frame_at(sample, RATE / 5 + 5), std::pair(2000, 2000));
}

TEST_F(CoreRecording, ARecordingStoppedEarlyIsSilentAfterWhatItHolds) {
    deliver(300);
    ASSERT_TRUE(FSOUND_Record_Stop());
    EXPECT_FALSE(backend::input_open());
    EXPECT_EQ(frame_at(sample, RATE * 3 / 10 - 1), std::pair(2000, 2000));
    EXPECT_EQ(silent_frames(), RATE * 7 / 10) << "the rest still holds what was there before";
}

TEST_F(CoreRecording, AStalledInputIsCompletedWithSilenceAfterItsNominalEnd) {
    deliver(300);
    backend::advance(1150 * MS);  // 1.45 s after the start
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE * 3 / 10);
    backend::advance(100 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_FALSE(backend::input_open());
    EXPECT_EQ(silent_frames(), RATE * 7 / 10);
    EXPECT_EQ(FSOUND_Record_GetMissing(), RATE * 7 / 10);
}

TEST_F(CoreRecording, ASlowButLiveInputIsGivenMoreTimeThenCompleted) {
    // Half speed: 10 ms of frames every 20 ms.
    const std::vector<std::int16_t> fragment(2 * RATE / 100, 2000);
    for (int i = 0; i < 99; ++i) {
        backend::capture(fragment.data(), fragment.size() * sizeof(std::int16_t));
        backend::advance(20 * MS);
    }
    EXPECT_LT(FSOUND_Record_GetPosition(), RATE) << "still delivering 2 s after the start";
    backend::advance(50 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(frame_at(sample, RATE * 99 / 100 - 1), std::pair(2000, 2000));
}

TEST_F(CoreRecording, AStopOfTheWholeProgramKeepsWhatTheServerBuffered) {
    deliver(300);
    backend::pause(3000 * MS);
    EXPECT_LT(FSOUND_Record_GetPosition(), RATE);
    deliver(700);  // what the server kept for us meanwhile
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(silent_frames(), 0);
}

TEST_F(CoreRecording, AFailedInputKeepsTimeByTheClock) {
    deliver(300);
    backend::fail_input();
    backend::advance(400 * MS);
    const int position = FSOUND_Record_GetPosition();
    EXPECT_NEAR(position, 0.7 * RATE, 0.05 * RATE);
    backend::advance(300 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(silent_frames(), RATE * 7 / 10);
    EXPECT_EQ(FSOUND_Record_GetMissing(), RATE * 7 / 10);
}

// The deadlines follow the input's own pace: an input that starts late (a
// server holds a new stream for its source's latency first) or delivers in
// bursts fills the whole take with what it delivered.
struct Pace {
    const char* name;
    std::int64_t first_ns;  // from the start to the first delivery
    int burst_ms;           // sound in each delivery, and the time between them
};

void PrintTo(const Pace& c, std::ostream* os) { *os << c.name; }

class CoreRecordingPace : public CoreRecording, public testing::WithParamInterface<Pace> {};

TEST_P(CoreRecordingPace, ALateOrBurstyInputFillsTheWholeTake) {
    const Pace& c = GetParam();
    backend::advance(c.first_ns);
    EXPECT_EQ(FSOUND_Record_GetPosition(), 0) << "waits for the first delivery";
    const std::vector<std::int16_t> burst(std::size_t{2} * RATE * c.burst_ms / 1000, 2000);
    for (int bursts = 0; FSOUND_Record_GetPosition() < RATE && bursts < 100; ++bursts) {
        backend::capture(burst.data(), burst.size() * sizeof(std::int16_t));
        backend::advance(c.burst_ms * MS);
    }
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(silent_frames(), 0);
    EXPECT_EQ(FSOUND_Record_GetMissing(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreRecordingPace,
                         testing::Values(Pace{"two_seconds_late", 2000 * MS, 20},
                                         Pace{"bursts_of_0_8_s", 700 * MS, 800},
                                         Pace{"bursts_of_0_4_s", 100 * MS, 400},
                                         Pace{"a_two_second_burst_late", 2500 * MS, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreRecording, AnInputThatNeverDeliversIsCompletedWithSilenceAfterThreeSeconds) {
    backend::advance(2950 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), 0);
    EXPECT_EQ(FSOUND_Record_GetMissing(), 0) << "while it runs";
    backend::advance(100 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_FALSE(backend::input_open());
    EXPECT_EQ(silent_frames(), RATE);
    EXPECT_EQ(FSOUND_Record_GetMissing(), RATE);
}

// A stall is judged by the input's deliveries: quiet for as long as its
// last burst lasted is its pace, quiet for longer it has stopped.
TEST_F(CoreRecording, AnInputQuietForLongerThanItsBurstsIsCompletedWithSilence) {
    const std::vector<std::int16_t> burst(std::size_t{2} * RATE * 4 / 10, 2000);
    backend::capture(burst.data(), burst.size() * sizeof(std::int16_t));
    backend::advance(1450 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE * 4 / 10) << "quiet since 0.4 s of sound came";
    backend::advance(100 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(FSOUND_Record_GetMissing(), RATE * 6 / 10);
}

TEST_F(CoreRecording, ARecordingStoppedEarlyMissesNothing) {
    deliver(300);
    ASSERT_TRUE(FSOUND_Record_Stop());
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE * 3 / 10);
    EXPECT_EQ(FSOUND_Record_GetMissing(), 0);
}

struct Downmix {
    const char* name;
    unsigned mode;
    int left, right;  // captured stereo frame, in the sample's width
    int stored;       // what the sample's first channel holds
};

void PrintTo(const Downmix& c, std::ostream* os) { *os << c.name; }

class CoreDownmix : public Core, public testing::WithParamInterface<Downmix> {};

// The input is captured in stereo whatever the sample holds, so that every
// sound system's mono recording of the same sound reads the same.
TEST_P(CoreDownmix, AMonoSampleTakesTheAverageOfBothSides) {
    const Downmix& c = GetParam();
    FSOUND_SAMPLE* s = alloc(100, c.mode);
    ASSERT_TRUE(FSOUND_Record_StartSample(s, 0));
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < 100; ++i) {
        for (const int v : {c.left, c.right}) {
            if ((c.mode & FSOUND_16BITS) != 0) {
                const auto v16 = static_cast<std::int16_t>(v);
                frames.insert(frames.end(), reinterpret_cast<const std::uint8_t*>(&v16),
                              reinterpret_cast<const std::uint8_t*>(&v16) + 2);
            } else {
                frames.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }
    backend::capture(frames.data(), frames.size());
    EXPECT_EQ(FSOUND_Record_GetPosition(), 100);
    const fsound::SampleData data = fsound::sample_data(s);
    const std::size_t last = 99 * static_cast<std::size_t>(data.channels);  // the last frame
    const int first = (c.mode & FSOUND_16BITS) != 0 ? static_cast<std::int16_t*>(data.frames)[last]
                                                    : static_cast<std::uint8_t*>(data.frames)[last];
    EXPECT_EQ(first, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreDownmix,
                         testing::Values(Downmix{"mono16", 0x30, 12000, 4000, 8000},
                                         Downmix{"mono16_opposed", 0x30, 9000, -9000, 0},
                                         Downmix{"mono8", 0xA8, 200, 100, 150},
                                         Downmix{"stereo16_kept", 0x50, 12000, 4000, 12000},
                                         Downmix{"stereo8_kept", 0xC8, 200, 100, 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreRecording, ASampleBeingRecordedCannotBePlayed) {
    EXPECT_EQ(FSOUND_PlaySound(-1, sample), -1);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INVALID_PARAM);
    deliver(1000);
    EXPECT_GE(FSOUND_PlaySound(-1, sample), 0) << "once full it can";
}

// --- The sound system going away and coming back.

TEST_F(Core, AfterTheConnectionIsLostTheNextPlaybackConnectsAgain) {
    FSOUND_SAMPLE* s = alloc(RATE);
    fill_constant(s, 900, 900);
    const int channel = FSOUND_PlaySound(-1, s);
    backend::lose_connection();
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    const int again = FSOUND_PlaySound(-1, s);  // the same sample, kept
    ASSERT_GE(again, 0);
    EXPECT_EQ(backend::connects(), 2);
    EXPECT_EQ(backend::render(10)[0], 900);
    EXPECT_TRUE(FSOUND_IsPlaying(again));
}

TEST_F(Core, WhileTheSystemIsAwayOperationsFailAndPollsAnswerAtOnce) {
    FSOUND_SAMPLE* s = alloc(RATE);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    backend::lose_connection();
    backend::script().connect_ok = false;
    EXPECT_EQ(FSOUND_PlaySound(-1, s), -1);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_PLAY);
    EXPECT_FALSE(FSOUND_Record_StartSample(s, 0));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    EXPECT_FALSE(FSOUND_Record_SetDriver(0));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    const int tries = backend::connects();
    EXPECT_FALSE(FSOUND_IsPlaying(0));
    EXPECT_EQ(FSOUND_Record_GetPosition(), 0);
    EXPECT_EQ(max_of(FSOUND_DSP_GetSpectrum()), 0.0f);
    EXPECT_EQ(backend::connects(), tries) << "polls never try to connect";

    backend::script().connect_ok = true;
    EXPECT_TRUE(FSOUND_Record_SetDriver(0));
    EXPECT_TRUE(FSOUND_Record_StartSample(s, 0));
    FSOUND_Record_Stop();
    EXPECT_GE(FSOUND_PlaySound(-1, s), 0);
}

// On a connection made again the output has not been opened, or has
// rested: then nothing but the recording itself needs the clock, and its
// end by the clock still comes while the program polls it.
TEST_F(Core, ARecordingAloneOnItsConnectionEndsByTheClockOnceItIsLost) {
    backend::advance(4100 * MS);
    ASSERT_FALSE(backend::output_open());
    FSOUND_SAMPLE* s = alloc(RATE);
    fill_constant(s, 1234, 1234);
    ASSERT_TRUE(FSOUND_Record_StartSample(s, 0));
    backend::advance(400 * MS);
    backend::lose_connection();
    // Polled every 50 ms, as the program does: the first poll closes the
    // failed input.
    int position = 0;
    std::int64_t waited = 0;
    for (; waited < 2000 * MS && position < RATE; waited += 50 * MS) {
        backend::advance(50 * MS);
        position = FSOUND_Record_GetPosition();
    }
    EXPECT_EQ(position, RATE);
    EXPECT_LE(waited, 650 * MS) << "full a second after its start";
    EXPECT_EQ(frame_at(s, RATE - 1), std::pair(0, 0)) << "silence from the loss on";
    backend::advance(50 * MS);
    EXPECT_FALSE(backend::ticking()) << "nothing left that needs the clock";
}

TEST_F(Core, ARecordingThatLosesTheConnectionEndsByTheClockAndTheNextOneConnects) {
    FSOUND_SAMPLE* s = alloc(RATE);
    ASSERT_TRUE(FSOUND_Record_StartSample(s, 0));
    backend::advance(300 * MS);
    backend::lose_connection();
    backend::advance(750 * MS);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_TRUE(FSOUND_Record_StartSample(s, 0));
    EXPECT_TRUE(backend::input_open());
    EXPECT_EQ(backend::connects(), 2);
}

// --- Device numbering: 0 is the default, 1.. the others in the system's order.

struct Numbering {
    const char* name;
    int index;
    std::optional<std::string> device;  // what is opened ("" the default), or none
};

void PrintTo(const Numbering& c, std::ostream* os) { *os << c.name; }

class CoreDevices : public testing::TestWithParam<Numbering> {
protected:
    void SetUp() override {
        backend::reset();
        backend::script().outputs = {"hdmi", "speakers", "usb"};
        backend::script().default_output = "speakers";
        backend::script().inputs = {"monitor", "microphone", "headset"};
        backend::script().default_input = "microphone";
    }
    void TearDown() override {
        FSOUND_Close();
        FSOUND_SetDriver(0);
        backend::reset();
    }
};

TEST_P(CoreDevices, OutputIndex) {
    const Numbering& c = GetParam();
    ASSERT_TRUE(FSOUND_SetDriver(c.index));
    const bool ok = FSOUND_Init(RATE, 8, 8);
    ASSERT_EQ(ok, c.device.has_value());
    if (ok) {
        EXPECT_EQ(backend::output_device(), *c.device);
    } else {
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    }
}

TEST_P(CoreDevices, InputIndex) {
    const Numbering& c = GetParam();
    ASSERT_TRUE(FSOUND_Init(RATE, 8, 8));
    const bool ok = FSOUND_Record_SetDriver(c.index);
    ASSERT_EQ(ok, c.device.has_value());
    if (!ok) {
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
        return;
    }
    ASSERT_TRUE(FSOUND_Record_StartSample(alloc(100), 0));
    // Output and input lists differ only in their names.
    const std::string expected = *c.device == "speakers" ? "microphone"
                                 : *c.device == "hdmi"   ? "monitor"
                                 : *c.device == "usb"    ? "headset"
                                                         : "";
    EXPECT_EQ(backend::input_device(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoreDevices,
                         testing::Values(Numbering{"default", 0, ""},
                                         Numbering{"first_other", 1, "hdmi"},
                                         Numbering{"second_other", 2, "usb"},
                                         Numbering{"past_the_end", 3, std::nullopt},
                                         Numbering{"negative", -1, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoreInit, FailsWithCode3WhenNothingAnswersOrTheOutputNeverStarts) {
    for (const bool connect_ok : {false, true}) {
        backend::reset();
        backend::script().connect_ok = connect_ok;
        backend::script().open_output_ok = false;
        EXPECT_FALSE(FSOUND_Init(RATE, 8, 8));
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    }
    backend::reset();
    backend::script().default_output = "";  // no default device
    EXPECT_FALSE(FSOUND_Init(RATE, 8, 8));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    backend::reset();
}

// --- Direct access to a sample's frames.

TEST_F(CoreRecording, ASampleIsLockedForItsBytesExceptWhileARecordingWritesIt) {
    void *first = nullptr, *rest = nullptr;
    unsigned int first_length = 0, rest_length = 0;
    const int bytes = RATE * 4;  // 16-bit stereo
    EXPECT_FALSE(FSOUND_Sample_Lock(sample, 0, bytes, &first, &rest, &first_length, &rest_length))
        << "locked while the recording writes into it";
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INVALID_PARAM);
    deliver(1010);
    ASSERT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_EQ(FSOUND_Sample_GetMode(sample), unsigned{FSOUND_16BITS | FSOUND_STEREO});
    ASSERT_TRUE(FSOUND_Sample_Lock(sample, 4, 8, &first, &rest, &first_length, &rest_length));
    EXPECT_EQ(first_length, 8u);
    EXPECT_EQ(rest, nullptr);
    EXPECT_EQ(rest_length, 0u);
    auto* frames = static_cast<std::int16_t*>(first);  // frames 1 and 2
    EXPECT_EQ(frames[0], 2000);
    frames[0] = -7;
    frames[3] = 9;
    EXPECT_TRUE(FSOUND_Sample_Unlock(sample, first, rest, first_length, rest_length));
    EXPECT_EQ(frame_at(sample, 1), std::pair(-7, 2000));
    EXPECT_EQ(frame_at(sample, 2), std::pair(2000, 9));
    // Outside the sample, or no sample at all.
    for (const auto& [offset, length] : {std::pair{-2, 4}, {bytes - 2, 4}, {0, 0}, {0, bytes + 1}})
        EXPECT_FALSE(
            FSOUND_Sample_Lock(sample, offset, length, &first, &rest, &first_length, &rest_length))
            << offset << ", " << length;
    EXPECT_FALSE(FSOUND_Sample_Lock(nullptr, 0, 4, &first, &rest, &first_length, &rest_length));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Sample_GetMode(nullptr), 0u);
    FSOUND_SAMPLE* mono = alloc(RATE, FSOUND_8BITS | FSOUND_MONO | FSOUND_UNSIGNED);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(FSOUND_Sample_GetMode(mono), unsigned{FSOUND_8BITS | FSOUND_MONO | FSOUND_UNSIGNED});
    EXPECT_TRUE(FSOUND_Sample_Lock(mono, 0, RATE, &first, &rest, &first_length, &rest_length));
    EXPECT_FALSE(FSOUND_Sample_Lock(mono, 0, RATE + 1, &first, &rest, &first_length, &rest_length));
}

}  // namespace
