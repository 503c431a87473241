// A scripted libpulse, linked in place of the real one: the calls that the
// sound library's PulseAudio back-end makes (fsound/pulse/pulse_backend.cpp;
// `nm -u` on its object lists them), answered by a small server inside the
// test process. The back-end runs on it unchanged where no audio server
// runs, and its streams fail on cue, which no real server does
// (scripted_pulse.h).
//
// What it keeps of libpulse:
// - The threaded main loop runs a thread of its own, and every callback
//   (states, write requests, timing updates, operations' replies, time
//   events) runs there with the main loop's lock held. The lock is
//   recursive; wait() lets go of it until a signal(). Every other call must
//   hold it and the loop's own thread never takes it: a call that breaks
//   this ends the process with a message.
// - A context connects and gets READY. Its server is "pulseaudio", with one
//   sink and one source.
// - A playback stream gets READY and asks for its target length, then, as
//   a device at the stream's rate plays what was written (from the first
//   write on), for what it has played whenever that reaches the stream's
//   minimum request. pa_stream_get_time() and the timing info tell what it
//   has played, which it keeps for the test (heard()). A record stream
//   fails while it is created: this server has nothing to record.
// - Or, scripted as pipewire-pulse (script_t::graph_quantum), its graph
//   takes a quantum of the stream at each cycle (when that much is
//   written), which the device then plays out over the cycle; the read
//   index and the timing info move a quantum at a time.
// - A stream or context that fails or is disconnected calls nothing any
//   more, and its operations still running are cancelled; a context takes
//   its streams with it.
// Left out: the state callbacks libpulse makes from inside a call (a
// stream's CREATING, a context's CONNECTING, a disconnect's TERMINATED),
// and the main loop api's functions other than time_free.
#include "tests/doubles/pulse/scripted_pulse.h"

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How often the server looks at its streams, and how often a stream's
// timing is updated by itself: as libpulse does, first 10 ms apart, each
// gap twice the last, up to 1.5 s.
constexpr auto STEP = std::chrono::milliseconds(5);
constexpr std::int64_t FIRST_TIMING_UPDATE_NS = 10'000'000;
constexpr std::int64_t LAST_TIMING_UPDATE_NS = 1'500'000'000;
// A stream's target length when the client names none.
constexpr pa_usec_t DEFAULT_TLENGTH_US = 2'000'000;
// The most that pa_stream_begin_write() hands out at once, as libpulse's pool.
constexpr std::size_t WRITE_BUFFER_BYTES = 65536;
// What is kept of a playback stream's bytes for heard().
constexpr std::int64_t KEPT_BYTES = std::int64_t{64} << 20;
constexpr auto FAULT_LIMIT = std::chrono::seconds(2);

const char* const SINK = "scripted_sink";
const char* const SOURCE = "scripted_source";

