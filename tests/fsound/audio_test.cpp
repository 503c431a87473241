// The sound library playing and recording for real through the private
// audio server, whose default input is the monitor of its null sink: what
// is played there can be recorded back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fsound/alsa/alsa_backend.h"
#include "fsound/backend.h"
#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/fsound/mix_cases.h"
#include "tests/support/audio_server.h"
#include "tests/support/fsound_samples.h"
#include "tests/support/waiting.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// Longest wait for a sound the library plays to reach the sink's monitor,
// and how long a listener made for that wait records at most.
constexpr auto HEARD_LIMIT = 5s;
constexpr auto LISTENED = 10s;
// The library's spectrum follows what is heard by its own clock, behind
// what the monitor delivers by the sink's latency and one analysed window
// (1024 frames): a point this far after the monitor heard a sound lies
// inside it for the spectrum too.
constexpr auto INSIDE_THE_SOUND = 100ms;

// Polls like the program does until the recording is full; returns the
// seconds it took, or a negative value when it never filled.
double wait_recording(int length, double limit_seconds) {
    const double start = now_seconds();
    int last = 0;
    while (seconds_since(start) < limit_seconds) {
        std::this_thread::sleep_for(50ms);
        const int position = FSOUND_Record_GetPosition();
        EXPECT_GE(position, last);
        EXPECT_LE(position, length);
        last = position;
        if (position >= length) return seconds_since(start);
    }
    return -1;
}

class FsoundAudio : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError(); }
    void TearDown() override { FSOUND_Close(); }
};

// --- Recording.

class FsoundRecord : public FsoundAudio, public testing::WithParamInterface<unsigned> {};

TEST_P(FsoundRecord, OneSecondOfAToneFromTheSink) {
    const unsigned mode = GetParam();
    FSOUND_SAMPLE* sample = alloc(RATE, mode);
    ASSERT_NE(sample, nullptr);
    ASSERT_TRUE(FSOUND_Record_SetDriver(0));
    TonePlayer tone(1000, 0.5, 4.0);
    ASSERT_TRUE(tone.running());
    ASSERT_TRUE(tone.heard()) << "the tone never reached the sink's monitor";

    ASSERT_TRUE(FSOUND_Record_StartSample(sample, 0)) << FSOUND_GetError();
    const double took = wait_recording(RATE, 5.0);
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 1.4);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);

    // Full: the recording has stopped by itself and writes nothing more.
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t bytes = static_cast<std::size_t>(data.length) * data.channels * data.bits / 8;
    const std::vector<unsigned char> before(static_cast<unsigned char*>(data.frames),
                                            static_cast<unsigned char*>(data.frames) + bytes);
    std::this_thread::sleep_for(200ms);  // the span over which nothing more may be written
    EXPECT_EQ(std::memcmp(before.data(), data.frames, bytes), 0);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    EXPECT_TRUE(FSOUND_Record_Stop());

    bool holds_tone = true;
    for (int first : {2000, 11025, 22050, 33075, 43000}) {
        const std::vector<float> bins = spectrum_of(sample, first);
        const int peak = peak_bin(bins.data(), BINS);
        EXPECT_NEAR(peak, 23, 1) << "block at frame " << first;
        EXPECT_NEAR(bins[peak], 0.48, 0.05) << "block at frame " << first;
        holds_tone = holds_tone && std::abs(peak - 23) <= 1 && std::abs(bins[peak] - 0.48) < 0.05;
    }
    if (!holds_tone) write_wav("recorded_tone_" + std::to_string(mode) + ".wav", sample);
}

INSTANTIATE_TEST_SUITE_P(Modes, FsoundRecord, testing::Values(0x50u, 0xA8u), [](const auto& info) {
    return info.param == 0x50 ? std::string("Stereo16") : std::string("Mono8Unsigned");
});

// --- Sources that are slow to start or deliver in bursts: each take holds
// the whole tone that the source delivered from its first frames on, take
// after take.

