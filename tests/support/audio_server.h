// Test helpers around the private audio server that scripts/with-services
// starts: a tone played into its null sink, and control of the server itself
// for fault tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio_test {

constexpr int TONE_RATE = 44100;

// A `pacat` child playing a 16-bit stereo sine of `hz` at `amplitude` (0..1
// of full scale) for `seconds` into the test sink (or `sink`), at a latency of
// `latency_ms` (0: pacat's own default, about two seconds, as a music player
// with large buffers); stopped with the object. The constructor returns
// once the tone is heard on the sink's monitor (a server may hold a new
// stream for its sink's latency first), or after 4 s.
class TonePlayer {
public:
    TonePlayer(double hz, double amplitude, double seconds, int latency_ms = 100,
               const std::string& sink = "");
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    bool running() const { return pid_ > 0; }
    // True when the constructor heard the tone on the monitor.
    bool heard() const { return heard_; }

private:
    std::string path_;
    pid_t pid_ = -1;
    bool heard_ = false;
};

// A module of the server's, loaded with `arguments` ("module-null-sink
// sink_name=x") for as long as the object lives.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& arguments);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return index_ >= 0; }

private:
    int index_ = -1;
};

// The server's default source is `source` for as long as the object lives,
// then the test sink's monitor again.
class DefaultSource {
public:
    explicit DefaultSource(const std::string& source);
    ~DefaultSource();
    DefaultSource(const DefaultSource&) = delete;
    DefaultSource& operator=(const DefaultSource&) = delete;
};

// A source of the server's own, `name`, that delivers a sine of `hz` at
// `amplitude` without a break, but in bursts: `burst_seconds` of it at once,
// every `burst_seconds` (a pipe source fed by a thread of the test's, and
// kept running by a `parec` of its own, as a source reads its pipe only
// while it is recorded). PulseAudio's pipe source hands each burst on as it
// comes; PipeWire's reads the pipe at its graph's pace, so that there it is a
// steady source.
class BurstySource {
public:
    BurstySource(const std::string& name, double hz, double amplitude, double burst_seconds);
    ~BurstySource();
    BurstySource(const BurstySource&) = delete;
    BurstySource& operator=(const BurstySource&) = delete;
    bool loaded() const;
    // Bursts written so far: a mark for the start of a take.
    int bursts() const { return bursts_.load(); }

private:
    void feed(double hz, double amplitude, double burst_seconds);
    std::string dir_;
    std::string fifo_;
    std::unique_ptr<LoadedModule> module_;
    pid_t reader_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> bursts_{0};
    std::thread feeder_;
};

// Records the test sink's monitor for `seconds`: mono, full scale 1.
std::vector<double> record_sink(double seconds);
// Goertzel power of `hz` over `count` samples at TONE_RATE.
double tone_power(const double* samples, std::size_t count, double hz);
// True when a tone of `hz` carries most of the energy of the samples.
bool tone_dominates(const double* samples, std::size_t count, double hz);
// Seconds of `samples` in which a tone of `hz` carries most of the energy,
// counted in blocks of 1024 frames, less the holes of digital silence
// inside them (a block with a hole is judged by the part that sounds).
double seconds_of_tone(const std::vector<double>& samples, double hz);

// --- Events on the test sink (or on `sink`, where one is named), observed
// on its monitor in blocks of SINK_BLOCK frames (mono, full scale 1).
constexpr std::size_t SINK_BLOCK = 1024;
// What a block is looked for.
using BlockCheck = std::function<bool(const double* block)>;
// A tone of `hz` at `amplitude` (0..1) or more, whatever else sounds.
BlockCheck tone_of(double hz, double amplitude);
// Silence: what played into the sink has ended.
BlockCheck silence();

// Records the sink's monitor on a thread of its own while the test goes on,
// from when the constructor returns (once the monitor delivers) until
// finish(), or for `limit` at most. Made before what the test then
// plays, it hears that from its first frames on.
class SinkListener {
public:
    explicit SinkListener(std::chrono::milliseconds limit, const std::string& sink = "");
    ~SinkListener();
    SinkListener(const SinkListener&) = delete;
    SinkListener& operator=(const SinkListener&) = delete;
    // False when the monitor delivered nothing within four seconds.
    bool started() const { return started_; }
    // Frames heard so far: a mark for wait_until().
    std::size_t heard_frames();
    // Waits up to `limit` until, from frame `from` on, a block that passes
    // `check` has been heard; whether one was.
    bool wait_until(const BlockCheck& check, std::size_t from, std::chrono::milliseconds limit);
    // Everything heard so far, recording on.
    std::vector<double> snapshot();
    // Stops recording; everything heard.
    std::vector<double> finish();

private:
    std::mutex mutex_;
    std::vector<double> samples_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
    std::thread reader_;
};