[[noreturn]] void misuse(const char* what) {
    std::fprintf(stderr, "scripted libpulse: %s\n", what);
    std::abort();
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

std::int64_t frame_bytes(const pa_sample_spec& spec) {
    switch (spec.format) {
        case PA_SAMPLE_U8:
            return spec.channels;
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return 2 * std::int64_t{spec.channels};
        default:
            misuse("a sample format it does not know");
    }
}

// A client's callback and its userdata; called with the other arguments
// when there is one.
template <typename Function>
struct Callback {
    Function function = nullptr;
    void* userdata = nullptr;
    template <typename... Args>
    void operator()(Args... args) const {
        if (function != nullptr) function(args..., userdata);
    }
};

// Work for the loop's thread, and what lets go of the objects it holds when
// the loop ends before it runs.
struct Job {
    std::function<void()> run;
    std::function<void()> release;
};

// What the server has played of a playback stream.
struct Played {
    std::vector<std::uint8_t> bytes;  // written, by the stream's byte index
    std::int64_t read = 0;            // bytes played
    bool corked = false;
};

struct Server {
    std::mutex lock;  // the main loop's
    // The thread that holds it (the loop's while it dispatches), and how
    // many times more than once.
    std::atomic<std::thread::id> holder{};
    int depth = 0;
    scripted_pulse::script_t script;
    std::vector<Played> played;
    int live_streams = 0;
    pa_threaded_mainloop* loop = nullptr;
    // Faults asked for by the test and carried out on the loop's thread.
    std::condition_variable faulted;
    int faults_asked = 0;
    int faults_done = 0;
    bool fault_found = false;
};

// Never destroyed: a main loop may still run as the process ends.
Server& server() {
    static Server* const s = new Server;
    return *s;
}

bool held() { return server().holder.load() == std::this_thread::get_id(); }

void require_lock() {
    if (!held()) misuse("called without the main loop's lock");
}

template <typename Function>
void set(Callback<Function>& callback, Function function, void* userdata) {
    require_lock();
    callback = {function, userdata};
}

// The lock for the test's own calls, unless this thread holds it already.
class Guard {
public:
    Guard() : own_(!held()) {
        if (own_) server().lock.lock();
    }
    ~Guard() {
        if (own_) server().lock.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    bool own_;
};

}  // namespace

struct pa_time_event {
    pa_threaded_mainloop* loop = nullptr;
    pa_usec_t at = PA_USEC_INVALID;  // invalid: not armed
    pa_time_event_cb_t callback = nullptr;
    void* userdata = nullptr;
};

struct pa_threaded_mainloop {
    pa_mainloop_api api{};
    std::thread thread;
    std::atomic<std::thread::id> loop_thread{};
    bool quit = false;
    bool poked = false;  // a time event changed
    std::condition_variable wake;
    std::condition_variable signalled;
    std::uint64_t signals = 0;
    std::deque<Job> work;
    std::vector<pa_time_event*> events;
    std::vector<pa_context*> contexts;  // connecting or ready, each holding a reference
};

struct pa_context {
    int refs = 1;
    pa_threaded_mainloop* loop = nullptr;
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    Callback<pa_context_notify_cb_t> on_state;
    std::vector<pa_stream*> streams;        // connected, each holding a reference
    std::vector<pa_operation*> operations;  // running
};

struct pa_stream {
    int refs = 1;
    pa_context* context = nullptr;  // holding a reference
    pa_sample_spec spec{};
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    Callback<pa_stream_notify_cb_t> on_state;
    Callback<pa_stream_request_cb_t> on_write;
    Callback<pa_stream_request_cb_t> on_read;
    Callback<pa_stream_notify_cb_t> on_timing;
    int index = -1;  // of a playback stream, in Server::played; -1: a record stream
    scripted_pulse::playback_t fate;
    std::int64_t tlength = 0;  // bytes
    std::int64_t minreq = 0;
    int requests = 0;
    std::int64_t write = 0;  // bytes written
    std::int64_t read = 0;   // bytes played
    // The device plays from the first write on: `origin_bytes` were played at
    // `origin_ns`, and it goes on at the stream's rate as long as there is
    // something to play.
    bool playing = false;
    bool corked = false;  // the device plays nothing of it, and asks for nothing
    std::int64_t origin_ns = 0;
    std::int64_t origin_bytes = 0;
    // pipewire-pulse's graph: the next cycle, the last one, and the read
    // index before that cycle took its quantum.
    std::int64_t next_cycle_ns = 0;
    std::int64_t cycle_ns = 0;
    std::int64_t cycle_from = 0;
    std::vector<std::uint8_t> buffer;  // pa_stream_begin_write()'s
    pa_timing_info timing{};
    bool timing_known = false;
    std::int64_t next_timing_ns = 0;
    std::int64_t timing_gap_ns = FIRST_TIMING_UPDATE_NS;
};

struct pa_operation {
    int refs = 2;                   // the caller's and the pending reply's
    pa_context* context = nullptr;  // holding a reference
    pa_stream* stream = nullptr;    // null, or holding a reference
    pa_operation_state_t state = PA_OPERATION_RUNNING;
    Callback<pa_operation_notify_cb_t> on_state;
    std::function<void()> reply;
};

namespace {

// --- References, and the loop's work.

void context_unref(pa_context* c) {
    if (--c->refs == 0) delete c;
}

void stream_unref(pa_stream* s) {
    if (--s->refs > 0) return;
    pa_context* c = s->context;
    --server().live_streams;
    delete s;
    context_unref(c);
}

void operation_unref(pa_operation* o) {
    if (--o->refs > 0) return;
    if (o->stream != nullptr) stream_unref(o->stream);
    context_unref(o->context);
    delete o;
}

void post(pa_threaded_mainloop* m, Job job) {
    m->work.push_back(std::move(job));
    m->wake.notify_one();
}

template <typename Run>
void post_for(pa_stream* s, Run run) {
    ++s->refs;
    post(s->context->loop, {[s, run] { run(s); }, [s] { stream_unref(s); }});
}

template <typename Run>
void post_for(pa_context* c, Run run) {
    ++c->refs;
    post(c->loop, {[c, run] { run(c); }, [c] { context_unref(c); }});
}

template <typename T>
bool erase_one(std::vector<T*>& list, T* item) {
    const auto at = std::find(list.begin(), list.end(), item);
    if (at == list.end()) return false;
    list.erase(at);
    return true;
}

void cancel(pa_operation* o) {
    if (o->state != PA_OPERATION_RUNNING) return;
    o->state = PA_OPERATION_CANCELLED;
    erase_one(o->context->operations, o);
}

// A reply that comes on the loop's thread, after the call has returned.
pa_operation* start_operation(pa_context* c, pa_stream* s, std::function<void()> reply) {
    auto* o = new pa_operation;
    o->context = c;
    ++c->refs;
    o->stream = s;
    if (s != nullptr) ++s->refs;
    o->reply = std::move(reply);
    c->operations.push_back(o);
    post(c->loop, {[o] {
                       if (o->state != PA_OPERATION_RUNNING) return;
                       erase_one(o->context->operations, o);
                       o->reply();
                       o->state = PA_OPERATION_DONE;
                       o->on_state(o);
                   },
                   [o] { operation_unref(o); }});
    return o;
}

// --- What the server plays.

std::int64_t graph_quantum() { return server().script.graph_quantum; }

// pipewire-pulse's: the cycles due by `now` take their quanta, and the
// device plays the last one out from its cycle on.
void advance_graph(pa_stream* s, std::int64_t now) {
    if (!s->playing) return;
    const std::int64_t quantum = graph_quantum() * frame_bytes(s->spec);
    const std::int64_t period = graph_quantum() * 1'000'000'000 / s->spec.rate;
    while (s->next_cycle_ns <= now) {
        s->cycle_from = s->read;
        if (s->write - s->read >= quantum) s->read += quantum;
        s->cycle_ns = s->next_cycle_ns;
        s->next_cycle_ns += period;
    }
    const std::int64_t played =
        (now - s->cycle_ns) * s->spec.rate / 1'000'000'000 * frame_bytes(s->spec);
    server().played[static_cast<std::size_t>(s->index)].read =
        s->cycle_from + std::min(played, s->read - s->cycle_from);
}

// Brings the stream's read index up to `now`.
void advance(pa_stream* s, std::int64_t now) {
    if (graph_quantum() > 0) return advance_graph(s, now);
    if (!s->playing) return;
    const std::int64_t frame = frame_bytes(s->spec);
    const std::int64_t frames = (now - s->origin_ns) * s->spec.rate / 1'000'000'000;
    std::int64_t at = s->origin_bytes + frames * frame;
    if (at >= s->write) {
        // All played: the device waits for more from now on.
        at = s->write;
        s->origin_ns = now;
        s->origin_bytes = at;
    }
    s->read = std::max(s->read, at);
    server().played[static_cast<std::size_t>(s->index)].read = s->read;
}

// Written bytes the device has not played yet are kept for heard().
void keep(const pa_stream* s, std::int64_t at, const void* data, std::int64_t size) {
    Played& played = server().played[static_cast<std::size_t>(s->index)];
    const std::int64_t from = std::max(at, s->read);
    const std::int64_t to = std::min(at + size, KEPT_BYTES);
    if (from >= to) return;
    if (static_cast<std::int64_t>(played.bytes.size()) < to)
        played.bytes.resize(static_cast<std::size_t>(to));
    std::memcpy(played.bytes.data() + from, static_cast<const std::uint8_t*>(data) + (from - at),
                static_cast<std::size_t>(to - from));
}

void update_timing(pa_stream* s, std::int64_t now) {
    advance(s, now);
    s->timing = pa_timing_info{};
    gettimeofday(&s->timing.timestamp, nullptr);
    s->timing.synchronized_clocks = 1;
    s->timing.playing = s->playing && s->read < s->write ? 1 : 0;
    s->timing.write_index = s->write;
    s->timing.read_index = s->read;
    s->timing_known = true;
}

// The stream fails or ends: after its state callback it calls nothing any
// more, and its operations are cancelled.
void end_stream(pa_stream* s, pa_stream_state_t state, bool notify) {
    ++s->refs;
    s->state = state;
    if (notify) s->on_state(s);
    s->on_state = {};
    s->on_write = {};
    s->on_read = {};
    s->on_timing = {};
    const std::vector<pa_operation*> running = s->context->operations;
    for (pa_operation* o : running)
        if (o->stream == s) cancel(o);
    // The context's reference goes; the one taken above holds it until here.
    if (erase_one(s->context->streams, s)) --s->refs;
    stream_unref(s);
}

// The same for a context, which takes its streams with it.
void end_context(pa_context* c, pa_context_state_t state, bool notify) {
    ++c->refs;
    c->state = state;
    if (notify) c->on_state(c);
    c->on_state = {};
    const pa_stream_state_t ends =
        state == PA_CONTEXT_FAILED ? PA_STREAM_FAILED : PA_STREAM_TERMINATED;
    while (!c->streams.empty()) end_stream(c->streams.front(), ends, notify);
    while (!c->operations.empty()) cancel(c->operations.front());
    if (erase_one(c->loop->contexts, c)) --c->refs;  // the loop's, as for a stream
    context_unref(c);
}

bool fails_now(const pa_stream* s) {
    return s->fate.fails_after_requests >= 0 && s->requests >= s->fate.fails_after_requests;
}

// One look at a ready playback stream: its fate, its next request, its
// timing. A callback may disconnect the stream, not let go of it as well.
void serve(pa_stream* s, std::int64_t now) {
    advance(s, now);
    if (fails_now(s)) return end_stream(s, PA_STREAM_FAILED, true);
    const std::int64_t missing = s->tlength - (s->write - s->read);
    if (!s->corked && s->on_write.function != nullptr && missing > 0 &&
        (s->requests == 0 || missing >= s->minreq)) {
        ++s->requests;
        s->on_write(s, static_cast<std::size_t>(missing));
        if (s->state != PA_STREAM_READY) return;
        if (fails_now(s)) return end_stream(s, PA_STREAM_FAILED, true);
    }
    if (now >= s->next_timing_ns) {
        update_timing(s, now);
        s->next_timing_ns = now + s->timing_gap_ns;
        s->timing_gap_ns = std::min(2 * s->timing_gap_ns, LAST_TIMING_UPDATE_NS);
        s->on_timing(s);
    }
}

void run_work(pa_threaded_mainloop* m) {
    while (!m->work.empty()) {
        Job job = std::move(m->work.front());
        m->work.pop_front();
        job.run();
        job.release();
    }
}

// Each time event that is due fires once.
void fire_events(pa_threaded_mainloop* m) {
    const pa_usec_t now = pa_rtclock_now();
    const std::vector<pa_time_event*> events = m->events;
    for (pa_time_event* e : events) {
        const bool live = std::find(m->events.begin(), m->events.end(), e) != m->events.end();
        if (!live || e->at == PA_USEC_INVALID || e->at > now) continue;
        timeval when{};
        when.tv_sec = static_cast<time_t>(e->at / PA_USEC_PER_SEC);
        when.tv_usec = static_cast<suseconds_t>(e->at % PA_USEC_PER_SEC);
        e->at = PA_USEC_INVALID;
        e->callback(&m->api, e, &when, e->userdata);
    }
}

// Playback stream `index`, while it is ready on a ready context.
pa_stream* ready_playback(const pa_threaded_mainloop* m, int index) {
    for (const pa_context* c : m->contexts) {
        if (c->state != PA_CONTEXT_READY) continue;
        for (pa_stream* s : c->streams)
            if (s->index == index && s->state == PA_STREAM_READY) return s;
    }
    return nullptr;
}

void dispatch(pa_threaded_mainloop* m) {
    run_work(m);
    fire_events(m);
    run_work(m);
    // A callback may end any stream: each is looked up afresh.
    std::vector<int> ready;
    for (const pa_context* c : m->contexts)
        for (const pa_stream* s : c->streams)
            if (s->index >= 0) ready.push_back(s->index);
    const std::int64_t now = now_ns();
    for (const int index : ready) {
        pa_stream* s = ready_playback(m, index);
        if (s != nullptr) serve(s, now);
    }
    run_work(m);
}

Clock::time_point next_wake(const pa_threaded_mainloop* m) {
    Clock::time_point next = Clock::now() + STEP;
    for (const pa_time_event* e : m->events)
        if (e->at != PA_USEC_INVALID)
            next = std::min(next, Clock::time_point(std::chrono::microseconds(e->at)));
    // A graph's streams are served right after their cycles.
    if (graph_quantum() > 0)
        for (const pa_context* c : m->contexts)
            for (const pa_stream* s : c->streams)
                if (s->index >= 0 && s->playing)
                    next = std::min(next,
                                    Clock::time_point(std::chrono::nanoseconds(s->next_cycle_ns)));
    return next;
}

void run(pa_threaded_mainloop* m) {
    Server& s = server();
    std::unique_lock<std::mutex> hold(s.lock);
    m->loop_thread.store(std::this_thread::get_id());
    while (!m->quit) {
        s.holder.store(std::this_thread::get_id());
        dispatch(m);
        s.holder.store(std::thread::id{});
        m->wake.wait_until(hold, next_wake(m),
                           [m] { return m->quit || m->poked || !m->work.empty(); });
        m->poked = false;
    }
}

bool in_loop_thread(const pa_threaded_mainloop* m) {
    return m->loop_thread.load() == std::this_thread::get_id();
}

void free_time_event(pa_time_event* e) {
    require_lock();
    erase_one(e->loop->events, e);
    delete e;
}

// Carries out `act` on the loop's thread; its answer, false when the loop
// did not get to it within FAULT_LIMIT.
template <typename Act>
bool fault(Act act) {
    Server& s = server();
    std::unique_lock<std::mutex> hold(s.lock);
    pa_threaded_mainloop* m = s.loop;
    if (m == nullptr) return false;
    const int ticket = ++s.faults_asked;
    post(m, {[&s, m, act, ticket] {
                 s.fault_found = act(m);
                 s.faults_done = ticket;
                 s.faulted.notify_all();
             },
             [] {}});
    return s.faulted.wait_for(hold, FAULT_LIMIT, [&s, ticket] {
        return s.faults_done >= ticket;
    }) && s.fault_found;
}

}  // namespace

// --- The threaded main loop.

pa_threaded_mainloop* pa_threaded_mainloop_new() {
    const Guard guard;
    if (server().loop != nullptr) misuse("a second main loop");
    auto* m = new pa_threaded_mainloop;
    m->api.userdata = m;
    m->api.time_free = free_time_event;
    server().loop = m;
    return m;
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* m) {
    if (m->thread.joinable()) return -1;
    m->quit = false;
    m->thread = std::thread(run, m);
    return 0;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
    if (in_loop_thread(m) || held()) misuse("pa_threaded_mainloop_stop() with the lock held");
    if (!m->thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(server().lock);
        m->quit = true;
        m->wake.notify_one();
    }
    m->thread.join();
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m) {
    pa_threaded_mainloop_stop(m);
    const Guard guard;
    for (Job& job : m->work) job.release();
    for (pa_time_event* e : m->events) delete e;
    server().loop = nullptr;
    delete m;
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) {
    if (in_loop_thread(m)) misuse("pa_threaded_mainloop_lock() on the main loop's thread");
    Server& s = server();
    if (held()) {
        ++s.depth;
        return;
    }
    s.lock.lock();
    s.holder.store(std::this_thread::get_id());
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) {
    if (in_loop_thread(m)) misuse("pa_threaded_mainloop_unlock() on the main loop's thread");
    require_lock();
    Server& s = server();
    if (s.depth > 0) {
        --s.depth;
        return;
    }
    s.holder.store(std::thread::id{});
    s.lock.unlock();
}

void pa_threaded_mainloop_wait(pa_threaded_mainloop* m) {
    if (in_loop_thread(m)) misuse("pa_threaded_mainloop_wait() on the main loop's thread");
    require_lock();
    Server& s = server();
    if (s.depth > 0) misuse("pa_threaded_mainloop_wait() with the lock taken more than once");
    std::unique_lock<std::mutex> hold(s.lock, std::adopt_lock);
    s.holder.store(std::thread::id{});
    const std::uint64_t seen = m->signals;
    m->signalled.wait(hold, [m, seen] { return m->signals != seen; });
    s.holder.store(std::this_thread::get_id());
    hold.release();
}

void pa_threaded_mainloop_signal(pa_threaded_mainloop* m, int wait_for_accept) {
    require_lock();
    if (wait_for_accept != 0) misuse("a signal waiting for its accept");
    ++m->signals;
    m->signalled.notify_all();
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) { return &m->api; }

pa_usec_t pa_rtclock_now() {
    return static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
}

pa_usec_t pa_timeval_age(const struct timeval* tv) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::int64_t age = (std::int64_t{now.tv_sec} - tv->tv_sec) * 1'000'000 +
                             (std::int64_t{now.tv_usec} - tv->tv_usec);
    return static_cast<pa_usec_t>(std::max<std::int64_t>(age, 0));
}