enum class Late {
    // A tone played at pacat's default latency (about two seconds, as a music
    // player with large buffers does) into a null sink that nothing holds to
    // a card's pace: the sink renders that far ahead, and a new recording of
    // its monitor gets its first frames once that has played, up to two
    // seconds after it began (on PulseAudio; PipeWire's sink follows its
    // graph).
    player_with_large_buffers,
    // A source that hands on two seconds of tone at once every two seconds
    // (on PulseAudio; on PipeWire a steady source, and skipped); each take starts just
    // after a burst, so that its first frames come with the next one.
    bursts_of_two_seconds,
};

struct LateSource {
    const char* name;
    Late late;
};

void PrintTo(const LateSource& c, std::ostream* os) { *os << c.name; }

class FsoundLateSource : public FsoundAudio, public testing::WithParamInterface<LateSource> {};

TEST_P(FsoundLateSource, EveryTakeHoldsTheWholeTone) {
    constexpr int TAKES = 4;
    std::optional<audio_test::LoadedModule> sink;
    std::optional<TonePlayer> player;
    std::optional<audio_test::BurstySource> bursts;
    std::string source;
    if (GetParam().late == Late::player_with_large_buffers) {
        sink.emplace("module-null-sink sink_name=waterfall_unpaced");
        ASSERT_TRUE(sink->loaded());
        player.emplace(1000, 0.5, 60.0, 0, "waterfall_unpaced");
        ASSERT_TRUE(player->heard()) << "the tone never reached the sink's monitor";
        source = "waterfall_unpaced.monitor";
    } else {
        // PipeWire reads a pipe source at its graph's pace, so there it
        // delivers no bursts (the old code passed there too), and the source
        // itself plays a quantum of silence now and then when its writer is
        // late (take 2 at 0.987 s of tone, PipeWire 1.4): the case tests
        // nothing of the library there.
        const char* server = std::getenv("WATERFALL_AUDIO_SERVER");
        if (server != nullptr && std::string(server) == "pipewire")
            GTEST_SKIP() << "PipeWire's pipe source delivers no bursts";
        bursts.emplace("waterfall_bursts", 1000, 0.5, 2.0);
        ASSERT_TRUE(bursts->loaded());
        source = "waterfall_bursts";
    }
    const audio_test::DefaultSource recorded(source);
    FSOUND_SAMPLE* take = alloc(RATE);
    for (int n = 1; n <= TAKES; ++n) {
        if (bursts) {
            const int mark = bursts->bursts();
            ASSERT_TRUE(test_support::wait_until([&] { return bursts->bursts() > mark; }, 5s))
                << "no burst was written";
            std::this_thread::sleep_for(100ms);  // the burst has been handed on
        }
        fill_constant(take, 1234, 1234);  // silence found later was written by the library
        ASSERT_TRUE(FSOUND_Record_StartSample(take, 0)) << FSOUND_GetError();
        EXPECT_GT(wait_recording(RATE, 6.0), 0.0) << "take " << n << " never filled";
        const std::vector<float> mono = mono_frames(take, 0, RATE);
        const std::vector<double> heard(mono.begin(), mono.end());
        std::size_t silent = 0;
        while (silent < heard.size() && heard[silent] == 0.0) ++silent;
        const double tone = audio_test::seconds_of_tone(heard, 1000.0);
        // (Counted in blocks of 1024 frames: a whole second reads 0.9985.)
        EXPECT_GT(tone, 0.99) << "take " << n;
        EXPECT_LT(silent, 32u) << "take " << n << " begins with silence";
        EXPECT_EQ(FSOUND_Record_GetMissing(), 0) << "take " << n;
        if (tone <= 0.99 || silent >= 32)
            write_wav(
                std::string("late_source_") + GetParam().name + "_" + std::to_string(n) + ".wav",
                take);
        std::this_thread::sleep_for(300ms);  // as a user presses s again
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FsoundLateSource,
    testing::Values(LateSource{"player_with_large_buffers", Late::player_with_large_buffers},
                    LateSource{"bursts_of_two_seconds", Late::bursts_of_two_seconds}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsoundAudio, RecordStopEndsEarly) {
    FSOUND_SAMPLE* sample = alloc(RATE);
    ASSERT_TRUE(FSOUND_Record_StartSample(sample, 0));  // returns once the input runs
    // The stop lands 0.3 s into the second: the position it keeps is measured.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(FSOUND_Record_Stop());
    const int position = FSOUND_Record_GetPosition();
    EXPECT_GT(position, RATE / 10);
    EXPECT_LT(position, RATE * 6 / 10);
    std::this_thread::sleep_for(300ms);  // the span over which the position may not move
    EXPECT_EQ(FSOUND_Record_GetPosition(), position);
    // A new recording starts again from frame 0.
    ASSERT_TRUE(FSOUND_Record_StartSample(sample, 0));
    EXPECT_LT(FSOUND_Record_GetPosition(), position);
    EXPECT_GT(wait_recording(RATE, 3.0), 0.0);
}

TEST_F(FsoundAudio, LoopingRecordingWrapsUntilStopped) {
    FSOUND_SAMPLE* sample = alloc(RATE / 4);
    ASSERT_TRUE(FSOUND_Record_StartSample(sample, 1));
    int wraps = 0, last = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        const int position = FSOUND_Record_GetPosition();
        EXPECT_GE(position, 0);
        EXPECT_LT(position, RATE / 4);
        if (position < last) ++wraps;
        last = position;
    }
    EXPECT_GE(wraps, 2);  // a quarter second, recorded over for a second
    ASSERT_TRUE(FSOUND_Record_Stop());
    const int stopped = FSOUND_Record_GetPosition();
    std::this_thread::sleep_for(100ms);  // the span over which the position may not move
    EXPECT_EQ(FSOUND_Record_GetPosition(), stopped);
}

// --- Playback and spectrum.

struct SpectrumLog {
    std::vector<double> time;
    std::vector<int> peak;
    std::vector<float> height;
    void write(const std::string& path) const {
        std::vector<float> rows;
        for (std::size_t i = 0; i < time.size(); ++i) {
            rows.push_back(static_cast<float>(time[i]));
            rows.push_back(static_cast<float>(peak[i]));
            rows.push_back(height[i]);
        }
        write_numbers(path, rows.data(), static_cast<int>(rows.size()));
    }
};

TEST_F(FsoundAudio, SpectrumFollowsAPlayedSineThenReadsZero) {
    FSOUND_SAMPLE* sample = alloc(RATE);
    fill_sample(sample, 1000, 0.5);
    FSOUND_DSPUNIT* unit = FSOUND_DSP_GetFFTUnit();
    ASSERT_TRUE(FSOUND_DSP_SetActive(unit, 1));
    float* spectrum = FSOUND_DSP_GetSpectrum();

    const double start = now_seconds();
    const int channel = FSOUND_PlaySound(-1, sample);
    ASSERT_GE(channel, 0);
    SpectrumLog log;
    while (FSOUND_IsPlaying(channel) && seconds_since(start) < 3.0) {
        ASSERT_EQ(FSOUND_DSP_GetSpectrum(), spectrum);
        log.time.push_back(seconds_since(start));
        log.peak.push_back(peak_bin(spectrum, BINS));
        log.height.push_back(spectrum[log.peak.back()]);
        std::this_thread::sleep_for(10ms);
    }
    const double played = seconds_since(start);
    EXPECT_GT(played, 0.95);
    EXPECT_LT(played, 1.3);

    // Well inside the sound every spectrum shows the tone.
    int inside = 0, wrong = 0;
    for (std::size_t i = 0; i < log.time.size(); ++i) {
        if (log.time[i] < 0.15 || log.time[i] > 0.9) continue;
        ++inside;
        if (std::abs(log.peak[i] - 23) > 1 || std::abs(log.height[i] - 0.47f) > 0.05f) ++wrong;
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(wrong, 0);
    if (wrong != 0 || inside <= 20) log.write("spectrum_during_play.txt");

    FSOUND_DSP_GetSpectrum();
    EXPECT_EQ(max_of(spectrum), 0.0f) << "right after the end";
    std::this_thread::sleep_for(100ms);  // a point after the end, past the analysed window
    FSOUND_DSP_GetSpectrum();
    EXPECT_EQ(max_of(spectrum), 0.0f) << "after the end";
    if (max_of(spectrum) != 0) write_numbers("spectrum_after_play.txt", spectrum, BINS);
}

TEST_F(FsoundAudio, AnalyserOffReadsZero) {
    FSOUND_SAMPLE* sample = alloc(RATE);
    fill_sample(sample, 1000, 0.5);
    FSOUND_DSPUNIT* unit = FSOUND_DSP_GetFFTUnit();
    audio_test::SinkListener listener(LISTENED);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    const int channel = FSOUND_PlaySound(-1, sample);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(1000, 0.25), 0, HEARD_LIMIT))
        << "the tone never reached the sink's monitor";
    std::this_thread::sleep_for(INSIDE_THE_SOUND);
    ASSERT_TRUE(FSOUND_IsPlaying(channel));
    EXPECT_EQ(max_of(FSOUND_DSP_GetSpectrum()), 0.0f);
    FSOUND_DSP_SetActive(unit, 1);
    EXPECT_EQ(peak_bin(FSOUND_DSP_GetSpectrum(), BINS), 23);
    FSOUND_DSP_SetActive(unit, 0);
    EXPECT_EQ(max_of(FSOUND_DSP_GetSpectrum()), 0.0f);
}

