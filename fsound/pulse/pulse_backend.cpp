// The sound library's back-end for servers that speak the PulseAudio
// protocol (PulseAudio itself, PipeWire through pipewire-pulse): libpulse's
// threaded main loop and asynchronous streams, nothing else.
//
// Threads: the main-loop thread runs every callback, and the core's ticks,
// with the main-loop lock held; the core's calls take that lock only for
// short, non-blocking control calls and for waits on the server's replies.
// A connection that fails is replaced by a new one on the next connect();
// the main loop itself lives from the first connect() to disconnect().
#include "fsound/pulse/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fsound/backend.h"

namespace {

using fsound::Backend;
using fsound::DeviceList;
using fsound::Engine;
using fsound::steady_ns;
using fsound::StreamFormat;

// While it plays, the output asks for 40 ms of buffer in requests of 20 ms
// on pipewire-pulse, of 10 ms on PulseAudio; the input delivers in
// fragments of 20 ms. On PipeWire a stream's request size becomes the
// quantum of the whole graph: 5 ms made it 128 frames and cost every other
// stream on the machine dropouts. PulseAudio gives its sink the buffer less
// two requests, halved, as latency: 20 ms requests left it none, and its
// null sink then woke every half millisecond, which cost the server 4 % of a
// core for as long as the stream existed, corked or not; 10 ms requests
// leave it 10 ms, as a plain player's stream does.
constexpr pa_usec_t OUTPUT_LATENCY_US = 40000;
constexpr pa_usec_t OUTPUT_REQUEST_US = 10000;
constexpr pa_usec_t GRAPH_OUTPUT_REQUEST_US = 20000;
constexpr pa_usec_t INPUT_FRAGMENT_US = 20000;

// A new sound is written over the queue this far past where the server will
// read when the frames arrive: PulseAudio rewinds its sink for frames
// written over what it has read, so a little room for the mix is enough.
constexpr pa_usec_t REWRITE_LEAD_US = 5000;
// pipewire-pulse hands a stream's frames to its graph a quantum at a time,
// and what the graph has taken plays as it was: there the lead adds one
// graph cycle's frames as the read index shows them (CycleFrames), up to
// the quantum our requests give the graph. The graph runs at the smallest
// latency its nodes ask for, rounded down to a power of two; our 20 ms
// requests give 512 frames, 11.6 ms at 44.1 kHz. Held lower by another
// client (128 frames), a whole 512 would only make the sound later (7.5 ms
// at 128); held higher (1024, 2048), a sound written 512 frames on was
// heard whole, and a lead of the whole cycle made it 21 and 37 ms later.
constexpr pa_usec_t GRAPH_QUANTUM_US = 11610;

// On pipewire-pulse a new record stream's first fragment begins with one
// graph quantum of digital silence (512 frames at our rate, with the graph
// at the quantum our requests give it), the empty cycle of its new link,
// and only then come the first frames the source delivered. Silent frames
// at the start of a record stream are therefore left out there, up to the
// graph's largest default quantum (2048 frames): a take then holds the
// source's first frames, and of a source that is silent anyway it loses
// nothing that could be told apart.
constexpr std::size_t LEADING_SILENCE_FRAMES = 2048;

// Bytes of one frame of the output stream (stereo, 16-bit).
constexpr std::size_t FRAME_BYTES = 2 * sizeof(std::int16_t);

// How long a graph cycle's frames, as the read index showed them, are
// trusted: the graph's quantum changes as streams come and go.
constexpr std::int64_t CYCLE_MEMORY_NS = 1'000'000'000;
// For this long after the output starts or runs again, when the graph may
// change its quantum for it, the read index is asked for often.
constexpr std::int64_t CYCLE_LEARNING_NS = 200'000'000;

// The frames pipewire-pulse's graph takes from the output stream in one
// cycle, from the read index its timing answers carry. Each cycle the
// graph takes the stream's share of one quantum (the quantum itself at the
// graph's rate; a frame more or less from cycle to cycle where it
// resamples) and the read index moves on by as much, so a step between two
// answers is a whole number of cycles: the smallest step of the last
// second is one cycle's. The answers at the server's requests alone would
// not tell it (its requests come every second cycle at 512 frames, and
// every seventh at 128), but those asked at no fixed time (ask_phase), and
// libpulse's own, come at any point of a cycle.
class CycleFrames {
public:
    void reset() { *this = CycleFrames{}; }
    // The graph's quantum may change from now on (the stream runs again):
    // steps seen before do not count any more.
    void forget_steps() { steps_ = {}; }
    // A timing answer's read index (frames), answers in the order they came.
    void note(std::int64_t now_ns, std::int64_t read) {
        if (last_read_ >= 0 && read > last_read_) {
            steps_[next_] = {now_ns, read - last_read_};
            next_ = (next_ + 1) % steps_.size();
        }
        last_read_ = std::max(last_read_, read);
    }
    // One cycle's frames, 0 until a step has been seen.
    std::int64_t frames(std::int64_t now_ns) const {
        std::int64_t least = 0;
        for (const auto& [at, step] : steps_)
            if (step > 0 && now_ns - at < CYCLE_MEMORY_NS && (least == 0 || step < least))
                least = step;
        return least;
    }

private:
    std::int64_t last_read_ = -1;
    std::array<std::pair<std::int64_t, std::int64_t>, 64> steps_{};
    std::size_t next_ = 0;
};

class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

class PulseBackend final : public Backend {
public:
    std::int64_t now_ns() override { return steady_ns(); }
    bool connect(Engine& engine) override;
    bool connected() override { return context_ != nullptr && !context_failed_.load(); }
    void disconnect() override;
    bool devices(bool input, DeviceList& list) override;
    bool open_output(const std::string& device, int rate) override;
    bool output_started() override;
    bool output_open() override;
    void close_output() override;
    void rewrite_queued() override;
    bool open_input(const std::string& device, const StreamFormat& format) override;
    void close_input() override;

private:
    // Everything below is called with the main-loop lock held.
    template <typename Done>
    bool wait_for(Done done, std::int64_t limit_ns);
    bool complete(pa_operation* op);
    void drop_context();
    void close_output_locked();
    void close_input_locked();
    void start_ticking();

