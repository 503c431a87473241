#include "bench/sound/instruments.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <utility>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace bench {

using namespace std::chrono_literals;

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

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* peer_server() {
    const char* server = std::getenv("WATERFALL_ALSA_SERVER");
    return server != nullptr && *server != 0 ? server : nullptr;
}

namespace {

void signal_loop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void signal_stream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

Monitor::Monitor() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "waterfall bench");
    pa_context_set_state_callback(context_, signal_loop, loop_);
    pa_context_connect(context_, peer_server(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(context_) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        pa_threaded_mainloop_wait(loop_);
    const pa_sample_spec spec{PA_SAMPLE_S16NE, MONITOR_RATE, 1};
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
    // Its clock settles over the first deliveries.
    std::this_thread::sleep_for(100ms);
}

Monitor::~Monitor() {
    pa_threaded_mainloop_lock(loop_);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool Monitor::ok() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

std::int64_t Monitor::first_loud_frame(std::int64_t from, double level, double limit) {
    const double end = wall_seconds() + limit;
    while (wall_seconds() < end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto f = static_cast<std::size_t>(std::max<std::int64_t>(from, 0));
                 f < frames_.size(); ++f)
                if (std::abs(frames_[f]) > level) return static_cast<std::int64_t>(f);
            from = static_cast<std::int64_t>(frames_.size());
        }
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

std::int64_t Monitor::frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::int64_t>(frames_.size());
}

double Monitor::loudest(std::int64_t from, std::int64_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    double most = 0;
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(frames_.size()));
    for (std::int64_t f = std::max<std::int64_t>(from, 0); f < to; ++f)
        most = std::max(most, std::abs(frames_[static_cast<std::size_t>(f)]));
    return most;
}

double Monitor::offset() {
    std::vector<double> offsets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        offsets = offsets_;
    }
    if (offsets.empty()) return 0;
    const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
    std::nth_element(offsets.begin(), middle, offsets.end());
    return *middle;
}

double Monitor::heard_at(std::int64_t frame) {
    return offset() + static_cast<double>(frame) / MONITOR_RATE;
}

std::int64_t Monitor::frame_at(double t) {
    return static_cast<std::int64_t>(std::floor((t - offset()) * MONITOR_RATE));
}

void Monitor::on_data(pa_stream* stream, std::size_t, void* self) {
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

double first_sound(const std::function<void()>& start) {
    Monitor monitor;
    if (!monitor.ok()) return -1;
    const std::int64_t from = monitor.frames();
    const double t0 = wall_seconds();
    start();
    const std::int64_t frame = monitor.first_loud_frame(from, FIRST_SAMPLE_LEVEL, 5.0);
    return frame < 0 ? -1 : monitor.heard_at(frame) - t0;
}

std::int16_t tone_at(std::size_t i) {
    constexpr double TONE_HZ = 23.0 * MONITOR_RATE / 1024;
    return static_cast<std::int16_t>(std::lround(
        16000 * std::sin(2 * std::numbers::pi * TONE_HZ * static_cast<double>(i) / MONITOR_RATE)));
}

void write_tone(const std::string& path, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * MONITOR_RATE);
    std::vector<std::int16_t> frames(2 * count);
    for (std::size_t i = 0; i < count; ++i) frames[2 * i] = frames[2 * i + 1] = tone_at(i);
    audio_test::write_wav(path, frames.data(), static_cast<int>(count), 2, 16);
}

std::string Peer::unavailable() const {
    const std::string me = name;
    const char* server = std::getenv("WATERFALL_AUDIO_SERVER");
    if (me == "pw-play" &&
        (server == nullptr || std::string(server) != "pipewire" || peer_server() != nullptr))
        return "pw-play needs PipeWire";
    return "";
}

int Peer::start(const std::string& path) const {
    // The peers reach the server the monitor hears: through ALSA's pulse
    // plugin (whose configuration names it) or straight.
    const char* own = std::getenv("PULSE_SERVER");
    const std::string server = peer_server() != nullptr ? peer_server() : own != nullptr ? own : "";
    // aplay through ALSA's pulse plugin to the same server.
    std::vector<std::string> env = {std::string("ALSA_CONFIG_PATH=") + WATERFALL_ALSA_TEST_CONFIG};
    if (!server.empty()) {
        env.push_back("PULSE_SERVER=" + server);
        env.push_back("WATERFALL_ALSA_SERVER=" + server);
    }
    const std::string me = name;
    std::vector<std::string> args;
    if (me == "paplay") args = {"paplay", "--latency-msec=40", path};
    if (me == "pw-play") args = {"pw-play", "--latency=40ms", path};
    if (me == "aplay") args = {"aplay", "-q", "--buffer-time=40000", "--period-time=10000", path};
    e2e::ExecArgs exec(std::move(args), env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, exec.argv()[0], nullptr, nullptr, exec.argv(), exec.envp()) != 0)
        return -1;
    return pid;
}

std::vector<double> peer_first_sounds(const Peer& peer, const std::string& path, double before,
                                      int times) {
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        std::this_thread::sleep_for(std::chrono::duration<double>(before));
        pid_t pid = -1;
        const double s = first_sound([&] { pid = peer.start(path); });
        if (pid > 0) waitpid(pid, nullptr, 0);
        if (s >= 0) ms.push_back(1000 * s);
    }
    return ms;
}

}  // namespace bench