TEST_F(FsoundAudio, OverlappingPlaybacksBothSound) {
    FSOUND_SAMPLE* low = alloc(RATE);
    FSOUND_SAMPLE* high = alloc(RATE);
    fill_sample(low, 1000, 0.3);
    fill_sample(high, 3000, 0.3);  // bin 69.7
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    float* spectrum = FSOUND_DSP_GetSpectrum();

    audio_test::SinkListener listener(LISTENED);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    const int first = FSOUND_PlaySound(-1, low);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(1000, 0.15), 0, HEARD_LIMIT))
        << "the first sound never reached the sink's monitor";
    // The second starts about 0.4 s into the first: both sound together for
    // about half a second, then the second alone.
    std::this_thread::sleep_for(400ms);
    const int second = FSOUND_PlaySound(-1, high);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(3000, 0.15), 0, HEARD_LIMIT))
        << "the second sound never reached the sink's monitor";
    listener.finish();
    std::this_thread::sleep_for(INSIDE_THE_SOUND);
    EXPECT_TRUE(FSOUND_IsPlaying(first));
    EXPECT_TRUE(FSOUND_IsPlaying(second));
    FSOUND_DSP_GetSpectrum();
    EXPECT_GT(spectrum[23], 0.2f);
    EXPECT_GT(std::max(spectrum[69], spectrum[70]), 0.2f);
    if (spectrum[23] <= 0.2f) write_numbers("spectrum_overlap.txt", spectrum, BINS);

    // The first ends on its own while the second plays on.
    const double start = now_seconds();
    while (FSOUND_IsPlaying(first) && seconds_since(start) < 2.0) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(FSOUND_IsPlaying(first));
    EXPECT_TRUE(FSOUND_IsPlaying(second));
    std::this_thread::sleep_for(100ms);  // a point after the first's end, past the analysed window
    FSOUND_DSP_GetSpectrum();
    EXPECT_LT(spectrum[23], 0.01f);
    EXPECT_GT(std::max(spectrum[69], spectrum[70]), 0.2f);

    // The same sample twice at once: the second start leaves the first alone.
    const int again = FSOUND_PlaySound(-1, low);
    const int twice = FSOUND_PlaySound(-1, low);
    EXPECT_NE(again, twice);
    EXPECT_TRUE(FSOUND_IsPlaying(again));
    EXPECT_TRUE(FSOUND_IsPlaying(twice));
}