    static void on_context_state(pa_context* context, void* self);
    static void on_tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    static void on_output_request(pa_stream* stream, std::size_t bytes, void* self);
    static void on_output_timing(pa_stream* stream, void* self);
    static void on_output_state(pa_stream* stream, void* self);
    static void on_rewrite_timing(pa_stream* stream, int success, void* self);
    static void on_cycle_timing(pa_stream* stream, int success, void* self);
    static void on_phase_timing(pa_stream* stream, int success, void* self);
    static void on_phase(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    void ask_phase();
    void rewrite();
    void pause_output();
    void resume_output();
    static void on_input_data(pa_stream* stream, std::size_t bytes, void* self);
    static void on_input_state(pa_stream* stream, void* self);
    void report_heard(pa_stream* stream);
    void report_cycle(pa_stream* stream);
    std::size_t leading_silence(const void* data, std::size_t size);
    // Output frames in `usec`.
    std::int64_t frames_in(pa_usec_t usec) const {
        return static_cast<std::int64_t>(static_cast<double>(usec) * 1e-6 * output_rate_);
    }

    Engine* engine_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> context_failed_{false};
    // The core's ticks, on the context's clock.
    pa_time_event* tick_ = nullptr;
    fsound::Ticker ticker_;

    pa_stream* output_ = nullptr;
    int output_rate_ = 0;
    std::int64_t output_frames_ = 0;  // written to the stream
    // The server is pipewire-pulse (its graph takes quanta; see the lead).
    bool graph_server_ = false;
    // The queued frames mixed again, written over the queue's unplayed part.
    std::vector<std::int16_t> remixed_ = std::vector<std::int16_t>(2 * REMIX_FRAMES);
    int output_requests_ = 0;
    // A timing query sent at a request of pipewire-pulse's is unanswered;
    // one sent at a tick is.
    bool cycle_query_ = false;
    bool phase_query_ = false;
    // When the next one is sent, while the output is open on pipewire-pulse;
    // until when they are sent often.
    pa_time_event* phase_ = nullptr;
    std::uint32_t phase_seed_ = 1;
    std::int64_t phase_learning_until_ = 0;
    CycleFrames cycle_frames_;
    bool output_ready_ = false;
    bool output_failed_ = false;
    // Corked while the core lets it idle: the server neither reads nor
    // mixes it, so its read index stands.
    bool output_paused_ = false;

    pa_stream* input_ = nullptr;
    std::size_t input_frame_bytes_ = 0;
    std::uint8_t input_silence_ = 0;  // every byte of a silent frame
    // Silent bytes at the stream's start still to be left out (see above).
    std::size_t input_leading_ = 0;
    bool input_ready_ = false;
    bool input_failed_ = false;
};

template <typename Done>
bool PulseBackend::wait_for(Done done, std::int64_t limit_ns) {
    return ticker_.wait_for(
        done, limit_ns, [this] { pa_threaded_mainloop_wait(loop_); }, [this] { start_ticking(); });
}

void on_operation_state(pa_operation*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

// Waits for an operation to complete; false when it did not in time.
bool PulseBackend::complete(pa_operation* op) {
    if (op == nullptr) return false;
    pa_operation_set_state_callback(op, on_operation_state, loop_);
    const bool done = wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; },
                               REPLY_LIMIT_NS);
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done && !context_failed_.load();
}

// Only while a context exists: every wait is on one.
void PulseBackend::start_ticking() {
    const pa_usec_t next = pa_rtclock_now() + TICK_PERIOD_NS / 1000;
    if (tick_ == nullptr) {
        tick_ = pa_context_rttime_new(context_, next, on_tick, this);
    } else {
        pa_context_rttime_restart(context_, tick_, next);
    }
}

void PulseBackend::on_tick(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    const bool again =
        b.ticker_.tick([&b] { b.close_output_locked(); }, [&b] { b.pause_output(); });
    pa_threaded_mainloop_signal(b.loop_, 0);
    pa_context_rttime_restart(b.context_, b.tick_,
                              again ? pa_rtclock_now() + TICK_PERIOD_NS / 1000 : PA_USEC_INVALID);
}

void PulseBackend::on_context_state(pa_context* context, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !b.context_failed_.exchange(true))
        b.engine_->connection_lost();
    pa_threaded_mainloop_signal(b.loop_, 0);
}