size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec) {
    return static_cast<size_t>(t * spec->rate / PA_USEC_PER_SEC) *
           static_cast<size_t>(frame_bytes(*spec));
}

// --- The context.

pa_context* pa_context_new(pa_mainloop_api* api, const char*) {
    require_lock();
    auto* c = new pa_context;
    c->loop = static_cast<pa_threaded_mainloop*>(api->userdata);
    return c;
}

void pa_context_unref(pa_context* c) {
    require_lock();
    context_unref(c);
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
    set(c->on_state, cb, userdata);
}

pa_context_state_t pa_context_get_state(const pa_context* c) {
    require_lock();
    return c->state;
}

int pa_context_connect(pa_context* c, const char*, pa_context_flags_t, const pa_spawn_api*) {
    require_lock();
    if (c->state != PA_CONTEXT_UNCONNECTED) return -PA_ERR_BADSTATE;
    c->state = PA_CONTEXT_CONNECTING;
    ++c->refs;
    c->loop->contexts.push_back(c);
    post_for(c, [](pa_context* context) {
        if (context->state != PA_CONTEXT_CONNECTING) return;
        context->state = PA_CONTEXT_READY;
        context->on_state(context);
    });
    return 0;
}

void pa_context_disconnect(pa_context* c) {
    require_lock();
    if (PA_CONTEXT_IS_GOOD(c->state)) end_context(c, PA_CONTEXT_TERMINATED, false);
}