// The complex amplitude of `hz` in the 1024 frames around frame `at` of
// `samples` (Hann window): its magnitude is the tone's amplitude.
std::complex<double> component(const std::vector<double>& samples, std::size_t at, double hz) {
    constexpr std::size_t N = 1024;
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / N);
        const std::size_t frame = at + i - N / 2;
        const double t = static_cast<double>(frame) / RATE;
        sum += w * samples[frame] * std::polar(1.0, -2 * std::numbers::pi * hz * t);
    }
    return sum * (4.0 / N);
}

// Frames between the first and the last point at which `hz` reaches half of
// `amplitude`, in steps of 16 frames; -1 when it never does.
std::int64_t half_level_span(const std::vector<double>& samples, double hz, double amplitude) {
    std::int64_t first = -1, last = -1;
    for (std::size_t at = 512; at + 512 <= samples.size(); at += 16) {
        if (std::abs(component(samples, at, hz)) < amplitude / 2) continue;
        if (first < 0) first = static_cast<std::int64_t>(at);
        last = static_cast<std::int64_t>(at);
    }
    return first < 0 ? -1 : last - first;
}

// A sound started while another plays is mixed into what is already queued
// (where the sound system lets queued frames be replaced): what plays on is
// unbroken by it, and the new sound is heard whole from its first frame.
TEST_F(FsoundAudio, ASoundStartedWhileAnotherPlaysLeavesItUnbrokenAndIsHeardWhole) {
    // (No whole number of frames in the steady tone's period: a shift of any
    // number of frames shows.)
    constexpr double STEADY_HZ = 437, ADDED_HZ = 3000, LEVEL = 0.25;
    FSOUND_SAMPLE* steady = alloc(2 * RATE);
    FSOUND_SAMPLE* added = alloc(RATE / 2);
    fill_sample(steady, STEADY_HZ, LEVEL);
    fill_sample(added, ADDED_HZ, LEVEL);
    // Faded in over 5 ms: its onset then scatters next to nothing into the
    // steady tone's band, where a break in that tone would show.
    std::vector<double> alone(RATE);  // the added sound in silence, as heard ideally
    {
        const fsound::SampleData data = fsound::sample_data(added);
        auto* frames = static_cast<std::int16_t*>(data.frames);
        constexpr std::size_t FADE = RATE / 200;
        for (std::size_t i = 0; i < static_cast<std::size_t>(data.length); ++i) {
            const double gain =
                i < FADE ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / FADE)
                         : 1.0;
            frames[2 * i] = frames[2 * i + 1] =
                static_cast<std::int16_t>(std::lround(frames[2 * i] * gain));
            alone[RATE / 4 + i] = frames[2 * i] / 32768.0;
        }
    }
    audio_test::SinkListener listener(LISTENED);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    const int first = FSOUND_PlaySound(-1, steady);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(STEADY_HZ, LEVEL / 2), 0, HEARD_LIMIT))
        << "the steady tone never reached the sink's monitor";
    // The second starts inside the first, its queue full by then.
    std::this_thread::sleep_for(400ms);
    const std::size_t mark = listener.heard_frames();
    ASSERT_GE(FSOUND_PlaySound(-1, added), 0);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(ADDED_HZ, LEVEL / 2), mark, HEARD_LIMIT))
        << "the added sound never reached the sink's monitor";
    const double start = now_seconds();
    while (FSOUND_IsPlaying(first) && seconds_since(start) < 3.0) std::this_thread::sleep_for(10ms);
    const std::vector<double> heard = listener.finish();

    // Unbroken: around the added sound's onset, the steady tone's level and
    // its phase against the clock hold (a frame lost or doubled would turn
    // it by 0.063 rad).
    std::size_t onset = 0;
    for (std::size_t at = mark + 512; at + 512 <= heard.size() && onset == 0; at += 16)
        if (std::abs(component(heard, at, ADDED_HZ)) >= LEVEL / 2) onset = at;
    ASSERT_GT(onset, 0u) << "the added sound's onset";
    // The monitor's mix-down to mono scales both alike (PipeWire keeps the
    // power, PulseAudio the level): the steady tone before the onset says by
    // how much.
    ASSERT_GT(onset, static_cast<std::size_t>(RATE / 5 + 512));
    const double scale = std::abs(component(heard, onset - RATE / 5, STEADY_HZ)) / LEVEL;
    ASSERT_GT(scale, 0.5) << "the steady tone before the added sound";

    // Heard whole: as long, at half its level, as the sound itself.
    const std::int64_t span = half_level_span(heard, ADDED_HZ, LEVEL * scale);
    EXPECT_NEAR(static_cast<double>(span),
                static_cast<double>(half_level_span(alone, ADDED_HZ, LEVEL)), 32)
        << "frames of the added sound heard at half its level or more";
    constexpr std::size_t STEP = 256;
    double worst_phase = 0, worst_level = 0;
    std::size_t worst_at = 0;
    const std::size_t from = onset - RATE / 5;
    for (std::size_t at = from; at + STEP + 512 <= std::min(heard.size(), onset + RATE / 3);
         at += STEP) {
        const std::complex<double> now = component(heard, at, STEADY_HZ);
        const std::complex<double> next = component(heard, at + STEP, STEADY_HZ);
        const double phase = std::abs(std::arg(next / now));
        const double level = std::abs(std::abs(next) / scale - LEVEL);
        if (phase > worst_phase || level > worst_level) worst_at = at;
        worst_phase = std::max(worst_phase, phase);
        worst_level = std::max(worst_level, level);
    }
    EXPECT_LT(worst_phase, 0.03) << "the steady tone's phase jumps at frame " << worst_at
                                 << ", the added sound's onset at frame " << onset;
    EXPECT_LT(worst_level, 0.01) << "the steady tone's level moves at frame " << worst_at
                                 << ", the added sound's onset at frame " << onset;
    if (HasFailure()) {
        std::vector<std::int16_t> frames(heard.size());
        std::transform(heard.begin(), heard.end(), frames.begin(),
                       [](double v) { return static_cast<std::int16_t>(v * 32767); });
        audio_test::write_wav("sound_started_while_another_plays.wav", frames.data(),
                              static_cast<int>(frames.size()), 1, 16);
    }
}

