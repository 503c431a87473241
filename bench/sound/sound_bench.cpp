// What a listener notices of the sound library, measured on the sink's own
// clock through its monitor (run under scripts/with-services):
//   - Space to first sound: the library's PlaySound with its output stream
//     warm (a playback ended 0.6 s before), rested (5.5 s after, past the
//     output's linger) and 0.3 s after a one-second recording that began on
//     a rested output, and the peers (paplay, and pw-play where PipeWire
//     runs, of the same tone from a file) in the same run, 0.6 s and 5.5 s
//     after their last sound;
//   - the spectrum's alignment to what is heard: the time a bin-centred
//     tone's bin reaches half its final value after the tone is heard, minus
//     half the analysis window.
// Each iteration is one measurement; counters give the median, lowest and
// highest in milliseconds. With WATERFALL_ALSA_SERVER set (ALSA's pulse
// plugin leads there, tests/support/alsa/test_server.conf, while this
// process finds no server of its own) the library plays through ALSA, and
// the monitor and the peers use that server.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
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

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int RATE = 44100;
constexpr double BIN_23_HZ = 23.0 * RATE / 1024;
constexpr double HALF_WINDOW_MS = 512.0 * 1000 / RATE;
// Longer than the library's linger, so that its output has rested.
constexpr auto REST = 5500ms;
// After a playback, for the warm cases.
constexpr auto WARM = 600ms;
constexpr int TIMES = 10;

// The server the monitor and the peers talk to: where ALSA's pulse plugin
// leads when the library is held to ALSA, else the environment's.
const char* peer_server() {
    const char* server = std::getenv("WATERFALL_ALSA_SERVER");
    return server != nullptr && *server != 0 ? server : nullptr;
}

// Frame `i` of the bin-centred tone, at half of full scale.
std::int16_t tone_at(std::size_t i) {
    return static_cast<std::int16_t>(std::lround(
        16000 * std::sin(2 * std::numbers::pi * BIN_23_HZ * static_cast<double>(i) / RATE)));
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A recording of the test sink's monitor with the stream's clock: frame f of
// the recording was heard at wall time offset + f / RATE.
class Monitor {
public:
    Monitor() {
        loop_ = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "waterfall bench");
        pa_context_set_state_callback(context_, signal_loop, loop_);
        pa_context_connect(context_, peer_server(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_threaded_mainloop_wait(loop_);
        const pa_sample_spec spec{PA_SAMPLE_S16NE, RATE, 1};
        stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
        pa_stream_set_state_callback(stream_, signal_stream, loop_);
        pa_stream_set_read_callback(stream_, on_data, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec));
        const char* sink = std::getenv("WATERFALL_SINK");
        const std::string source = std::string(sink ? sink : "@DEFAULT_SINK@") + ".monitor";
        pa_stream_connect_record(
            stream_, source.c_str(), &attr,
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                           PA_STREAM_AUTO_TIMING_UPDATE));
        while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop_);
        pa_threaded_mainloop_unlock(loop_);
    }
    ~Monitor() {
        pa_threaded_mainloop_lock(loop_);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool ok() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

    // First frame from `from` on whose magnitude exceeds `level`, waiting up
    // to `limit` seconds for it; -1 when none came.
    std::int64_t first_loud_frame(std::int64_t from, double level, double limit) {
        const double end = wall_seconds() + limit;
        while (wall_seconds() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto f = static_cast<std::size_t>(from); f < frames_.size(); ++f)
                    if (std::abs(frames_[f]) > level) return static_cast<std::int64_t>(f);
                from = static_cast<std::int64_t>(frames_.size());
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }
    std::int64_t frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::int64_t>(frames_.size());
    }
    // Wall time at which frame `frame` was heard: from the median of the
    // offsets between the wall clock and the stream's clock seen so far.
    double heard_at(std::int64_t frame) {
        std::vector<double> offsets;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            offsets = offsets_;
        }
        if (offsets.empty()) return 0;
        const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
        std::nth_element(offsets.begin(), middle, offsets.end());
        return *middle + static_cast<double>(frame) / RATE;
    }