pa_time_event* pa_context_rttime_new(const pa_context* c, pa_usec_t usec, pa_time_event_cb_t cb,
                                     void* userdata) {
    require_lock();
    auto* e = new pa_time_event{c->loop, usec, cb, userdata};
    c->loop->events.push_back(e);
    c->loop->poked = true;
    c->loop->wake.notify_one();
    return e;
}

void pa_context_rttime_restart(const pa_context* c, pa_time_event* e, pa_usec_t usec) {
    require_lock();
    e->at = usec;
    c->loop->poked = true;
    c->loop->wake.notify_one();
}

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
    require_lock();
    if (c->state != PA_CONTEXT_READY) return nullptr;
    return start_operation(c, nullptr, [c, cb, userdata] {
        pa_server_info info{};
        info.server_name = graph_quantum() > 0 ? "PulseAudio (on PipeWire 0.3.65)" : "pulseaudio";
        info.server_version = graph_quantum() > 0 ? "15.0.0" : "16.1";
        info.sample_spec = {PA_SAMPLE_S16NE, 44100, 2};
        info.default_sink_name = SINK;
        info.default_source_name = SOURCE;
        if (cb != nullptr) cb(c, &info, userdata);
    });
}

namespace {

// The server's one device of a direction, listed.
template <typename Info, typename Callback>
pa_operation* list_device(pa_context* c, const char* name, Callback cb, void* userdata) {
    require_lock();
    if (c->state != PA_CONTEXT_READY) return nullptr;
    return start_operation(c, nullptr, [c, name, cb, userdata] {
        Info info{};
        info.name = name;
        info.description = name;
        if (cb == nullptr) return;
        cb(c, &info, 0, userdata);
        cb(c, nullptr, 1, userdata);
    });
}

}  // namespace