TEST_F(FsoundAudio, FreeingASampleStopsItsPlayback) {
    FSOUND_SAMPLE* sample = alloc(RATE);
    fill_sample(sample, 1000, 0.5);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    audio_test::SinkListener listener(LISTENED);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    const int channel = FSOUND_PlaySound(-1, sample);
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(1000, 0.25), 0, HEARD_LIMIT))
        << "the tone never reached the sink's monitor";
    ASSERT_TRUE(FSOUND_IsPlaying(channel));
    FSOUND_Sample_Free(sample);
    EXPECT_FALSE(FSOUND_IsPlaying(channel));
    EXPECT_EQ(max_of(FSOUND_DSP_GetSpectrum()), 0.0f);
}

// --- The output rests while nothing sounds.

TEST_F(FsoundAudio, TheOutputLeavesTheServerSoonAfterTheLastSoundAndComesBack) {
    FSOUND_SAMPLE* tone = alloc(RATE / 5);
    fill_sample(tone, 1000, 0.5);
    const int channel = FSOUND_PlaySound(-1, tone);
    while (FSOUND_IsPlaying(channel)) std::this_thread::sleep_for(10ms);
    const double ended = now_seconds();
    EXPECT_EQ(streams_of_this_process("sink-inputs").size(), 1u) << "lingers for the next playback";
    // It rests four seconds after the sound's end; through ALSA, whose
    // devices cannot replace what they have queued, once it idles (a fresh
    // device starts sooner than one that has queued silence).
    EXPECT_TRUE(test_support::wait_until(
        [] { return streams_of_this_process("sink-inputs").empty(); }, 6s, 20ms))
        << "still holds the output";
    if (fsound::backends().front() == &fsound::alsa_backend()) {
        EXPECT_LT(seconds_since(ended), 1.0) << "an idle output through ALSA lingered";
    } else {
        EXPECT_GT(seconds_since(ended), 3.5) << "rested before its linger was over";
    }
    FSOUND_SAMPLE* longer = alloc(2 * RATE);
    fill_sample(longer, 1000, 0.5);
    expect_loopback(longer, alloc(RATE / 2));
    // A back-end closes its input on the stream's own thread, so the server
    // may still list it for a moment after the recording ended.
    EXPECT_TRUE(test_support::wait_until(
        [] { return streams_of_this_process("source-outputs").empty(); }, 1s, 20ms))
        << "the recording's input is closed within a second";
}

