// The library on its PulseAudio back-end over a scripted libpulse
// (tests/doubles/pulse/), which needs no server: the playback's stream, or
// the whole connection, fails mid-way or as the stream starts, on cue. The
// library has to notice the failure at once (not only when the output's
// stall limit falls due), close what failed, and play the next sound whole
// on a fresh stream. And scripted as pipewire-pulse, whose graph takes a
// stream a quantum at a time, the library's clock of what is heard must
// keep to what the server plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fsound/backend.h"
#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "fsound/pulse/pulse_backend.h"
#include "tests/doubles/pulse/scripted_pulse.h"
#include "tests/support/fsound_samples.h"
#include "tests/support/waiting.h"

// The PulseAudio back-end alone, on the scripted libpulse it is linked with.
std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&pulse_backend()};
    return list;
}

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;
using test_support::wait_until;

std::vector<std::int16_t> frames_of(FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    return {frames, frames + 2 * static_cast<std::size_t>(data.length)};
}

// The server has played every frame of `sound`, in order, on playback
// stream `index`.
bool heard_whole(int index, const std::vector<std::int16_t>& sound) {
    const std::vector<std::int16_t> heard = scripted_pulse::heard(index);
    return std::search(heard.begin(), heard.end(), sound.begin(), sound.end()) != heard.end();
}

bool sounds(const std::vector<std::int16_t>& frames) {
    return std::any_of(frames.begin(), frames.end(), [](std::int16_t v) { return v != 0; });
}

// A quarter-second sound plays, and is heard whole on playback stream
// `index`, the newest.
void expect_a_sound_plays_whole(int index) {
    FSOUND_SAMPLE* sound = alloc(RATE / 4);
    ASSERT_NE(sound, nullptr);
    fill_sample(sound, 440, 0.5);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sound);
    ASSERT_GE(channel, 0) << "error " << FSOUND_GetError();
    EXPECT_EQ(scripted_pulse::playback_streams(), index + 1) << "not on a stream of its own";
    const std::vector<std::int16_t> frames = frames_of(sound);
    EXPECT_TRUE(wait_until([&] { return heard_whole(index, frames); }, 3s))
        << "the server never played the whole sound";
    EXPECT_TRUE(wait_until([&] { return !FSOUND_IsPlaying(channel); }, 2s))
        << "the sound never ended";
}

// The library closes a failed stream at its next tick (an unreported one
// would stay open for the output's stall limit and linger, 5.5 s).
void expect_the_failed_stream_closed() {
    EXPECT_TRUE(wait_until([] { return scripted_pulse::live_streams() == 0; }, 2s))
        << "the library kept the failed stream open";
}

// Each case starts on a server of its own script and ends with the library
// closed.
template <typename Case>
class ScriptedPulse : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { scripted_pulse::reset(); }
    void TearDown() override { FSOUND_Close(); }
};

// --- A stream that fails mid-way, by itself or with its connection.

struct MidwayFault {
    const char* name;
    bool (*fail)();
};

void PrintTo(const MidwayFault& c, std::ostream* os) { *os << c.name; }

using FsoundPulseFailsMidway = ScriptedPulse<MidwayFault>;

