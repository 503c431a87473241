// Tone player and audio server control for the tests.
#include "tests/support/audio_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "tests/support/temp_files.h"
#include "tests/support/waiting.h"

extern char** environ;

namespace audio_test {

namespace {

// Runs `argv` with its errors thrown away, and its output too unless `out`
// names a descriptor to write it to; its pid, or -1.
pid_t spawn_quietly(const char* const* argv, int out = -1) {
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void run_quietly(const char* const* argv) {
    const pid_t pid = spawn_quietly(argv);
    if (pid > 0) waitpid(pid, nullptr, 0);
}

// The null sink that scripts/with-services made the default.
std::string test_sink() {
    const char* sink = std::getenv("WATERFALL_SINK");
    return sink ? sink : "";
}

// A `parec` child recording the test sink's monitor, mono 16-bit, read
// through a pipe; stopped with the object.
class MonitorReader {
public:
    // The monitor of `sink`, or of the test sink.
    explicit MonitorReader(const std::string& sink = "") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const char* test = std::getenv("WATERFALL_SINK");
        const std::string device = "--device=" +
                                   (!sink.empty() ? sink
                                    : test        ? test
                                                  : "@DEFAULT_SINK@") +
                                   ".monitor";
        // A process given alsa_only_environment() finds the server there.
        const char* alsa_server = std::getenv("WATERFALL_ALSA_SERVER");
        const std::string server = std::string("--server=") + (alsa_server ? alsa_server : "");
        const char* argv[] = {"parec",          "--raw",
                              "--format=s16le", "--rate=44100",
                              "--channels=1",   "--latency-msec=20",
                              device.c_str(),   alsa_server ? server.c_str() : nullptr,
                              nullptr};
        pid_ = spawn_quietly(argv, fds[1]);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~MonitorReader() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    MonitorReader(const MonitorReader&) = delete;
    MonitorReader& operator=(const MonitorReader&) = delete;

    // Appends up to `frames` frames, waiting at most until `deadline` (and
    // no longer than `stop` stays false).
    void read(std::vector<double>& out, std::size_t frames,
              std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>* stop = nullptr) {
        std::vector<std::int16_t> buffer(frames);
        std::size_t got = 0;
        while (got < frames && pid_ > 0 && std::chrono::steady_clock::now() < deadline &&
               (stop == nullptr || !*stop)) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            const ssize_t n =
                ::read(fd_, reinterpret_cast<char*>(buffer.data()) + 2 * got, 2 * (frames - got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n) / 2;
        }
        for (std::size_t i = 0; i < got; ++i) out.push_back(buffer[i] / 32768.0);
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

constexpr std::size_t TONE_BLOCK = SINK_BLOCK;
// Below this every frame of a block counts as silence.
constexpr double QUIET = 0.002;

std::chrono::steady_clock::time_point after(std::chrono::milliseconds limit) {
    return std::chrono::steady_clock::now() + limit;
}

}  // namespace

std::vector<double> record_sink(double seconds) {
    MonitorReader reader;
    std::vector<double> samples;
    const auto frames = static_cast<std::size_t>(seconds * TONE_RATE);
    reader.read(samples, frames,
                std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 2000));
    return samples;
}

double tone_power(const double* samples, std::size_t count, double hz) {
    const double w = 2 * std::numbers::pi * hz / TONE_RATE, k = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

bool tone_dominates(const double* samples, std::size_t count, double hz) {
    double energy = 0;
    for (std::size_t i = 0; i < count; ++i) energy += samples[i] * samples[i];
    // A sine of amplitude a over N samples has energy a^2 N / 2 and tone
    // power a^2 N^2 / 4: the ratio nears N / 2 when the tone is all there is.
    return energy > 1e-4 &&
           tone_power(samples, count, hz) > 0.4 * energy * static_cast<double>(count);
}

double seconds_of_tone(const std::vector<double>& samples, double hz) {
    // A run of this many exact zeros is a hole in the sound: nothing was
    // there to play (a sound's edge, or an underrun that the server filled
    // with silence, one quantum long on a loaded machine, or a test server
    // that drops quanta for a while after a restart).
    constexpr std::size_t HOLE = 32;
    std::vector<bool> in_hole(samples.size(), false);
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t end = i;
        while (end < samples.size() && samples[end] == 0.0) ++end;
        if (end - i >= HOLE)
            for (std::size_t j = i; j < end; ++j) in_hole[j] = true;
        i = end == i ? i + 1 : end;
    }
    // Where the tone jumps (the server dropped or repeated a quantum: a
    // sample is not the one its two before predict), a part ends too: the
    // frame of the jump counts as a hole.
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / TONE_RATE);
    for (std::size_t i = 2; i < samples.size(); ++i)
        if (!in_hole[i - 1] && std::abs(k * samples[i - 1] - samples[i - 2] - samples[i]) > 0.05)
            in_hole[i] = true;
    // A block counts for the parts of it that sound, each part when the
    // tone carries most of its energy: the holes are left out of the time,
    // and they spoil no part's tone (the sound after a hole need not go on
    // in the phase it had before). Parts shorter than a few of the tone's
    // periods are not judged and not counted.
    constexpr std::size_t SHORTEST_PART = 128;
    std::size_t sounding_frames = 0;
    for (std::size_t first = 0; first + TONE_BLOCK <= samples.size(); first += TONE_BLOCK) {
        for (std::size_t part = first; part < first + TONE_BLOCK;) {
            std::size_t end = part;
            while (end < first + TONE_BLOCK && !in_hole[end]) ++end;
            const std::size_t length = end - part;
            if (length >= SHORTEST_PART && tone_dominates(samples.data() + part, length, hz))
                sounding_frames += length;
            part = end == part ? part + 1 : end;
        }
    }
    return static_cast<double>(sounding_frames) / TONE_RATE;
}

void write_wav(const std::string& path, const void* frames, int count, int channels, int bits) {
    std::ofstream out(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(count * channels * bits / 8);
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(channels));
    u32(TONE_RATE);
    u32(static_cast<std::uint32_t>(TONE_RATE * channels * bits / 8));
    u16(static_cast<std::uint16_t>(channels * bits / 8));
    u16(static_cast<std::uint16_t>(bits));
    out.write("data", 4);
    u32(bytes);
    out.write(static_cast<const char*>(frames), bytes);
}

LoadedModule::LoadedModule(const std::string& arguments) {
    if (FILE* out = popen(("pactl load-module " + arguments + " 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(out, "%d", &index_) != 1) index_ = -1;
        pclose(out);
    }
}

LoadedModule::~LoadedModule() {
    if (index_ < 0) return;
    const std::string index = std::to_string(index_);
    const char* argv[] = {"pactl", "unload-module", index.c_str(), nullptr};
    run_quietly(argv);
}

DefaultSource::DefaultSource(const std::string& source) {
    const char* argv[] = {"pactl", "set-default-source", source.c_str(), nullptr};
    run_quietly(argv);
}

DefaultSource::~DefaultSource() {
    const std::string monitor = test_sink() + ".monitor";
    const char* argv[] = {"pactl", "set-default-source", monitor.c_str(), nullptr};
    run_quietly(argv);
}

BurstySource::BurstySource(const std::string& name, double hz, double amplitude,
                           double burst_seconds) {
    std::string dir = test_support::temp_template("waterfall-bursts");
    if (mkdtemp(dir.data()) == nullptr) return;
    dir_ = dir;
    fifo_ = dir_ + "/fifo";
    // The module makes the pipe and reads it from its loading on.
    module_ =
        std::make_unique<LoadedModule>("module-pipe-source source_name=" + name + " file=" + fifo_ +
                                       " format=s16le rate=44100 channels=2");
    if (!module_->loaded()) return;
    const std::string device = "--device=" + name;
    const char* argv[] = {"parec", "--raw", device.c_str(), nullptr};
    reader_ = spawn_quietly(argv);
    feeder_ = std::thread(&BurstySource::feed, this, hz, amplitude, burst_seconds);
}

BurstySource::~BurstySource() {
    stop_ = true;
    if (reader_ > 0) {
        kill(reader_, SIGTERM);
        waitpid(reader_, nullptr, 0);
    }
    // Unloading closes the pipe's reading end: a write under way returns.
    module_.reset();
    if (feeder_.joinable()) feeder_.join();
    if (!fifo_.empty()) unlink(fifo_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
}

bool BurstySource::loaded() const { return module_ != nullptr && module_->loaded(); }

void BurstySource::feed(double hz, double amplitude, double burst_seconds) {
    // A write to the pipe once the module has gone fails (EPIPE) rather than
    // ending the process.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const auto frames = static_cast<std::size_t>(burst_seconds * TONE_RATE);
    std::vector<std::int16_t> burst(2 * frames);
    std::size_t written = 0;  // frames of the tone so far: its phase goes on
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(written + i) / TONE_RATE;
            burst[2 * i] = burst[2 * i + 1] = static_cast<std::int16_t>(
                std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * t)));
        }
        const auto* bytes = reinterpret_cast<const char*>(burst.data());
        std::size_t left = burst.size() * sizeof(std::int16_t);
        while (left > 0 && !stop_) {
            const ssize_t n = write(fd, bytes, left);
            if (n <= 0) break;
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        if (left > 0) break;
        written += frames;
        ++bursts_;
        next += std::chrono::microseconds(static_cast<std::int64_t>(burst_seconds * 1e6));
        while (!stop_ && std::chrono::steady_clock::now() < next)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
}

TonePlayer::TonePlayer(double hz, double amplitude, double seconds, int latency_ms,
                       const std::string& sink) {
    std::string name = test_support::temp_template("waterfall-tone");
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    path_ = name;
    const auto frames = static_cast<std::size_t>(seconds * TONE_RATE);
    std::vector<std::int16_t> pcm(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / TONE_RATE;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    const bool written =
        write(fd, pcm.data(), pcm.size() * 2) == static_cast<ssize_t>(pcm.size() * 2);
    close(fd);
    if (!written) return;
    const std::string device = "--device=" + (sink.empty() ? test_sink() : sink);
    const std::string latency = "--latency-msec=" + std::to_string(latency_ms);
    const char* argv[] = {"pacat",         "--playback",   "--raw",        "--format=s16le",
                          "--rate=44100",  "--channels=2", device.c_str(), path_.c_str(),
                          latency.c_str(), nullptr};
    if (latency_ms == 0) argv[8] = nullptr;
    MonitorReader monitor(sink);
    pid_ = spawn_quietly(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    std::vector<double> heard;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        heard.clear();
        monitor.read(heard, TONE_BLOCK, deadline);
        heard_ = heard.size() == TONE_BLOCK && tone_dominates(heard.data(), TONE_BLOCK, hz);
        if (heard_) break;
    }
}

TonePlayer::~TonePlayer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty()) unlink(path_.c_str());
}

namespace {

// Written by the script that starts the private server (scripts/with-services).
std::string pid_file() {
    const char* file = std::getenv("WATERFALL_AUDIO_PID_FILE");
    return file ? file : "";
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string field;
    stat >> field >> field >> field;  // pid, (name), state
    return field == "Z";
}

}  // namespace

bool server_answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

pid_t server_pid() {
    std::ifstream in(pid_file());
    pid_t pid = -1;
    in >> pid;
    return pid;
}

bool server_gone() {
    const pid_t pid = server_pid();
    return pid > 0 && process_gone(pid);
}

bool signal_server(int signal) {
    const pid_t pid = server_pid();
    if (pid <= 0 || kill(pid, signal) != 0) return false;
    if (signal != SIGKILL) return true;
    for (int i = 0; i < 200 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return process_gone(pid);
}

namespace {

// The paces in force, oldest first. Never destroyed: a pace that a test
// environment holds ends after the static objects have.
std::vector<SinkAtCardPace*>& paces = *new std::vector<SinkAtCardPace*>;

bool on_pipewire() {
    const char* server = std::getenv("WATERFALL_AUDIO_SERVER");
    return server != nullptr && std::string(server) == "pipewire";
}

}  // namespace

SinkAtCardPace::SinkAtCardPace() : SinkAtCardPace(test_sink()) {}

SinkAtCardPace::SinkAtCardPace(std::string sink) : sink_(std::move(sink)), owner_(getpid()) {
    paces.push_back(this);
    start();
}

// A child process that a test forked and that ends with exit() destroys its
// copy of the pace too; the pace stays the parent's.
SinkAtCardPace::~SinkAtCardPace() {
    if (getpid() == owner_) stop();
    std::erase(paces, this);
}

bool SinkAtCardPace::in_force() { return !paces.empty(); }

// PulseAudio: starts the silent stream and waits until the sink has played
// out what it rendered ahead (its reported latency falls under 100 ms).
// PipeWire: its null sink renders nothing ahead, but its graph would run at
// the quantum the plugin's 10 ms periods ask for, 256 frames, and through
// pipewire-pulse it then drops a quantum now and then; a card that ALSA
// drives directly has no graph between it and the program. The graph is held
// at 512 frames or more instead (its runtime settings, set by the oldest pace;
// the configured minimum comes back when the setting is deleted).
void SinkAtCardPace::start() {
    if (on_pipewire()) {
        if (paces.front() != this) return;
        const char* argv[] = {"pw-metadata",       "-n",  "settings", "0",
                              "clock.min-quantum", "512", nullptr};
        run_quietly(argv);
        return;
    }
    const std::string device = "--device=" + sink_;
    const char* argv[] = {
        "pacat",        "--playback",        "--raw",        "--format=s16le", "--rate=44100",
        "--channels=2", "--latency-msec=10", device.c_str(), "/dev/zero",      nullptr};
    pid_ = spawn_quietly(argv);
    const std::string command =
        "pactl list sinks 2>/dev/null | awk -v sink=\"" + sink_ +
        "\" '$1 == \"Name:\" { ours = ($2 == sink) } ours && $1 == \"Latency:\" "
        "{ exit !($2 < 100000) } END { }'";
    for (int i = 0; i < 60 && std::system(command.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void SinkAtCardPace::stop() {
    if (on_pipewire()) {
        if (paces.front() != this) return;
        const char* argv[] = {"pw-metadata",       "-n",   "settings", "-d", "0",
                              "clock.min-quantum", nullptr};
        run_quietly(argv);
        return;
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool restart_server() {
    const char* script = std::getenv("WATERFALL_AUDIO_RESTART");
    if (script == nullptr) return false;
    if (std::system((std::string(script) + " >/dev/null").c_str()) != 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (server_answers()) {
            for (SinkAtCardPace* pace : paces) {  // their streams ended with the server
                pace->stop();
                pace->start();
            }
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

std::vector<std::string> server_objects(const std::string& kind, pid_t pid,
                                        const std::string& property) {
    std::vector<std::string> found;
    FILE* list = popen(("pactl list " + kind + " 2>/dev/null").c_str(), "r");
    if (list == nullptr) return {"no pactl"};
    const std::string owner = "application.process.id = \"" + std::to_string(pid) + "\"";
    const std::string named = property + " = \"";
    // Each object's block starts with its heading ("Sink Input #7") and lists
    // its properties, in an order that differs between servers.
    std::string heading, value;
    bool owned = false;
    const auto block_ends = [&] {
        if (owned) found.push_back(property.empty() ? heading : value);
        owned = false;
        value.clear();
    };
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        const std::string text = line;
        if (!text.empty() && text[0] != '\t' && text[0] != ' ' && text[0] != '\n') {
            block_ends();
            heading = text.substr(0, text.find('\n'));
        }
        if (const std::size_t at = text.find(named); !property.empty() && at != std::string::npos) {
            value = text.substr(at + named.size());
            value = value.substr(0, value.find('"'));
        }
        if (text.find(owner) != std::string::npos) owned = true;
    }
    block_ends();
    pclose(list);
    return found;
}

std::string held_for(pid_t pid) {
    std::string held;
    for (const char* kind : {"clients", "sink-inputs", "source-outputs"})
        for (const std::string& object : server_objects(kind, pid)) held += object + "\n";
    return held;
}

std::string held_after_end(pid_t pid) {
    std::string held = held_for(pid);
    for (int i = 0; i < 40 && !held.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held = held_for(pid);
    }
    return held;
}

std::string alsa_test_config() { return WATERFALL_ALSA_TEST_CONFIG; }

std::vector<std::string> alsa_only_environment() {
    const char* server = std::getenv("PULSE_SERVER");
    return {std::string("PULSE_SERVER=") + MISSING_SERVER,
            std::string("WATERFALL_ALSA_SERVER=") + (server ? server : ""),
            "ALSA_CONFIG_PATH=" + alsa_test_config()};
}

bool wait_until_stream(const std::string& kind, pid_t pid, std::chrono::milliseconds limit) {
    return test_support::wait_until([&] { return !server_objects(kind, pid).empty(); }, limit,
                                    std::chrono::milliseconds(20));
}

bool wait_until_no_stream(const std::string& kind, pid_t pid, std::chrono::milliseconds limit) {
    return test_support::wait_until([&] { return server_objects(kind, pid).empty(); }, limit,
                                    std::chrono::milliseconds(20));
}

// --- Events on the sink's monitor.

BlockCheck tone_of(double hz, double amplitude) {
    // A sine of amplitude a over N samples has a tone power of a^2 N^2 / 4.
    const double power = amplitude * amplitude * SINK_BLOCK * SINK_BLOCK / 4;
    return [hz, power](const double* block) { return tone_power(block, SINK_BLOCK, hz) >= power; };
}

BlockCheck silence() {
    return [](const double* block) {
        return std::all_of(block, block + SINK_BLOCK, [](double v) { return std::abs(v) < QUIET; });
    };
}

SinkListener::SinkListener(std::chrono::milliseconds limit, const std::string& sink) {
    auto monitor = std::make_shared<MonitorReader>(sink);
    const auto deadline = after(limit);
    // The first frames arrive once the monitor's stream runs.
    monitor->read(samples_, 1, after(std::chrono::seconds(4)));
    started_ = !samples_.empty();
    if (!started_) return;
    reader_ = std::thread([this, monitor, deadline] {
        constexpr std::size_t STEP = TONE_RATE / 100;  // 10 ms
        std::vector<double> got;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            got.clear();
            monitor->read(got, STEP, deadline, &stop_);
            const std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), got.begin(), got.end());
        }
    });
}

SinkListener::~SinkListener() { finish(); }

std::size_t SinkListener::heard_frames() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
}

bool SinkListener::wait_until(const BlockCheck& check, std::size_t from,
                              std::chrono::milliseconds limit) {
    std::size_t next = from;
    return test_support::wait_until(
        [&] {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (; next + SINK_BLOCK <= samples_.size(); next += SINK_BLOCK)
                if (check(samples_.data() + next)) return true;
            return false;
        },
        limit);
}

std::vector<double> SinkListener::snapshot() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

std::vector<double> SinkListener::finish() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

bool wait_until_quiet(std::chrono::milliseconds limit) {
    SinkListener listener(limit);
    return listener.started() && listener.wait_until(silence(), 0, limit);
}

std::vector<double> record_sound(double hz, double seconds, std::chrono::milliseconds limit) {
    MonitorReader monitor;
    const auto deadline = after(limit);
    std::vector<double> samples;
    while (std::chrono::steady_clock::now() < deadline) {
        samples.clear();
        monitor.read(samples, SINK_BLOCK, deadline);
        if (samples.size() == SINK_BLOCK && tone_dominates(samples.data(), SINK_BLOCK, hz)) {
            const auto frames = static_cast<std::size_t>(seconds * TONE_RATE);
            if (frames > SINK_BLOCK)
                monitor.read(samples, frames - SINK_BLOCK,
                             after(std::chrono::milliseconds(static_cast<int>(seconds * 1000)) +
                                   std::chrono::seconds(2)));
            return samples;
        }
    }
    return {};
}

}  // namespace audio_test