pa_operation* pa_context_get_sink_info_list(pa_context* c, pa_sink_info_cb_t cb, void* userdata) {
    return list_device<pa_sink_info>(c, SINK, cb, userdata);
}

pa_operation* pa_context_get_source_info_list(pa_context* c, pa_source_info_cb_t cb,
                                              void* userdata) {
    return list_device<pa_source_info>(c, SOURCE, cb, userdata);
}

// --- Operations.

void pa_operation_unref(pa_operation* o) {
    require_lock();
    operation_unref(o);
}

void pa_operation_cancel(pa_operation* o) {
    require_lock();
    cancel(o);
}

pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
    require_lock();
    return o->state;
}

void pa_operation_set_state_callback(pa_operation* o, pa_operation_notify_cb_t cb, void* userdata) {
    set(o->on_state, cb, userdata);
}

// --- Streams.

pa_stream* pa_stream_new(pa_context* c, const char*, const pa_sample_spec* ss,
                         const pa_channel_map*) {
    require_lock();
    if (ss == nullptr || c->state != PA_CONTEXT_READY || ss->rate == 0 || frame_bytes(*ss) == 0)
        return nullptr;
    auto* s = new pa_stream;
    s->context = c;
    ++c->refs;
    s->spec = *ss;
    ++server().live_streams;
    return s;
}

