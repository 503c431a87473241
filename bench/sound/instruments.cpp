/*
 * Measures when sound is heard on the test sink and starts the players to compare against. A
 * Monitor records the sink's monitor source: libpulse's thread appends frames and clock readings
 * in on_data, while the benchmark's thread reads them under mutex_ and turns a frame number into
 * wall time with heard_at. first_sound starts a new Monitor around one action, and
 * peer_first_sounds repeats that for a Peer process. SinkPace must be built before the
 * measurements and reported after them, since it watches the sink in between. All times are
 * wall_seconds, so differences between them are meaningful.
 */
#include "bench/sound/instruments.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"

extern char** environ;

namespace bench {

using namespace std::chrono_literals;

// Takes its own copy of the values, so sorting leaves the caller's order alone. The median is the
// element at size / 2, which for an even count is the upper of the middle two: of 10 values, the
// sixth smallest. An empty named series is passed over in silence, and only the unnamed one fails
// the benchmark.
void report(benchmark::State& state, std::vector<double> ms, const std::string& name) {
    if (ms.empty()) {
        if (name.empty()) state.SkipWithError("no measurement");
        return;
    }
    std::sort(ms.begin(), ms.end());
    const std::string prefix = name.empty() ? "" : name + "_";
    state.counters[prefix + "median_ms"] = ms[ms.size() / 2];
    state.counters[prefix + "min_ms"] = ms.front();
    state.counters[prefix + "max_ms"] = ms.back();
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char* peer_server() {
    const char* server = std::getenv("WATERFALL_ALSA_SERVER");
    // A variable set to nothing counts as unset.
    return server != nullptr && *server != 0 ? server : nullptr;
}

namespace {

// Runs on the loop's thread and wakes whoever sits in pa_threaded_mainloop_wait, which then checks
// the state again itself. The 0 means the loop goes on without waiting for the woken thread to
// accept.
void signal_loop(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
void signal_stream(pa_stream*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// What the server says of itself and of the test sink.
struct ServerFacts {
    bool graph = false;           // pipewire-pulse: "PulseAudio (on PipeWire 0.3.65)"
    double sink_latency_ms = -1;  // as configured, -1 when not told
};

// Asks the server on `context` (ready, its loop locked) for them.
ServerFacts facts_of(pa_threaded_mainloop* loop, pa_context* context) {
    // Shared by both callbacks through their userdata pointer; the loop's lock guards it, as
    // callbacks run with that lock held.
    struct Asked {
        pa_threaded_mainloop* loop;
        ServerFacts facts;
        int answers = 0;
    } asked{loop, {}, 0};
    const auto on_server = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto& a = *static_cast<Asked*>(userdata);
        if (info != nullptr && info->server_name != nullptr)
            a.facts.graph = std::string(info->server_name).find("PipeWire") != std::string::npos;
        ++a.answers;
        pa_threaded_mainloop_signal(a.loop, 0);
    };
    const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto& a = *static_cast<Asked*>(userdata);
        // The callback comes once with the sink's data and again with eol set to end the list, or
        // with an error. Only that last call counts as an answer, so the latency is in place by
        // then. It is given in microseconds: 40000 becomes 40 ms.
        if (eol == 0 && info != nullptr) {
            a.facts.sink_latency_ms = static_cast<double>(info->configured_latency) / 1000;
            return;
        }
        ++a.answers;
        pa_threaded_mainloop_signal(a.loop, 0);
    };
    const char* sink = std::getenv("WATERFALL_SINK");
    int asked_for = 0;
    for (pa_operation* op :
         {pa_context_get_server_info(context, on_server, &asked),
          pa_context_get_sink_info_by_name(context, sink != nullptr ? sink : "@DEFAULT_SINK@",
                                           on_sink, &asked)}) {
        // A request that could not be sent brings no answer, so it is not waited for.
        if (op == nullptr) continue;
        ++asked_for;
        // Gives up this reference only; the request itself goes on and its callback still comes.
        pa_operation_unref(op);
    }
    const double end = wall_seconds() + 2.0;
    while (asked.answers < asked_for && wall_seconds() < end &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        pa_threaded_mainloop_wait(loop);
    return asked.facts;
}

// A context on `loop` (locked), ready or failed.
pa_context* connected_context(pa_threaded_mainloop* loop) {
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "waterfall bench");
    pa_context_set_state_callback(context, signal_loop, loop);
    // Without autospawn a missing server makes the context fail instead of starting a daemon,
    // which would then be measured in its place.
    pa_context_connect(context, peer_server(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
    // The wait releases the loop's lock while it sleeps, which lets the state callback run. A
    // failed context is not good any more and ends the loop, so callers must check the state.
    while (pa_context_get_state(context) != PA_CONTEXT_READY &&
           PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        pa_threaded_mainloop_wait(loop);
    return context;
}

// Call it with the loop unlocked. The stop joins the loop's thread, which would deadlock if the
// lock were still held here; after it no callback can run and the loop can be freed.
void close_context(pa_threaded_mainloop* loop, pa_context* context) {
    pa_threaded_mainloop_lock(loop);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

// The server's facts through a connection of their own.
ServerFacts server_facts() {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop);
    pa_threaded_mainloop_lock(loop);
    pa_context* context = connected_context(loop);
    // Without a connection the defaults stand: no graph, and a latency of -1, which
    // SinkPace::report leaves out.
    const ServerFacts facts =
        pa_context_get_state(context) == PA_CONTEXT_READY ? facts_of(loop, context) : ServerFacts{};
    pa_threaded_mainloop_unlock(loop);
    close_context(loop, context);
    return facts;
}

}  // namespace

Monitor::Monitor() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_start(loop_);
    pa_threaded_mainloop_lock(loop_);
    context_ = connected_context(loop_);
    if (pa_context_get_state(context_) == PA_CONTEXT_READY)
        graph_server_ = facts_of(loop_, context_).graph;
    // One channel, so a frame is a single 16-bit sample; on_data relies on this when it divides
    // bytes by 2.
    const pa_sample_spec spec{PA_SAMPLE_S16NE, MONITOR_RATE, 1};
    stream_ = pa_stream_new(context_, "monitor", &spec, nullptr);
    pa_stream_set_state_callback(stream_, signal_stream, loop_);
    pa_stream_set_read_callback(stream_, on_data, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 1024 frames of 2 bytes make 2048 bytes, about 23 ms of sound per delivery.
    attr.fragsize = static_cast<std::uint32_t>(MONITOR_FRAGMENT * pa_frame_size(&spec));
    const char* sink = std::getenv("WATERFALL_SINK");
    const std::string source = std::string(sink ? sink : "@DEFAULT_SINK@") + ".monitor";
    // Interpolated timing with automatic updates lets on_data ask for the stream's time without a
    // round trip to the server, which it could not wait for on the loop's own thread.
    pa_stream_connect_record(
        stream_, source.c_str(), &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE));
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) pa_threaded_mainloop_wait(loop_);
    pa_threaded_mainloop_unlock(loop_);
    // Its clocks settle over the first deliveries.
    std::this_thread::sleep_for(150ms);
}

// The stream goes first, under the lock, while its context still exists. close_context then ends
// the loop's thread, so on_data is no longer running when the vectors and the mutex are destroyed.
Monitor::~Monitor() {
    pa_threaded_mainloop_lock(loop_);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    pa_threaded_mainloop_unlock(loop_);
    close_context(loop_, context_);
}

bool Monitor::ok() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

// Polls each millisecond and drops the mutex between looks so that on_data can append. Frames are
// never removed, so the index returned stays valid for heard_at.
std::int64_t Monitor::first_loud_frame(std::int64_t from, double level, double limit) {
    const double end = wall_seconds() + limit;
    while (wall_seconds() < end) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto f = static_cast<std::size_t>(std::max<std::int64_t>(from, 0));
                 f < frames_.size(); ++f)
                if (std::abs(frames_[f]) > level) return static_cast<std::int64_t>(f);
            // Frames already searched are not searched again on the next turn.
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

// The range is cut to what has been recorded; an empty one gives 0.
double Monitor::loudest(std::int64_t from, std::int64_t to) {
    std::lock_guard<std::mutex> lock(mutex_);
    double most = 0;
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(frames_.size()));
    for (std::int64_t f = std::max<std::int64_t>(from, 0); f < to; ++f)
        most = std::max(most, std::abs(frames_[static_cast<std::size_t>(f)]));
    return most;
}

// The wall time that frame 0 would have on the chosen clock; heard_at adds the frame's distance
// from it. Gives 0 when nothing has been delivered.
double Monitor::offset(HeardClock clock, std::int64_t frame) {
    std::vector<double> offsets;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (clock == HeardClock::arrival) {
            if (arrivals_.empty()) return 0;
            // The delivery that held the frame (the first whose count
            // passes it), or the last one when it has not come yet, and
            // those of the next SPAN frames.
            constexpr std::int64_t SPAN = MONITOR_RATE / 10;
            // Counts grow with each delivery, so a binary search works. With counts 1024, 2048 and
            // 3072, frame 1024 is in the second delivery, because frames are numbered from 0 and
            // the first ends at 1023.
            auto from = std::upper_bound(
                arrivals_.begin(), arrivals_.end(), frame,
                [](std::int64_t f, const auto& delivery) { return f < delivery.first; });
            if (from == arrivals_.end()) --from;
            double least = from->second;
            // SPAN is 4410 frames, so with deliveries of 1024 this looks at the found one and up
            // to four after it. A late delivery only raises its value, so the least is the one
            // held up least.
            for (auto d = from; d != arrivals_.end() && d->first <= from->first + SPAN; ++d)
                least = std::min(least, d->second);
            return least;
        }
        offsets = offsets_;
    }
    if (offsets.empty()) return 0;
    // Works on the copy taken under the lock, so the reordering neither disturbs offsets_ nor
    // holds up on_data.
    const auto middle = offsets.begin() + static_cast<std::ptrdiff_t>(offsets.size() / 2);
    std::nth_element(offsets.begin(), middle, offsets.end());
    return *middle;
}

// With an offset of 100.0 s, frame 22050 was heard at 100.5 s.
double Monitor::heard_at(std::int64_t frame, HeardClock clock) {
    return offset(clock, frame) + static_cast<double>(frame) / MONITOR_RATE;
}

void Monitor::on_data(pa_stream* stream, std::size_t, void* self) {
    auto& m = *static_cast<Monitor*>(self);
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        // Read before the mutex is taken, so that waiting for a reader does not count as a later
        // arrival.
        const double arrived = wall_seconds();
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        std::lock_guard<std::mutex> lock(m.mutex_);
        const std::size_t n = size / 2;
        for (std::size_t i = 0; i < n; ++i) {
            std::int16_t v = 0;
            // A hole in the recording has a size but no data. It is stored as silence, since
            // leaving it out would shift the number, and so the time, of every later frame.
            if (data != nullptr) std::memcpy(&v, static_cast<const char*>(data) + 2 * i, 2);
            m.frames_.push_back(v / 32768.0);
        }
        pa_stream_drop(stream);
        const auto received = static_cast<std::int64_t>(m.frames_.size());
        // The second value is the arrival carried back to frame 0: 2048 frames in all, arriving at
        // 10.000 s, give about 9.954 s.
        m.arrivals_.emplace_back(received, arrived - static_cast<double>(received) / MONITOR_RATE);
        pa_usec_t usec = 0;
        // Fails while the stream has no timing yet; that delivery then adds no offset.
        if (pa_stream_get_time(stream, &usec) == 0)
            m.offsets_.push_back(wall_seconds() - static_cast<double>(usec) * 1e-6);
    }
}