// Streams, the tick and the context go; the main loop stays.
void PulseBackend::drop_context() {
    close_output_locked();
    close_input_locked();
    if (tick_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(tick_);
        tick_ = nullptr;
        ticker_.stopped();
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
}

bool PulseBackend::connect(Engine& engine) {
    if (loop_ == nullptr) {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return false;
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return false;
        }
    }
    MainloopLock lock(loop_);
    // The main loop's callbacks read it, also while a failed context ticks.
    engine_ = &engine;
    ticker_.attach(&engine);
    if (connected()) return true;
    drop_context();
    context_failed_.store(false);
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "waterfall");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, on_context_state, this);
    // Never start a server behind the user's back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        context_failed_.store(true);
        return false;
    }
    const bool settled = wait_for(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        REPLY_LIMIT_NS);
    if (!settled || pa_context_get_state(context_) != PA_CONTEXT_READY) {
        context_failed_.store(true);
        return false;
    }
    std::string name;
    const auto on_name = [](pa_context*, const pa_server_info* info, void* userdata) {
        if (info != nullptr && info->server_name != nullptr)
            *static_cast<std::string*>(userdata) = info->server_name;
    };
    if (!complete(pa_context_get_server_info(context_, on_name, &name))) {
        context_failed_.store(true);
        return false;
    }
    // "PulseAudio (on PipeWire 0.3.65)".
    graph_server_ = name.find("PipeWire") != std::string::npos;
    return true;
}

void PulseBackend::disconnect() {
    if (loop_ == nullptr) return;
    {
        MainloopLock lock(loop_);
        drop_context();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    engine_ = nullptr;
    ticker_.attach(nullptr);
}

// --- Device lists.

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* list = static_cast<DeviceList*>(userdata);
    if (info != nullptr) {
        // Both defaults, sink then source; devices() keeps the one it needs.
        list->names = {info->default_sink_name ? info->default_sink_name : "",
                       info->default_source_name ? info->default_source_name : ""};
    }
}

template <typename Info>
void on_device_info(pa_context*, const Info* info, int eol, void* userdata) {
    auto* list = static_cast<DeviceList*>(userdata);
    if (eol == 0 && info != nullptr) list->names.emplace_back(info->name);
}