void pa_stream_unref(pa_stream* s) {
    require_lock();
    stream_unref(s);
}

namespace {

// A new stream, CREATING; its fate comes on the loop's thread.
int connect_stream(pa_stream* s) {
    if (s->state != PA_STREAM_UNCONNECTED || s->context->state != PA_CONTEXT_READY)
        return -PA_ERR_BADSTATE;
    s->state = PA_STREAM_CREATING;
    ++s->refs;
    s->context->streams.push_back(s);
    post_for(s, [](pa_stream* stream) {
        if (stream->state != PA_STREAM_CREATING) return;
        if (stream->index < 0 || stream->fate.refused)
            return end_stream(stream, PA_STREAM_FAILED, true);
        stream->state = PA_STREAM_READY;
        stream->next_timing_ns = now_ns();
        stream->on_state(stream);
    });
    return 0;
}

}  // namespace

int pa_stream_connect_playback(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                               pa_stream_flags_t, const pa_cvolume*, pa_stream*) {
    require_lock();
    if (s->state != PA_STREAM_UNCONNECTED || s->context->state != PA_CONTEXT_READY)
        return -PA_ERR_BADSTATE;
    Server& server_state = server();
    s->index = static_cast<int>(server_state.played.size());
    server_state.played.emplace_back();
    const auto index = static_cast<std::size_t>(s->index);
    if (index < server_state.script.playbacks.size())
        s->fate = server_state.script.playbacks[index];
    // A sink it does not have: the stream fails, as on a real server.
    if (dev != nullptr && std::strcmp(dev, SINK) != 0) s->fate.refused = true;
    const std::int64_t frame = frame_bytes(s->spec);
    const auto unset = static_cast<std::uint32_t>(-1);
    s->tlength = attr != nullptr && attr->tlength != unset
                     ? attr->tlength
                     : static_cast<std::int64_t>(pa_usec_to_bytes(DEFAULT_TLENGTH_US, &s->spec));
    s->tlength = std::max(s->tlength / frame * frame, frame);
    s->minreq = attr != nullptr && attr->minreq != unset ? attr->minreq : s->tlength / 4;
    s->minreq = std::clamp(s->minreq / frame * frame, frame, s->tlength);
    // pipewire-pulse makes room for a quantum and two requests, as it does
    // when the graph's quantum grows.
    if (graph_quantum() > 0)
        s->tlength = std::max(s->tlength, graph_quantum() * frame + 2 * s->minreq);
    return connect_stream(s);
}

