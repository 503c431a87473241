// What a listener notices of the sound library, measured on the sink's own
// clock through its monitor (run under scripts/with-services):
//   - Space to first sound: the library's PlaySound with its output stream
//     warm (a playback ended 0.6 s before), rested (5.5 s after, past the
//     output's linger) and 0.3 s after a one-second recording that began on
//     a rested output (the peers, in the same run, are program_bench's);
//   - the spectrum's alignment to what is heard: the time a bin-centred
//     tone's bin reaches half its final value after the tone is heard, minus
//     half the analysis window.
// Each iteration is one measurement; counters give the median, lowest and
// highest in milliseconds. With WATERFALL_ALSA_SERVER set (ALSA's pulse
// plugin leads there, tests/support/alsa/test_server.conf, while this
// process finds no server of its own) the library plays through ALSA, and
// the monitor and the peers use that server.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/sound/instruments.h"
#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench::first_sound;
using bench::Monitor;
using bench::peer_server;
using bench::wall_seconds;

constexpr int RATE = 44100;
constexpr double BIN_23_HZ = 23.0 * RATE / 1024;
constexpr double HALF_WINDOW_MS = 512.0 * 1000 / RATE;
// Longer than the library's linger, so that its output has rested.
constexpr auto REST = 5500ms;
// After a playback, for the warm cases.
constexpr auto WARM = 600ms;
constexpr int TIMES = 10;

using bench::tone_at;

class Library {
public:
    Library() {
        ok_ = FSOUND_Init(RATE, 64, 8);
        if (!ok_) return;
        tone_ = FSOUND_Sample_Alloc(-2, RATE / 2, 0x50, RATE, 255, 128, 255);
        const fsound::SampleData data = fsound::sample_data(tone_);
        auto* frames = static_cast<std::int16_t*>(data.frames);
        for (std::size_t i = 0; i < static_cast<std::size_t>(data.length); ++i)
            frames[2 * i] = frames[2 * i + 1] = tone_at(i);
    }
    ~Library() { FSOUND_Close(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool ok() const { return ok_; }
    FSOUND_SAMPLE* tone() const { return tone_; }
    void play_to_end() {
        const int channel = FSOUND_PlaySound(-1, tone_);
        while (FSOUND_IsPlaying(channel)) std::this_thread::sleep_for(5ms);
    }

private:
    bool ok_ = false;
    FSOUND_SAMPLE* tone_ = nullptr;
};

// One measurement per iteration of the library's PlaySound, `before()`
// setting the scene.
void first_sounds(benchmark::State& state, Library& lib, const std::function<void()>& before) {
    bench::SinkPace pace;
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        before();
        const double s = first_sound([&lib] { FSOUND_PlaySound(-1, lib.tone()); });
        if (s >= 0) ms.push_back(1000 * s);
        state.SetIterationTime(std::max(s, 0.0));
        std::this_thread::sleep_for(WARM);
    }
    pace.report(state);
    bench::report(state, ms);
}

void BM_FirstSoundWarm(benchmark::State& state) {
    Library lib;
    if (!lib.ok()) return state.SkipWithError("no audio server");
    first_sounds(state, lib, [&lib] {
        lib.play_to_end();  // the output is open and running
        std::this_thread::sleep_for(WARM);
    });
}

void BM_FirstSoundRested(benchmark::State& state) {
    Library lib;
    if (!lib.ok()) return state.SkipWithError("no audio server");
    first_sounds(state, lib, [] { std::this_thread::sleep_for(REST); });
}

// The program's common use: s, then Space a moment after the recording.
void BM_FirstSoundAfterRecording(benchmark::State& state) {
    Library lib;
    if (!lib.ok()) return state.SkipWithError("no audio server");
    FSOUND_SAMPLE* take = FSOUND_Sample_Alloc(-2, RATE, 0x50, RATE, 255, 128, 255);
    first_sounds(state, lib, [take] {
        std::this_thread::sleep_for(REST);
        FSOUND_Record_StartSample(take, 0);
        const double end = wall_seconds() + 3.0;
        while (FSOUND_Record_GetPosition() < RATE && wall_seconds() < end)
            std::this_thread::sleep_for(5ms);
        FSOUND_Record_Stop();
        std::this_thread::sleep_for(300ms);
    });
}

// A bin-centred tone after silence; the spectrum polled as fast as it goes.
void BM_SpectrumAlignment(benchmark::State& state) {
    Library lib;
    if (!lib.ok()) return state.SkipWithError("no audio server");
    FSOUND_SAMPLE* sound = FSOUND_Sample_Alloc(-2, RATE, 0x50, RATE, 255, 128, 255);
    {
        const fsound::SampleData tone = fsound::sample_data(lib.tone());
        const fsound::SampleData data = fsound::sample_data(sound);
        std::memcpy(static_cast<std::int16_t*>(data.frames) + RATE, tone.frames,
                    static_cast<std::size_t>(RATE / 2) * 4);
    }
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    bench::SinkPace pace;
    // By the server's own clock, and by each of the monitor's clocks.
    std::vector<double> own, stream, arrival;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        lib.play_to_end();
        Monitor monitor;
        const std::int64_t from = monitor.frames();
        const double start = wall_seconds();
        const int channel = FSOUND_PlaySound(-1, sound);
        std::vector<std::pair<double, float>> bin;  // (wall time, bin 23)
        while (FSOUND_IsPlaying(channel) && wall_seconds() - start < 3.0) {
            const float value = FSOUND_DSP_GetSpectrum()[23];
            bin.emplace_back(wall_seconds(), value);
            std::this_thread::sleep_for(200us);
        }
        const std::int64_t onset_frame =
            monitor.first_loud_frame(from, bench::FIRST_SAMPLE_LEVEL, 1.0);
        if (onset_frame < 0 || bin.empty()) continue;
        const double onset = monitor.heard_at(onset_frame);
        // The final value: the median well inside the tone.
        std::vector<float> inside;
        for (const auto& [t, v] : bin)
            if (t > onset + 0.1 && t < onset + 0.4) inside.push_back(v);
        if (inside.empty()) continue;
        const auto middle = inside.begin() + static_cast<std::ptrdiff_t>(inside.size() / 2);
        std::nth_element(inside.begin(), middle, inside.end());
        const float half = *middle / 2;
        for (std::size_t i = 1; i < bin.size(); ++i) {
            if (bin[i].first < onset - 0.05 || bin[i].second < half) continue;
            // Between the two polls, where the value crossed half.
            const auto [t0, v0] = bin[i - 1];
            const auto [t1, v1] = bin[i];
            const double t = v1 > v0 ? t0 + (t1 - t0) * (half - v0) / (v1 - v0) : t1;
            const auto by = [t](double heard) { return 1000 * (t - heard) - HALF_WINDOW_MS; };
            own.push_back(by(onset));
            stream.push_back(by(monitor.heard_at(onset_frame, bench::HeardClock::stream)));
            arrival.push_back(by(monitor.heard_at(onset_frame, bench::HeardClock::arrival)));
            break;
        }
        state.SetIterationTime(wall_seconds() - start);
    }
    pace.report(state);
    bench::report(state, stream, "stream");
    bench::report(state, arrival, "arrival");
    bench::report(state, own);
}

// The cases, in this order, each measured TIMES times.
#define MEASURED Iterations(TIMES)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FirstSoundWarm)->MEASURED;
BENCHMARK(BM_FirstSoundRested)->MEASURED;
BENCHMARK(BM_FirstSoundAfterRecording)->MEASURED;
BENCHMARK(BM_SpectrumAlignment)->MEASURED;

}  // namespace

BENCHMARK_MAIN();