bool PulseBackend::devices(bool input, DeviceList& list) {
    if (loop_ == nullptr) return false;
    MainloopLock lock(loop_);
    if (!connected()) return false;
    DeviceList defaults;
    if (!complete(pa_context_get_server_info(context_, on_server_info, &defaults)) ||
        defaults.names.size() != 2)
        return false;
    list.default_name = defaults.names[input ? 1 : 0];
    list.names.clear();
    pa_operation* op =
        input ? pa_context_get_source_info_list(context_, on_device_info<pa_source_info>, &list)
              : pa_context_get_sink_info_list(context_, on_device_info<pa_sink_info>, &list);
    return complete(op);
}

// --- Output.

// The heard clock from libpulse's stream time, which it smooths from the
// server's timing answers (PulseAudio's are of the moment they are sent).
void PulseBackend::report_heard(pa_stream* stream) {
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream, &usec) != 0) return;
    engine_->output_heard(steady_ns(), frames_in(usec));
}

// pipewire-pulse answers a timing query with the read index of the graph's
// last cycle, stamped with the time of the answer, so an answer at any
// point of a cycle is up to a quantum old, and libpulse's stream time,
// smoothed from such answers, strays by up to 20 ms. Its requests come out
// of a cycle: a query sent at one is answered within that cycle. By then
// the read index counts the whole quantum the cycle took, while the delay
// it reports (its graph's delay to the device: 0 on a null sink, one
// quantum and the device's headroom on a sound card) is that of the
// quantum's first frame, which the device plays from the cycle on. So the
// frame heard at the answer's time is the read index less one cycle's
// frames, less that delay. Without the cycle's frames the clock ran a
// quantum early: the picture came 11.6 ms before the sound at the 512
// frames our requests give the graph, 2.9 ms at 128.
void PulseBackend::report_cycle(pa_stream* stream) {
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || timing->read_index_corrupt != 0 || timing->playing == 0) return;
    const std::int64_t now = steady_ns();
    const std::int64_t at =
        now - static_cast<std::int64_t>(pa_timeval_age(&timing->timestamp)) * 1000;
    const std::int64_t frame = timing->read_index / static_cast<std::int64_t>(FRAME_BYTES) -
                               cycle_frames_.frames(now) - frames_in(timing->sink_usec);
    engine_->output_heard(at, frame);
}

void PulseBackend::on_cycle_timing(pa_stream* stream, int success, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    if (stream != b.output_) return;
    b.cycle_query_ = false;
    if (success != 0) b.report_cycle(stream);
}

// On pipewire-pulse, a timing query now and then, at no fixed time: its
// answer comes at whatever point of a cycle, and its read index tells the
// cycle's frames apart from the requests' (CycleFrames). The answer goes to
// on_output_timing, as every answer does. The gaps vary (15-35 ms), so that
// the queries do not fall into step with the cycles: queries at the core's
// ticks did, every 50.8 ms, two and a half requests apart at 128 frames,
// and then only ever saw steps of three or four cycles. For the first
// 200 ms after the stream starts or runs again they come 2-6 ms apart, two
// or more to a cycle: the graph then changes its quantum for the stream (a
// corked output's graph ran at 1024 frames for a monitor, 512 once it ran),
// and a sound that starts then is seen by the cycles it is played in.
void PulseBackend::ask_phase() {
    if (output_ == nullptr || output_failed_ || context_failed_.load() || output_paused_ ||
        phase_query_ || output_requests_ < 2)
        return;
    pa_operation* op = pa_stream_update_timing_info(output_, on_phase_timing, this);
    phase_query_ = op != nullptr;
    if (op != nullptr) pa_operation_unref(op);
}

void PulseBackend::on_phase(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    b.ask_phase();
    // A plain linear congruential step is random enough for a time of day.
    b.phase_seed_ = b.phase_seed_ * 1664525u + 1013904223u;
    const pa_usec_t gap = steady_ns() < b.phase_learning_until_
                              ? 2000 + (b.phase_seed_ >> 8) % 4000
                              : 15000 + (b.phase_seed_ >> 8) % 20000;
    pa_context_rttime_restart(b.context_, b.phase_, pa_rtclock_now() + gap);
}