SinkPace::SinkPace() : folder_("waterfall-bench-profile") {
    graph_ = server_facts().graph;
    if (!graph_) return;
    if (folder_.path().empty()) return;
    // These act in the child alone: the benchmark's own folder and output stay as they are, and
    // the profiler's text does not mix with the results.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In its folder: pw-profiler writes its plot scripts where it runs.
    posix_spawn_file_actions_addchdir_np(&actions, folder_.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* const argv[] = {"pw-profiler", "-o", "cycles.log", nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        profiler_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Attached to the graph (cycles before that are not counted).
    std::this_thread::sleep_for(100ms);
}

SinkPace::~SinkPace() {
    // Only when report has not already ended the profiler, which it marks with -1. Waiting for it
    // reaps the process while folder_ still exists.
    if (profiler_ > 0) {
        kill(profiler_, SIGINT);
        waitpid(profiler_, nullptr, 0);
    }
}

void SinkPace::report(benchmark::State& state) {
    if (!graph_) {
        const double latency = server_facts().sink_latency_ms;
        if (latency >= 0) state.counters["sink_latency_ms"] = latency;
        return;
    }
    if (profiler_ <= 0) return;
    // The profiler must have exited before its log is read, or the last cycles could be absent.
    kill(profiler_, SIGINT);
    waitpid(profiler_, nullptr, 0);
    profiler_ = -1;
    // Its fourth column: the cycle's period in microseconds.
    std::map<long, long> cycles;  // quantum -> cycles
    std::ifstream log(folder_.file("cycles.log"));
    for (std::string line; std::getline(log, line);) {
        std::istringstream fields(line);
        double skip = 0, period_us = 0;
        // Lines that do not begin with four numbers are passed over. A period of 23220
        // microseconds at 44100 Hz is 1024.002, counted as 1024 frames.
        if (fields >> skip >> skip >> skip >> period_us && period_us > 0)
            ++cycles[std::lround(period_us * 1e-6 * MONITOR_RATE)];
    }
    if (cycles.empty()) return;
    long total = 0;
    auto most = cycles.begin();
    for (auto c = cycles.begin(); c != cycles.end(); ++c) {
        total += c->second;
        // The map is ordered by quantum and the comparison is strict, so of two equally frequent
        // quanta the smaller is reported.
        if (c->second > most->second) most = c;
    }
    state.counters["quantum"] = static_cast<double>(most->first);
    state.counters["quantum_min"] = static_cast<double>(cycles.begin()->first);
    state.counters["quantum_max"] = static_cast<double>(cycles.rbegin()->first);
    // With 90 cycles at 1024 frames and 10 at 512, the quantum is 1024 and its share 0.9.
    state.counters["quantum_share"] =
        static_cast<double>(most->second) / static_cast<double>(total);
}

double first_sound(const std::function<void()>& start) {
    // Built before the clock is read, so connecting and settling are not part of the result.
    Monitor monitor;
    if (!monitor.ok()) return -1;
    // Marks the end of the recording so far; sound from before the start is not taken for the new
    // one.
    const std::int64_t from = monitor.frames();
    const double t0 = wall_seconds();
    start();
    const std::int64_t frame = monitor.first_loud_frame(from, FIRST_SAMPLE_LEVEL, 5.0);
    return frame < 0 ? -1 : monitor.heard_at(frame) - t0;
}

// The tone makes 23 whole turns in 1024 frames. It starts at 0 for frame 0 and is already about
// 2250 at frame 1, above the 1000 of FIRST_SAMPLE_LEVEL, so its onset is found within a frame.
std::int16_t tone_at(std::size_t i) {
    constexpr double TONE_HZ = 23.0 * MONITOR_RATE / 1024;
    return static_cast<std::int16_t>(std::lround(
        16000 * std::sin(2 * std::numbers::pi * TONE_HZ * static_cast<double>(i) / MONITOR_RATE)));
}

void write_tone(const std::string& path, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * MONITOR_RATE);
    std::vector<std::int16_t> frames(2 * count);
    // The same sample goes to left and right, interleaved: half a second is 22050 frames and 44100
    // values.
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

// The server given by peer_server wins over PULSE_SERVER; with neither, the player is left to its
// own default. The caller must wait for the process returned, and -1 means it did not start.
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
        // The player has exited before the next round, so the pause runs from its end and two
        // plays never overlap.
        if (pid > 0) waitpid(pid, nullptr, 0);
        // A play that was not heard is left out, so the result can hold fewer than `times` values,
        // or none.
        if (s >= 0) ms.push_back(1000 * s);
    }
    return ms;
}

}  // namespace bench
