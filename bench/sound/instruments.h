// What both sound benchmarks hear with and compare against: a recording of
// the test sink's monitor, with the time at which each of its frames was
// heard, and the peer players, at the program's output latency.
#pragma once

#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_files.h"

namespace bench {

constexpr int MONITOR_RATE = 44100;
constexpr int MONITOR_FRAGMENT = 1024;
// A sound's first sample: louder than this (1000 of 32768).
constexpr double FIRST_SAMPLE_LEVEL = 1000.0 / 32768;

// Sets the state's counters to the median, lowest and highest of `ms`, or
// fails it when there is no measurement; with a `name`, counters of that
// name (name_median_ms, ...) beside the others.
void report(benchmark::State& state, std::vector<double> ms, const std::string& name = "");

// Monotonic seconds, the clock every time of the benchmarks is on.
double wall_seconds();

// The server the monitor and the peers talk to: where ALSA's pulse plugin
// leads when the library is held to ALSA ($WATERFALL_ALSA_SERVER), else
// null (the environment's).
const char* peer_server();

// The two clocks a monitor can tell what was heard by.
enum class HeardClock {
    // The stream's own clock (libpulse's record time, from the server's
    // timing answers): frame f was heard at offset + f / MONITOR_RATE, the
    // offset the median of what it told at each delivery. Right on
    // PulseAudio, whose answers are of the moment they are sent and whose
    // null sink's monitor reports the sink's own latency. On pipewire-pulse
    // the answers are its graph's last cycle, stamped with the time of the
    // answer, and libpulse smooths them: the clock runs late by part of a
    // quantum or more, differently from run to run (docs/figures.md).
    stream,
    // When its frames arrived, resting on no latency the server reports:
    // the lower envelope of arrival time less frames received (the delivery
    // that came soonest after its frames were made), over the deliveries of
    // the frame and of the next 0.1 s: the graph may skip a cycle now and
    // then (as when its quantum changes), after which every frame arrives
    // that much later. On PipeWire the monitor's link hands on the frames
    // the sink took in one graph cycle at the next cycle, a quantum later
    // (measured at 128 to 2048 frames: docs/figures.md): as the null sink,
    // which declares no latency of its own, has played that quantum out
    // from the cycle on. So the last frame of a quantum arrives as it is
    // heard, less the delivery's own way (under 0.2 ms). On PulseAudio a
    // null sink renders its latency ahead and its monitor delivers what it
    // renders at once: there frames arrive before they are heard.
    arrival,
};

// A recording of the sink's monitor, in fragments of MONITOR_FRAGMENT
// frames: the graph's default quantum, so that on PipeWire the recording
// never lowers the quantum the graph runs at (a stream's fragment becomes
// its latency there, and the graph runs at the smallest its streams ask
// for), and on PulseAudio leaves the sink's latency to the pace and the
// player. The frames it records, and when each was heard.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool ok() const;
    // The clock that tells what was heard on this server: data arrival on
    // PipeWire, the stream's clock on PulseAudio.
    HeardClock own_clock() const {
        return graph_server_ ? HeardClock::arrival : HeardClock::stream;
    }
    // First frame from `from` on whose magnitude exceeds `level`, waiting up
    // to `limit` seconds for it; -1 when none came.
    std::int64_t first_loud_frame(std::int64_t from, double level, double limit);
    // Frames recorded so far.
    std::int64_t frames();
    // The loudest magnitude of frames [from, to).
    double loudest(std::int64_t from, std::int64_t to);
    // Wall time at which frame `frame` was heard, by the server's own clock
    // or by `clock`.
    double heard_at(std::int64_t frame) { return heard_at(frame, own_clock()); }
    double heard_at(std::int64_t frame, HeardClock clock);

private:
    static void on_data(pa_stream* stream, std::size_t, void* self);
    double offset(HeardClock clock, std::int64_t frame);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool graph_server_ = false;  // pipewire-pulse
    std::mutex mutex_;
    std::vector<double> frames_;
    std::vector<double> offsets_;  // of the stream's clock, at each delivery
    // Each delivery's frames received so far, and its arrival less them.
    std::vector<std::pair<std::int64_t, double>> arrivals_;
};

// What paced the sink while it lives, for the figures taken meanwhile: on
// PipeWire the graph's quantum, read from every cycle the graph ran
// (pw-profiler, the graph's own profiler); on PulseAudio the sink's latency
// as the server configured it at the end.
class SinkPace {
public:
    SinkPace();
    ~SinkPace();
    SinkPace(const SinkPace&) = delete;
    SinkPace& operator=(const SinkPace&) = delete;
    // Counters: quantum (the frames of most cycles), quantum_min and
    // quantum_max, quantum_share (of the cycles at the first); or
    // sink_latency_ms.
    void report(benchmark::State& state);

private:
    test_support::TempFolder folder_;
    bool graph_ = false;
    int profiler_ = -1;
};

// Seconds from calling `start` to the first sample of a sound on the sink's
// monitor (at its heard time), -1 when none came within 5 s; a fresh
// monitor each time.
double first_sound(const std::function<void()>& start);

// Frame `i` of a bin-centred tone (bin 23 of 1024 at 44.1 kHz, 990.5 Hz),
// at half of full scale.
std::int16_t tone_at(std::size_t i);
// Writes `seconds` of that tone, 16-bit stereo, to a WAV file at `path`.
void write_tone(const std::string& path, double seconds);

// A plain player, asked for the latency the program's output asks for
// (40 ms), playing a WAV file: "paplay", "pw-play" (PipeWire only) or
// "aplay" (ALSA, with a buffer of 40 ms in periods of 10 ms).
struct Peer {
    const char* name;
    // Empty when it cannot play here, else why not.
    std::string unavailable() const;
    // Starts it on `path`; its process id.
    int start(const std::string& path) const;
};

// Milliseconds to first sound of `times` plays of the tone file by `peer`,
// each `before` seconds after its last sound.
std::vector<double> peer_first_sounds(const Peer& peer, const std::string& path, double before,
                                      int times);

}  // namespace bench