private:
    static void signal_loop(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void signal_stream(pa_stream*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void on_data(pa_stream* stream, std::size_t, void* self) {
        auto& m = *static_cast<Monitor*>(self);
        for (;;) {
            const void* data = nullptr;
            std::size_t size = 0;
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
            std::lock_guard<std::mutex> lock(m.mutex_);
            const std::size_t n = size / 2;
            for (std::size_t i = 0; i < n; ++i) {
                std::int16_t v = 0;
                if (data != nullptr) std::memcpy(&v, static_cast<const char*>(data) + 2 * i, 2);
                m.frames_.push_back(v / 32768.0);
            }
            pa_stream_drop(stream);
            pa_usec_t usec = 0;
            if (pa_stream_get_time(stream, &usec) == 0)
                m.offsets_.push_back(wall_seconds() - static_cast<double>(usec) * 1e-6);
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::mutex mutex_;
    std::vector<double> frames_;
    std::vector<double> offsets_;
};

// Seconds from calling `start` to the first sound on the sink's monitor.
double first_sound(const std::function<void()>& start) {
    Monitor monitor;
    if (!monitor.ok()) return -1;
    std::this_thread::sleep_for(100ms);
    const std::int64_t from = monitor.frames();
    const double t0 = wall_seconds();
    start();
    const std::int64_t frame = monitor.first_loud_frame(from, 0.01, 5.0);
    return frame < 0 ? -1 : monitor.heard_at(frame) - t0;
}

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) {
        state.SkipWithError("no measurement");
        return;
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["min_ms"] = ms.front();
    state.counters["max_ms"] = ms.back();
}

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
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        before();
        const double s = first_sound([&lib] { FSOUND_PlaySound(-1, lib.tone()); });
        if (s >= 0) ms.push_back(1000 * s);
        state.SetIterationTime(std::max(s, 0.0));
        std::this_thread::sleep_for(WARM);
    }
    report(state, ms);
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

// A peer player (`player` of half a second of the same tone, from a WAV
// file), 0.6 s or (`rested`) 5.5 s after its last sound.
void BM_FirstSoundPeer(benchmark::State& state, const char* player, bool rested) {
    if (std::string(player) == "pw-play") {
        const char* server = std::getenv("WATERFALL_AUDIO_SERVER");
        if (server == nullptr || std::string(server) != "pipewire" || peer_server() != nullptr)
            return state.SkipWithError("pw-play needs PipeWire");
    }
    const std::string path = "/tmp/waterfall-bench-tone.wav";
    {
        std::vector<std::int16_t> frames(RATE);  // half a second, stereo
        for (std::size_t i = 0; i < frames.size() / 2; ++i)
            frames[2 * i] = frames[2 * i + 1] = tone_at(i);
        audio_test::write_wav(path, frames.data(), RATE / 2, 2, 16);
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (peer_server() == nullptr || std::strncmp(*e, "PULSE_SERVER=", 13) != 0)
            env.emplace_back(*e);
    if (const char* server = peer_server()) env.push_back(std::string("PULSE_SERVER=") + server);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        std::this_thread::sleep_for(rested ? REST : WARM);
        pid_t pid = -1;
        const double s = first_sound([&] {
            const char* argv[] = {player, path.c_str(), nullptr};
            posix_spawnp(&pid, player, nullptr, nullptr, const_cast<char**>(argv), envp.data());
        });
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (s >= 0) ms.push_back(1000 * s);
        state.SetIterationTime(std::max(s, 0.0));
    }
    std::remove(path.c_str());
    report(state, ms);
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
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        lib.play_to_end();
        Monitor monitor;
        std::this_thread::sleep_for(100ms);
        const std::int64_t from = monitor.frames();
        const double start = wall_seconds();
        const int channel = FSOUND_PlaySound(-1, sound);
        std::vector<std::pair<double, float>> bin;  // (wall time, bin 23)
        while (FSOUND_IsPlaying(channel) && wall_seconds() - start < 3.0) {
            const float value = FSOUND_DSP_GetSpectrum()[23];
            bin.emplace_back(wall_seconds(), value);
            std::this_thread::sleep_for(200us);
        }
        const std::int64_t onset_frame = monitor.first_loud_frame(from, 0.01, 1.0);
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
            ms.push_back(1000 * (t - onset) - HALF_WINDOW_MS);
            break;
        }
        state.SetIterationTime(wall_seconds() - start);
    }
    report(state, ms);
}

// The cases, in this order, each measured TIMES times.
#define MEASURED Iterations(TIMES)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FirstSoundWarm)->MEASURED;
BENCHMARK_CAPTURE(BM_FirstSoundPeer, paplay_warm, "paplay", false)->MEASURED;
BENCHMARK_CAPTURE(BM_FirstSoundPeer, pw_play_warm, "pw-play", false)->MEASURED;
BENCHMARK(BM_FirstSoundRested)->MEASURED;
BENCHMARK(BM_FirstSoundAfterRecording)->MEASURED;
BENCHMARK_CAPTURE(BM_FirstSoundPeer, paplay_rested, "paplay", true)->MEASURED;
BENCHMARK_CAPTURE(BM_FirstSoundPeer, pw_play_rested, "pw-play", true)->MEASURED;
BENCHMARK(BM_SpectrumAlignment)->MEASURED;

}  // namespace

BENCHMARK_MAIN();