TEST_P(FsoundPulseFailsMidway, ThePlaybackEndsAtOnceAndTheNextSoundPlaysWholeOnAFreshStream) {
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << "error " << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(3 * RATE);
    ASSERT_NE(tone, nullptr);
    fill_sample(tone, 1000, 0.5);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, tone);
    ASSERT_GE(channel, 0) << "error " << FSOUND_GetError();
    ASSERT_TRUE(wait_until([] { return sounds(scripted_pulse::heard(0)); }, 2s))
        << "the server never played the sound";
    ASSERT_TRUE(GetParam().fail()) << "the fault never reached the back-end";
    // Without the failure reported, the channel would play on until the
    // output's stall limit (1.5 s without a request) fell due.
    EXPECT_TRUE(wait_until([&] { return !FSOUND_IsPlaying(channel); }, 1s))
        << "the playback went on after its stream had failed";
    expect_the_failed_stream_closed();
    expect_a_sound_plays_whole(1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundPulseFailsMidway,
                         testing::Values(MidwayFault{"stream", scripted_pulse::fail_playback},
                                         MidwayFault{"connection",
                                                     scripted_pulse::fail_connection}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A stream that fails as it starts: the server refuses it, or it fails
// before it has played.

struct StartFault {
    const char* name;
    scripted_pulse::playback_t stream;
};

void PrintTo(const StartFault& c, std::ostream* os) { *os << c.name; }

using FsoundPulseFailsAtStart = ScriptedPulse<StartFault>;

// Init opens the output to see that it plays.
TEST_P(FsoundPulseFailsAtStart, InitFailsAndTheNextInitPlays) {
    scripted_pulse::script().playbacks = {GetParam().stream};
    EXPECT_FALSE(FSOUND_Init(RATE, 64, 8));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    EXPECT_EQ(scripted_pulse::live_streams(), 0) << "a failed init left a stream open";
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << "error " << FSOUND_GetError();
    expect_a_sound_plays_whole(1);
}

// The output failed while idle, and the next sound's fresh stream fails
// too.
TEST_P(FsoundPulseFailsAtStart, ASoundFailsWithCode5AndTheNextOnePlays) {
    scripted_pulse::script().playbacks = {{}, GetParam().stream};
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << "error " << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(RATE / 4);
    ASSERT_NE(tone, nullptr);
    ASSERT_TRUE(scripted_pulse::fail_playback()) << "the fault never reached the back-end";
    expect_the_failed_stream_closed();
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, tone), -1);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_PLAY);
    EXPECT_EQ(scripted_pulse::playback_streams(), 2);
    expect_the_failed_stream_closed();
    expect_a_sound_plays_whole(2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsoundPulseFailsAtStart,
    testing::Values(StartFault{"refused", {.refused = true}},
                    StartFault{"failing_once_ready", {.fails_after_requests = 0}},
                    StartFault{"failing_after_its_first_request", {.fails_after_requests = 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The output between sounds.

// Once nothing has sounded for a moment, the output's stream is corked for
// the rest of its linger, so that the server spends nothing on it; the next
// sound runs the same stream again at once: its first frame is the next the
// server plays, where the stream stood, and the whole sound follows. The
// output idles longer than a stalled stream is waited for (1.5 s), also when
// the server's last request comes after the cork was sent: the stream asks
// for nothing while corked, which is no stall.
struct IdleCase {
    const char* name;
    scripted_pulse::playback_t fate;
};

class FsoundPulseIdle : public testing::TestWithParam<IdleCase> {};

TEST_P(FsoundPulseIdle, TheIdleOutputIsCorkedAndTheNextSoundRunsItFromWhereItStood) {
    scripted_pulse::reset();
    scripted_pulse::script().playbacks = {GetParam().fate};
    struct Close {
        ~Close() { FSOUND_Close(); }
    } close;
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << "error " << FSOUND_GetError();
    expect_a_sound_plays_whole(0);
    ASSERT_TRUE(wait_until([] { return scripted_pulse::corked(0); }, 2s))
        << "the idle output was never corked";
    const std::size_t stood = scripted_pulse::heard(0).size();
    EXPECT_FALSE(wait_until([&] { return scripted_pulse::heard(0).size() != stood; }, 2s))
        << "the server played on while the output idled";

    FSOUND_SAMPLE* sound = alloc(RATE / 4);
    ASSERT_NE(sound, nullptr);
    fill_sample(sound, 660, 0.5);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sound);
    ASSERT_GE(channel, 0) << "error " << FSOUND_GetError();
    // As a program polls it.
    EXPECT_TRUE(FSOUND_IsPlaying(channel)) << "the sound was given up as it started";
    const std::vector<std::int16_t> frames = frames_of(sound);
    ASSERT_TRUE(wait_until([&] { return heard_whole(0, frames); }, 3s))
        << "the server never played the whole sound";
    EXPECT_EQ(scripted_pulse::playback_streams(), 1) << "the sound took a stream of its own";
    const std::vector<std::int16_t> heard = scripted_pulse::heard(0);
    const auto start = std::search(heard.begin(), heard.end(), frames.begin(), frames.end());
    EXPECT_EQ(start - heard.begin(), static_cast<std::ptrdiff_t>(stood))
        << "the sound came behind frames queued before it";
    EXPECT_TRUE(wait_until([&] { return !FSOUND_IsPlaying(channel); }, 2s))
        << "the sound never ended";
    EXPECT_TRUE(wait_until([] { return scripted_pulse::corked(0); }, 2s))
        << "the output was not corked again after the sound";
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundPulseIdle,
                         testing::Values(IdleCase{"corked_at_once", {}},
                                         IdleCase{"asked_once_more_as_it_corks",
                                                  {.asks_once_more_as_it_corks = true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The clock of what is heard, on pipewire-pulse.

// Its graph takes a quantum of the stream at each cycle and plays it out
// over the cycle, but its read index counts the whole quantum from the
// cycle on, and the delay it reports (0 on a null sink) is that of the
// quantum's first frame. A sound has ended for the program (IsPlaying false,
// and so the spectrum it shows) only once the server has played its last
// frame: a clock that took the read index for what is heard ran a quantum
// early, at every quantum. Nor does it sound on for the program 10 ms after
// the server has played it, as it would with the quantum taken off twice.
// The sound follows another at once, on the running stream, over which the
// library has seen the graph's cycles.
class FsoundPulseGraphClock : public testing::TestWithParam<int> {};

TEST_P(FsoundPulseGraphClock, ASoundEndsForTheProgramOnlyOnceTheServerHasPlayedItsLastFrame) {
    scripted_pulse::reset();
    scripted_pulse::script().graph_quantum = GetParam();
    struct Close {
        ~Close() { FSOUND_Close(); }
    } close;
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << "error " << FSOUND_GetError();
    FSOUND_SAMPLE* before = alloc(RATE / 2);
    FSOUND_SAMPLE* sound = alloc(RATE / 4);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(sound, nullptr);
    fill_sample(before, 440, 0.5);
    fill_sample(sound, 660, 0.5);
    const int first = FSOUND_PlaySound(FSOUND_FREE, before);
    ASSERT_GE(first, 0) << "error " << FSOUND_GetError();
    ASSERT_TRUE(wait_until([&] { return !FSOUND_IsPlaying(first); }, 3s))
        << "the first sound never ended";
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sound);
    ASSERT_GE(channel, 0) << "error " << FSOUND_GetError();
    // As a program polls it. What the server has played is asked before
    // and after each answer, so that the one after is never behind the
    // answer, nor the one before ahead of it.
    std::int64_t played_at_end = -1;
    std::int64_t played_while_playing = -1;  // the most
    ASSERT_TRUE(wait_until(
        [&] {
            const std::int64_t before_answer = scripted_pulse::played_frames(0);
            const bool playing = FSOUND_IsPlaying(channel);
            if (playing) played_while_playing = before_answer;
            if (!playing) played_at_end = scripted_pulse::played_frames(0);
            return !playing;
        },
        3s, 0ms))
        << "the sound never ended";
    // Where it lay in the stream, once the server has played on past it.
    const std::vector<std::int16_t> frames = frames_of(sound);
    ASSERT_TRUE(wait_until([&] { return heard_whole(0, frames); }, 3s))
        << "the server never played the whole sound";
    const std::vector<std::int16_t> heard = scripted_pulse::heard(0);
    const auto start = std::search(heard.begin(), heard.end(), frames.begin(), frames.end());
    const std::int64_t last =
        (start - heard.begin() + static_cast<std::ptrdiff_t>(frames.size())) / 2;
    // A frame of rounding either way between the two clocks.
    EXPECT_GE(played_at_end, last - 2)
        << "the sound ended for the program when the server had played " << last - played_at_end
        << " frames short of its end (the quantum is " << GetParam() << ")";
    EXPECT_LT(played_while_playing, last + RATE / 100)
        << "the sound still played for the program when the server had played "
        << played_while_playing - last << " frames past its end (the quantum is " << GetParam()
        << ")";
}

INSTANTIATE_TEST_SUITE_P(Quanta, FsoundPulseGraphClock, testing::Values(128, 512, 2048),
                         [](const auto& info) { return "quantum_" + std::to_string(info.param); });

}  // namespace