// --- Device indices: 0 is the default, 1.. the server's other devices.
//
// The second sink is a plain null sink, which on PulseAudio holds every new
// stream while up to two seconds of silence it rendered ahead play out (the
// test sink is kept at a card's pace instead): through the library's own
// tests that is the case of a device that starts late. Where ALSA stands in
// for a card, it is paced like the test sink.

class SecondSink {
public:
    static constexpr const char* NAME = "waterfall_second";
    SecondSink() : module_(std::string("module-null-sink sink_name=") + NAME) {
        // Where the test sink is kept at a card's pace, this one is too.
        if (module_.loaded() && audio_test::SinkAtCardPace::in_force()) pace_.emplace(NAME);
    }
    SecondSink(const SecondSink&) = delete;
    SecondSink& operator=(const SecondSink&) = delete;
    bool loaded() const { return module_.loaded(); }

private:
    audio_test::LoadedModule module_;
    std::optional<audio_test::SinkAtCardPace> pace_;  // ends before the sink goes
};

TEST(FsoundDevices, IndexOneSelectsTheOtherSinkAndSource) {
    SecondSink second;
    ASSERT_TRUE(second.loaded());
    struct Restore {
        ~Restore() {
            FSOUND_Close();
            FSOUND_SetDriver(0);  // for whatever runs next in this process
        }
    } restore;
    ASSERT_TRUE(FSOUND_SetDriver(1));
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    EXPECT_FALSE(FSOUND_Record_SetDriver(2));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    // Recording the second sink's monitor hears what the library plays.
    ASSERT_TRUE(FSOUND_Record_SetDriver(1));
    FSOUND_SAMPLE* tone = alloc(2 * RATE);
    fill_sample(tone, 1000, 0.5);
    expect_loopback(tone, alloc(RATE / 2), SecondSink::NAME);
}