int pa_stream_connect_record(pa_stream* s, const char*, const pa_buffer_attr*, pa_stream_flags_t) {
    require_lock();
    return connect_stream(s);
}

int pa_stream_disconnect(pa_stream* s) {
    require_lock();
    if (s->state != PA_STREAM_CREATING && s->state != PA_STREAM_READY) return -PA_ERR_BADSTATE;
    end_stream(s, PA_STREAM_TERMINATED, false);
    return 0;
}

pa_stream_state_t pa_stream_get_state(const pa_stream* s) {
    require_lock();
    return s->state;
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    set(s->on_state, cb, userdata);
}

void pa_stream_set_write_callback(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
    set(s->on_write, cb, userdata);
}

void pa_stream_set_read_callback(pa_stream* s, pa_stream_request_cb_t cb, void* userdata) {
    set(s->on_read, cb, userdata);
}

void pa_stream_set_latency_update_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    set(s->on_timing, cb, userdata);
}

int pa_stream_begin_write(pa_stream* s, void** data, size_t* nbytes) {
    require_lock();
    if (s->state != PA_STREAM_READY || s->index < 0) return -PA_ERR_BADSTATE;
    if (data == nullptr || nbytes == nullptr) return -PA_ERR_INVALID;
    const auto frame = static_cast<std::size_t>(frame_bytes(s->spec));
    const std::size_t wanted =
        *nbytes == static_cast<size_t>(-1) ? static_cast<std::size_t>(s->tlength) : *nbytes;
    s->buffer.resize(WRITE_BUFFER_BYTES);
    *data = s->buffer.data();
    *nbytes = std::max(std::min(wanted, WRITE_BUFFER_BYTES) / frame * frame, frame);
    return 0;
}

int pa_stream_cancel_write(pa_stream* s) {
    require_lock();
    return s->state == PA_STREAM_READY ? 0 : -PA_ERR_BADSTATE;
}

int pa_stream_write(pa_stream* s, const void* data, size_t nbytes, pa_free_cb_t free_cb,
                    int64_t offset, pa_seek_mode_t seek) {
    require_lock();
    if (s->state != PA_STREAM_READY || s->index < 0) return -PA_ERR_BADSTATE;
    const std::int64_t frame = frame_bytes(s->spec);
    const auto size = static_cast<std::int64_t>(nbytes);
    const std::int64_t at = s->write + offset;
    if (data == nullptr || seek != PA_SEEK_RELATIVE || size % frame != 0 || offset % frame != 0 ||
        at < 0)
        return -PA_ERR_INVALID;
    const std::int64_t now = now_ns();
    advance(s, now);
    keep(s, at, data, size);
    s->write = at + size;
    if (!s->playing && !s->corked) {
        s->playing = true;
        s->origin_ns = now;
        s->origin_bytes = s->read;
        s->next_cycle_ns = now;
        advance(s, now);
    }
    if (free_cb != nullptr && data != s->buffer.data()) free_cb(const_cast<void*>(data));
    return 0;
}

int pa_stream_peek(pa_stream* s, const void** data, size_t* nbytes) {
    require_lock();
    *data = nullptr;
    *nbytes = 0;
    // No record stream gets ready here, and a playback stream has nothing to read.
    return s->state == PA_STREAM_READY && s->index < 0 ? 0 : -PA_ERR_BADSTATE;
}

int pa_stream_drop(pa_stream*) {
    require_lock();
    return -PA_ERR_BADSTATE;  // nothing was peeked
}