void PulseBackend::on_phase_timing(pa_stream* stream, int, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    if (stream == b.output_) b.phase_query_ = false;
}

void PulseBackend::on_output_request(pa_stream* stream, std::size_t bytes, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    while (bytes >= FRAME_BYTES) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) break;
        size = std::min(size, bytes) / FRAME_BYTES * FRAME_BYTES;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        b.engine_->render(static_cast<std::int16_t*>(data), size / FRAME_BYTES);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        b.output_frames_ += static_cast<std::int64_t>(size / FRAME_BYTES);
        bytes -= size;
    }
    if (!b.graph_server_) {
        b.report_heard(stream);
    } else if (!b.cycle_query_) {
        pa_operation* op = pa_stream_update_timing_info(stream, on_cycle_timing, &b);
        b.cycle_query_ = op != nullptr;
        if (op != nullptr) pa_operation_unref(op);
    }
    if (++b.output_requests_ <= 2) pa_threaded_mainloop_signal(b.loop_, 0);
}

// Every timing answer, libpulse's own updates and the back-end's queries
// alike, before the query's own callback. On pipewire-pulse they come at
// any point of a cycle and do not tell what is heard (see report_cycle),
// but each read index tells of the graph's cycles.
void PulseBackend::on_output_timing(pa_stream* stream, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    if (!b.graph_server_) return b.report_heard(stream);
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing != nullptr && timing->read_index_corrupt == 0)
        b.cycle_frames_.note(steady_ns(),
                             timing->read_index / static_cast<std::int64_t>(FRAME_BYTES));
}

void PulseBackend::on_output_state(pa_stream* stream, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) b.output_ready_ = true;
    if (!PA_STREAM_IS_GOOD(state) && !b.output_failed_) {
        b.output_failed_ = true;
        b.engine_->output_failed();
    }
    pa_threaded_mainloop_signal(b.loop_, 0);
}

bool PulseBackend::open_output(const std::string& device, int rate) {
    if (loop_ == nullptr) return false;
    MainloopLock lock(loop_);
    close_output_locked();
    if (!connected()) return false;
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 2};
    output_ = pa_stream_new(context_, "waterfall output", &spec, nullptr);
    if (output_ == nullptr) return false;
    output_rate_ = rate;
    output_frames_ = 0;
    output_requests_ = 0;
    cycle_query_ = false;
    phase_query_ = false;
    cycle_frames_.reset();
    output_ready_ = false;
    output_failed_ = false;
    output_paused_ = false;
    pa_stream_set_state_callback(output_, on_output_state, this);
    pa_stream_set_write_callback(output_, on_output_request, this);
    pa_stream_set_latency_update_callback(output_, on_output_timing, this);
    // The server's default buffer is about two seconds; ask for 40 ms in all.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(OUTPUT_LATENCY_US, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(
        pa_usec_to_bytes(graph_server_ ? GRAPH_OUTPUT_REQUEST_US : OUTPUT_REQUEST_US, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Not monotonic: while a new stream waits on an idle sink the
    // interpolated clock runs ahead, and held monotonic it would then stand
    // still for as long once the sink plays.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(output_, device.empty() ? nullptr : device.c_str(), &attr, flags,
                                   nullptr, nullptr) < 0) {
        close_output_locked();
        return false;
    }
    phase_learning_until_ = steady_ns() + CYCLE_LEARNING_NS;
    if (graph_server_) phase_ = pa_context_rttime_new(context_, pa_rtclock_now(), on_phase, this);
    // Opened without a wait: the ticks go on meanwhile.
    if (ticker_.start()) start_ticking();
    return true;
}

bool PulseBackend::output_started() {
    if (loop_ == nullptr) return false;
    MainloopLock lock(loop_);
    if (output_ == nullptr) return false;
    // The first request fills the buffer; the second shows the device
    // consuming it. Until then a playback would only wait.
    const bool started = wait_for(
        [this] { return output_requests_ >= 2 || output_failed_ || context_failed_.load(); },
        START_LIMIT_NS);
    if (!started || output_failed_ || context_failed_.load() || !output_ready_) {
        close_output_locked();
        return false;
    }
    return true;
}