// Waits up to `limit` until the test sink is quiet; whether it was.
bool wait_until_quiet(std::chrono::milliseconds limit);
// Records `seconds` of the test sink's monitor from the first block in
// which a tone of `hz` carries most of the energy (a sound's start, however
// late it comes); empty when none came within `limit`.
std::vector<double> record_sound(double hz, double seconds, std::chrono::milliseconds limit);

// Writes `frames` interleaved frames at TONE_RATE (16-bit signed or 8-bit
// unsigned) as a WAV file: a sound to play, or evidence of a failed test.
void write_wav(const std::string& path, const void* frames, int count, int channels, int bits);

// Keeps a sink (the test sink, unless named) at a sound card's pace for as
// long as it exists, also across restart_server(). For the tests that stand
// ALSA's pulse plugin in for a sound card: the plugin asks the server for no
// latency of its own, and a PulseAudio null sink that nothing else plays to
// then takes it in two-second blocks, as no card does (a silent low-latency
// stream plays into it meanwhile); on PipeWire the plugin's short periods
// would set a quantum of 256 frames, at which pipewire-pulse drops a quantum
// now and then (the graph is held at 512 frames or more meanwhile, for every
// sink at once). Paces nest: a sink a test adds is paced while the test
// sink's pace is in force (in_force()). (On PulseAudio the test sink is
// kept at such a pace by its shard anyway, scripts/with-services.)
class SinkAtCardPace {
public:
    SinkAtCardPace();
    explicit SinkAtCardPace(std::string sink);
    ~SinkAtCardPace();
    SinkAtCardPace(const SinkAtCardPace&) = delete;
    SinkAtCardPace& operator=(const SinkAtCardPace&) = delete;
    static bool in_force();

private:
    friend bool restart_server();
    void start();
    void stop();
    std::string sink_;
    pid_t owner_;
    pid_t pid_ = -1;
};

// True when the server answers a request.
bool server_answers();
// The server's pid ($WATERFALL_AUDIO_PID_FILE, rewritten by every restart).
pid_t server_pid();
// True when a server was started and its process has ended (or is a zombie).
bool server_gone();
// Sends `signal` to the server; for SIGKILL waits until it is gone.
bool signal_server(int signal);
// Starts the server again ($WATERFALL_AUDIO_RESTART) and waits until it answers.
bool restart_server();

// The objects of `kind` ("clients", "sink-inputs", "source-outputs") that the
// server holds for process `pid`: each one's heading ("Sink Input #7"), or
// the value of `property` ("media.name") when one is given.
std::vector<std::string> server_objects(const std::string& kind, pid_t pid,
                                        const std::string& property = "");
// The clients, playback streams and recording streams the server holds for
// process `pid`, one line each ("client 3", "sink-input 7", ...); empty when
// it holds none.
std::string held_for(pid_t pid);
// Waits up to two seconds for the server to let go of everything of `pid`
// (it notices a closed connection a moment later); what it still holds.
std::string held_after_end(pid_t pid);
// Waits up to `limit` until the server holds an object of `kind`
// ("sink-inputs", "source-outputs") for process `pid`: its stream started;
// or until it holds none of them: they ended.
bool wait_until_stream(const std::string& kind, pid_t pid, std::chrono::milliseconds limit);
bool wait_until_no_stream(const std::string& kind, pid_t pid, std::chrono::milliseconds limit);
// ALSA's configuration for the tests (tests/support/alsa/test_server.conf):
// its default device leads to the private server through ALSA's pulse
// plugin, and a second device to a second sink, should a test load one.
std::string alsa_test_config();
// A socket path where no server listens.
inline constexpr const char* MISSING_SERVER = "unix:/nonexistent/waterfall/native";
// Environment entries (NAME=VALUE) for a process that finds no PulseAudio
// server of its own, and whose ALSA default device leads to the private
// server (alsa_test_config()).
std::vector<std::string> alsa_only_environment();

}  // namespace audio_test
