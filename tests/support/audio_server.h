// Test helpers around the private audio server that scripts/with-services
// starts: a tone played into its null sink, and control of the server itself
// for fault tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace audio_test {

constexpr int TONE_RATE = 44100;

// A `pacat` child playing a 16-bit stereo sine of `hz` at `amplitude` (0..1
// of full scale) for `seconds` into the test sink; stopped with the object.
// The constructor returns once the tone is heard on the sink's monitor (a
// server may hold a new stream for its sink's latency first), or after 4 s.
class TonePlayer {
public:
    TonePlayer(double hz, double amplitude, double seconds);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    bool running() const { return pid_ > 0; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// Records the test sink's monitor for `seconds`: mono, full scale 1.
std::vector<double> record_sink(double seconds);
// Goertzel power of `hz` over `count` samples at TONE_RATE.
double tone_power(const double* samples, std::size_t count, double hz);
// True when a tone of `hz` carries most of the energy of the samples.
bool tone_dominates(const double* samples, std::size_t count, double hz);
// Seconds of `samples` in which a tone of `hz` carries most of the energy,
// counted in blocks of 1024 frames.
double seconds_of_tone(const std::vector<double>& samples, double hz);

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