bool PulseBackend::output_open() {
    if (loop_ == nullptr) return false;
    MainloopLock lock(loop_);
    return output_ != nullptr && !output_failed_ && !context_failed_.load();
}

// The server's read position is asked afresh: the clock libpulse
// interpolates may trail the server by tens of milliseconds (its updates
// come up to seconds apart, and after a stop of the server it lags), and a
// sound placed behind the read position loses its start.
void PulseBackend::rewrite_queued() {
    if (loop_ == nullptr) return;
    MainloopLock lock(loop_);
    if (output_ == nullptr || output_failed_ || context_failed_.load() || output_requests_ < 2)
        return;
    pa_operation* op = pa_stream_update_timing_info(output_, on_rewrite_timing, this);
    if (op != nullptr) {
        pa_operation_unref(op);
    } else if (output_paused_) {
        resume_output();
    }
}

void PulseBackend::on_rewrite_timing(pa_stream* stream, int success, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    if (stream != b.output_) return;
    if (success != 0) b.rewrite();
    if (b.output_paused_) b.resume_output();
}

// The idle output, once it runs: corked, so that the server reads and mixes
// nothing of it (its queued frames, silence, stay; the next sound is written
// over them).
void PulseBackend::pause_output() {
    if (output_ == nullptr || output_failed_ || context_failed_.load() || output_paused_ ||
        output_requests_ < 2)
        return;
    pa_operation* op = pa_stream_cork(output_, 1, nullptr, nullptr);
    if (op == nullptr) return;
    pa_operation_unref(op);
    output_paused_ = true;
}

// The paused output runs again from the frame the server stopped at, which
// is heard after the sink's own latency.
void PulseBackend::resume_output() {
    output_paused_ = false;
    // The read index stood still; the first cycle that takes from it again
    // shows the quantum as the graph runs it now.
    cycle_frames_.forget_steps();
    phase_learning_until_ = steady_ns() + CYCLE_LEARNING_NS;
    pa_operation* op = pa_stream_cork(output_, 0, nullptr, nullptr);
    if (op != nullptr) pa_operation_unref(op);
}

// From just past the frame the server will read when they arrive, the
// queued frames are mixed again and written over themselves: a seek back by
// their length, relative to the write index, which keeps the client's and
// the server's count of what is requested in step (on PulseAudio and on
// pipewire-pulse alike).
void PulseBackend::rewrite() {
    if (output_failed_ || context_failed_.load()) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(output_);
    if (timing == nullptr || timing->read_index_corrupt != 0) return;
    // The read index as the server answered, carried on by the answer's age
    // and by the way the frames still have to go; a corked stream's stands.
    const pa_usec_t ahead = output_paused_ ? 0
                                           : pa_timeval_age(&timing->timestamp) +
                                                 timing->transport_usec + REWRITE_LEAD_US;
    // The graph's cycle, where it has shown one (see GRAPH_QUANTUM_US).
    std::int64_t cycle = 0;
    if (graph_server_ && !output_paused_) {
        const std::int64_t most = frames_in(GRAPH_QUANTUM_US);
        cycle = cycle_frames_.frames(steady_ns());
        cycle = cycle == 0 ? most : std::min(cycle, most);
    }
    const std::int64_t read =
        timing->read_index / static_cast<std::int64_t>(FRAME_BYTES) + frames_in(ahead) + cycle;
    const std::int64_t from = std::clamp<std::int64_t>(read, 0, output_frames_);
    const std::size_t frames = engine_->remix(from, remixed_.data(), REMIX_FRAMES);
    if (output_paused_) {
        // The clock of what is heard stood still meanwhile: frame `from` is
        // heard once the stream runs and the sink has played what it holds.
        engine_->output_heard(
            steady_ns() +
                static_cast<std::int64_t>(timing->sink_usec + timing->transport_usec) * 1000,
            from);
    }
    if (frames == 0) return;
    const std::size_t bytes = frames * FRAME_BYTES;
    pa_stream_write(output_, remixed_.data(), bytes, nullptr, -static_cast<std::int64_t>(bytes),
                    PA_SEEK_RELATIVE);
}

void PulseBackend::close_output() {
    if (loop_ == nullptr) return;
    MainloopLock lock(loop_);
    close_output_locked();
}