// --- What the mixer sends, read back from the sink's monitor.

class FsoundMix : public FsoundAudio, public testing::WithParamInterface<MixCase> {};

TEST_P(FsoundMix, OutputFrameMatches) {
    const MixCase& c = GetParam();
    std::vector<FSOUND_SAMPLE*> voices;
    // Four seconds: the frame still plays when the recording begins, however
    // long the sound took to be heard (a ThreadSanitizer build through ALSA
    // once began it as a one-second sound was ending).
    for (const Voice& v : c.voices) {
        FSOUND_SAMPLE* s = alloc(4 * RATE, v.mode, v.volume, v.pan);
        ASSERT_NE(s, nullptr);
        fill_constant(s, v.left, v.right);
        voices.push_back(s);
    }
    audio_test::SinkListener listener(LISTENED);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    for (FSOUND_SAMPLE* s : voices) ASSERT_GE(FSOUND_PlaySound(-1, s), 0);
    // The listener hears the frame as one steady level other than silence
    // (mixed down to mono, as each server does it).
    const auto steady = [](const double* block) {
        return std::abs(block[0]) > 0.01 &&
               std::all_of(block, block + audio_test::SINK_BLOCK,
                           [level = block[0]](double v) { return std::abs(v - level) < 0.002; });
    };
    ASSERT_TRUE(listener.wait_until(steady, 0, HEARD_LIMIT))
        << "the mixed frame never reached the sink's monitor";
    listener.finish();
    // Every frame is the expected one, except that a loaded machine may drop
    // out for a moment (silence; under ThreadSanitizer through ALSA's plugin
    // once for 150 ms of a quarter second): a wrong value is never allowed,
    // and of up to three quarter seconds recorded one after another while
    // the sound plays on, one must be nine tenths whole.
    constexpr int TRIES = 3;
    const int first = 2000, last = RATE / 4 - 500;
    int matches = 0, dropouts = 0;
    for (int attempt = 0; attempt < TRIES && matches < (last - first) * 9 / 10; ++attempt) {
        FSOUND_SAMPLE* recording = alloc(RATE / 4);
        ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
        ASSERT_GT(wait_recording(RATE / 4, 2.0), 0.0);
        int wrong = 0;
        matches = dropouts = 0;
        for (int i = first; i < last; ++i) {
            const auto [l, r] = frame_at(recording, i);
            if (std::abs(l - c.left) <= 2 && std::abs(r - c.right) <= 2)
                ++matches;
            else if (l == 0 && r == 0)
                ++dropouts;
            else
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "frame 5000 is " << frame_at(recording, 5000).first << ", "
                            << frame_at(recording, 5000).second;
        if (wrong != 0 || dropouts != 0)
            write_wav(std::string("mix_") + c.name + "_" + std::to_string(attempt) + ".wav",
                      recording);
    }
    EXPECT_GE(matches, (last - first) * 9 / 10) << dropouts << " frames of silence";
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundMix, testing::ValuesIn(MIX_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
