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

namespace bench {

constexpr int MONITOR_RATE = 44100;
// A sound's first sample: louder than this (1000 of 32768).
constexpr double FIRST_SAMPLE_LEVEL = 1000.0 / 32768;

// Sets the state's counters to the median, lowest and highest of `ms`, or
// fails it when there is no measurement.
void report(benchmark::State& state, std::vector<double> ms);

// Monotonic seconds, the clock every time of the benchmarks is on.
double wall_seconds();

// The server the monitor and the peers talk to: where ALSA's pulse plugin
// leads when the library is held to ALSA ($WATERFALL_ALSA_SERVER), else
// null (the environment's).
const char* peer_server();

// Frame f of the recording was heard at wall time offset + f / MONITOR_RATE,
// the offset from the stream's own clock (the median of what it told).
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    bool ok() const;
    // First frame from `from` on whose magnitude exceeds `level`, waiting up
    // to `limit` seconds for it; -1 when none came.
    std::int64_t first_loud_frame(std::int64_t from, double level, double limit);
    // Frames recorded so far.
    std::int64_t frames();
    // The loudest magnitude of frames [from, to).
    double loudest(std::int64_t from, std::int64_t to);
    // Wall time at which frame `frame` was heard.
    double heard_at(std::int64_t frame);
    // The frame heard at wall time `t` (the inverse of heard_at).
    std::int64_t frame_at(double t);

private:
    static void on_data(pa_stream* stream, std::size_t, void* self);
    double offset();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::mutex mutex_;
    std::vector<double> frames_;
    std::vector<double> offsets_;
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