void PulseBackend::close_output_locked() {
    if (phase_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(phase_);
        phase_ = nullptr;
    }
    if (output_ == nullptr) return;
    pa_stream_set_state_callback(output_, nullptr, nullptr);
    pa_stream_set_write_callback(output_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(output_, nullptr, nullptr);
    pa_stream_disconnect(output_);
    pa_stream_unref(output_);
    output_ = nullptr;
}

// --- Input.

// Bytes at the start of `size` bytes of captured frames (null: a hole)
// that are silence before the source's first frames, up to
// `input_leading_`; once a frame that sounds has come, none any more.
std::size_t PulseBackend::leading_silence(const void* data, std::size_t size) {
    if (input_leading_ == 0) return 0;
    std::size_t silent = std::min(size, input_leading_);
    if (data != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        const auto sounds = [&](std::size_t at) {
            return std::any_of(bytes + at, bytes + at + input_frame_bytes_,
                               [this](std::uint8_t v) { return v != input_silence_; });
        };
        std::size_t at = 0;
        while (at + input_frame_bytes_ <= silent && !sounds(at)) at += input_frame_bytes_;
        if (at < silent) input_leading_ = 0;  // the first frame that sounds
        silent = at;
    }
    if (input_leading_ > 0) input_leading_ -= silent;
    return silent;
}

void PulseBackend::on_input_data(pa_stream* stream, std::size_t, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        const std::size_t skip = b.leading_silence(data, size);
        if (skip < size) {
            const void* rest =
                data == nullptr ? nullptr : static_cast<const std::uint8_t*>(data) + skip;
            b.engine_->captured(rest, size - skip);  // null data: a hole
        }
        pa_stream_drop(stream);
    }
}

void PulseBackend::on_input_state(pa_stream* stream, void* self) {
    auto& b = *static_cast<PulseBackend*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) b.input_ready_ = true;
    if (!PA_STREAM_IS_GOOD(state) && !b.input_failed_) {
        b.input_failed_ = true;
        b.engine_->input_failed();
    }
    pa_threaded_mainloop_signal(b.loop_, 0);
}

bool PulseBackend::open_input(const std::string& device, const StreamFormat& format) {
    if (loop_ == nullptr) return false;
    MainloopLock lock(loop_);
    close_input_locked();
    if (!connected()) return false;
    const pa_sample_spec spec{format.bits == 16 ? PA_SAMPLE_S16NE : PA_SAMPLE_U8,
                              static_cast<std::uint32_t>(format.rate),
                              static_cast<std::uint8_t>(format.channels)};
    input_ = pa_stream_new(context_, "waterfall recording", &spec, nullptr);
    if (input_ == nullptr) return false;
    input_frame_bytes_ = format.frame_bytes();
    input_silence_ = format.bits == 8 ? 128 : 0;
    input_leading_ = graph_server_ ? LEADING_SILENCE_FRAMES * input_frame_bytes_ : 0;
    input_ready_ = false;
    input_failed_ = false;
    pa_stream_set_state_callback(input_, on_input_state, this);
    pa_stream_set_read_callback(input_, on_input_data, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(INPUT_FRAGMENT_US, &spec));
    if (pa_stream_connect_record(input_, device.empty() ? nullptr : device.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        close_input_locked();
        return false;
    }
    const bool settled = wait_for(
        [this] { return input_ready_ || input_failed_ || context_failed_.load(); }, REPLY_LIMIT_NS);
    if (!settled || !input_ready_ || input_failed_ || context_failed_.load()) {
        close_input_locked();
        return false;
    }
    return true;
}

void PulseBackend::close_input() {
    if (loop_ == nullptr) return;
    MainloopLock lock(loop_);
    close_input_locked();
}

void PulseBackend::close_input_locked() {
    if (input_ == nullptr) return;
    pa_stream_set_read_callback(input_, nullptr, nullptr);
    pa_stream_set_state_callback(input_, nullptr, nullptr);
    pa_stream_disconnect(input_);
    pa_stream_unref(input_);
    input_ = nullptr;
}

}  // namespace

fsound::Backend& fsound::pulse_backend() {
    // Never destroyed: the core may still close through it while the
    // process ends.
    static PulseBackend* const backend = new PulseBackend;
    return *backend;
}