int pa_stream_get_time(pa_stream* s, pa_usec_t* r_usec) {
    require_lock();
    if (s->state != PA_STREAM_READY || s->index < 0) return -PA_ERR_BADSTATE;
    advance(s, now_ns());
    const std::int64_t frames = s->read / frame_bytes(s->spec);
    *r_usec = static_cast<pa_usec_t>(frames) * PA_USEC_PER_SEC / s->spec.rate;
    return 0;
}

const pa_timing_info* pa_stream_get_timing_info(pa_stream* s) {
    require_lock();
    if (s->state != PA_STREAM_READY || !s->timing_known) return nullptr;
    return &s->timing;
}

pa_operation* pa_stream_update_timing_info(pa_stream* s, pa_stream_success_cb_t cb,
                                           void* userdata) {
    require_lock();
    if (s->state != PA_STREAM_READY || s->index < 0) return nullptr;
    return start_operation(s->context, s, [s, cb, userdata] {
        update_timing(s, now_ns());
        s->on_timing(s);
        if (cb != nullptr) cb(s, 1, userdata);
    });
}

pa_operation* pa_stream_cork(pa_stream* s, int b, pa_stream_success_cb_t cb, void* userdata) {
    require_lock();
    if (s->state != PA_STREAM_READY || s->index < 0) return nullptr;
    return start_operation(s->context, s, [s, b, cb, userdata] {
        const std::int64_t now = now_ns();
        advance(s, now);
        if (b != 0 && !s->corked && s->fate.asks_once_more_as_it_corks &&
            s->on_write.function != nullptr) {
            ++s->requests;
            const std::int64_t missing = s->tlength - (s->write - s->read);
            s->on_write(s, static_cast<std::size_t>(std::max(missing, s->minreq)));
            if (s->state != PA_STREAM_READY) return;
        }
        s->corked = b != 0;
        server().played[static_cast<std::size_t>(s->index)].corked = s->corked;
        // Corked, the read index stands; uncorked, it goes on from there.
        s->playing = !s->corked && s->read < s->write;
        s->origin_ns = now;
        s->origin_bytes = s->read;
        s->next_cycle_ns = now;
        if (cb != nullptr) cb(s, 1, userdata);
    });
}

// --- The test's side.

namespace scripted_pulse {

void reset() {
    const Guard guard;
    Server& s = server();
    if (s.loop != nullptr) misuse("reset() while a main loop exists");
    s.script = script_t{};
    s.played.clear();
}

script_t& script() {
    const Guard guard;
    if (server().loop != nullptr) misuse("script() while a main loop exists");
    return server().script;
}

bool fail_playback() {
    return fault([](pa_threaded_mainloop* m) {
        pa_stream* last = nullptr;
        for (pa_context* c : m->contexts)
            for (pa_stream* s : c->streams)
                if (s->index >= 0 && (last == nullptr || s->index > last->index)) last = s;
        if (last == nullptr) return false;
        end_stream(last, PA_STREAM_FAILED, true);
        return true;
    });
}

bool fail_connection() {
    return fault([](pa_threaded_mainloop* m) {
        for (pa_context* c : m->contexts) {
            if (c->state != PA_CONTEXT_READY) continue;
            end_context(c, PA_CONTEXT_FAILED, true);
            return true;
        }
        return false;
    });
}

int playback_streams() {
    const Guard guard;
    return static_cast<int>(server().played.size());
}

int live_streams() {
    const Guard guard;
    return server().live_streams;
}

bool corked(int index) {
    const Guard guard;
    const std::vector<Played>& played = server().played;
    return index >= 0 && static_cast<std::size_t>(index) < played.size() &&
           played[static_cast<std::size_t>(index)].corked;
}

std::vector<std::int16_t> heard(int index) {
    const Guard guard;
    const std::vector<Played>& played = server().played;
    if (index < 0 || static_cast<std::size_t>(index) >= played.size()) return {};
    const Played& p = played[static_cast<std::size_t>(index)];
    const std::size_t bytes = std::min(static_cast<std::size_t>(p.read), p.bytes.size());
    std::vector<std::int16_t> frames(bytes / sizeof(std::int16_t));
    std::memcpy(frames.data(), p.bytes.data(), frames.size() * sizeof(std::int16_t));
    return frames;
}

std::int64_t played_frames(int index) {
    const Guard guard;
    const Server& s = server();
    if (index < 0 || static_cast<std::size_t>(index) >= s.played.size()) return 0;
    if (s.loop != nullptr)
        if (pa_stream* stream = ready_playback(s.loop, index)) advance(stream, now_ns());
    return s.played[static_cast<std::size_t>(index)].read / 4;  // 16-bit stereo
}

}  // namespace scripted_pulse
