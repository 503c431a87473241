// The seam between the sound library's device-independent core
// (fsound/core/) and the sound systems it plays and records
// through. A back-end is plumbing only: it connects, lists devices, opens,
// runs and closes one output stream that pulls mixed frames from the core
// and one input stream that pushes captured frames to it, and reports
// timing and failures. Mixing, clipping, the clock of what is heard, the
// recording's rules, argument checks, error codes, device numbering and
// time are the core's: its deadlines, and when the output rests, run on
// alive time (below), which a back-end keeps only by running the core's
// Ticker.
//
// Threads. The core calls a Backend from the program's main thread only. A
// back-end calls its Engine from threads of its own, one or several (a
// back-end without any, like the scripted one in tests/, from whatever
// drives it): the calls about one stream (render and output_heard; captured)
// never overlap each other, tick never overlaps another tick, but a tick may
// come while a stream's call runs on another thread. No Engine call comes
// from inside a Backend call the core made, and none about a stream after
// the close or disconnect call that ends it has returned. Engine calls never
// wait on the main thread and allocate nothing.
//
// Alive time. Every Backend call that waits on the sound system returns
// within the limit given below, counted on alive time: time during which
// the back-end's own thread ran. A Ticker measures it by ticks; a gap
// between two ticks much longer than the tick period means the whole
// process was stopped, and counts as two periods at most. So a debugger's or a
// shell's stop of the program never makes a healthy server look dead.
//
// What the core relies on besides, which every back-end must give:
// - The output's rest is one step. When the core's tick answers that the
//   output is to close, the Ticker closes it within that tick, before the
//   back-end lets go of the lock it ticks under; output_open(),
//   open_output(), output_started() and close_output() take the same lock.
//   A playback that starts as the rest falls due therefore finds the stream
//   either kept for it (the tick saw the playback and keeps the stream) or
//   closed, and opens a new one; never one that closes under it.
// - open_output() and open_input() close an earlier stream of the same
//   direction first, also one that failed: the core may open again with one
//   still there.
// - Device lists: `names` holds every device, the default among them under
//   `default_name` when there is one (a system may give its default a name
//   of its own, as ALSA lists "default"). The core numbers `default_name` 0,
//   when it is among `names`, and the others 1.. in the list's order.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fsound {

// Interleaved frames of a stream: 16-bit signed native-endian, or 8-bit
// unsigned.
struct StreamFormat {
    int rate = 0;
    int channels = 0;  // 1 or 2
    int bits = 0;      // 8 or 16
    std::size_t frame_bytes() const { return static_cast<std::size_t>(channels * bits / 8); }
};

// The devices of one direction as the sound system names them.
struct DeviceList {
    std::string default_name;        // empty when the system has no default
    std::vector<std::string> names;  // every device, in the system's own order
};

// The core's answer to a tick.
struct Tick {
    bool close_output = false;  // the output's rest has come: close the stream now
    // Nothing has sounded on the open output for a while (everything it
    // played has been heard) and it is kept only for the next sound: the
    // back-end may pause its stream (the next sound's rewrite_queued() wakes
    // it; until then its asking for no frames is no stall, also after a
    // request that was under way as it paused), close it (the next sound
    // finds output_open() false and opens a new one), or keep it running.
    bool idle_output = false;
    bool again = false;  // the core needs more ticks
};

// The core, as a back-end's threads see it.
class Engine {
public:
    // Output: mixes the next `frames` frames, 16-bit stereo, into `out`.
    virtual void render(std::int16_t* out, std::size_t frames) = 0;
    // Output: mixes again what was rendered from frame `from` of the current
    // output stream (counted as for output_heard) on, with the sounds started
    // since, which then start at `from`; asked for after rewrite_queued().
    // Writes every frame from `from` up to the last one rendered into `out`
    // (room for `frames`, REMIX_FRAMES at most are needed) and returns how
    // many; 0 when nothing has to change there or `from` is out of reach
    // (ahead of what was rendered, or more than REMIX_FRAMES behind it). The
    // back-end then replaces those frames, still queued, by these.
    virtual std::size_t remix(std::int64_t from, std::int16_t* out, std::size_t frames) = 0;
    // Output: at back-end time `at_ns`, frame `heard` of the current output
    // stream (counted from the first frame rendered for it) reaches the
    // listener. Called at least every 100 ms while the stream runs. A frame
    // past what was rendered counts as the last one rendered; one a second
    // or more past it is no report.
    virtual void output_heard(std::int64_t at_ns, std::int64_t heard) = 0;
    // Input: the next `size` bytes of captured frames in the input stream's
    // format (whole frames), or a hole of `size` bytes (`bytes` null) that
    // becomes silence.
    virtual void captured(const void* bytes, std::size_t size) = 0;
    // The output or input stream, or the whole connection, has failed. The
    // back-end stops calling about what failed; the core closes it, and
    // opens it again (reconnecting first) when it is needed.
    virtual void output_failed() = 0;
    virtual void input_failed() = 0;
    virtual void connection_lost() = 0;
    // Made by a Ticker only: the back-end's clock and its alive time.
    virtual Tick tick(std::int64_t now_ns, std::int64_t alive_ns) = 0;

protected:
    ~Engine() = default;
};

class Backend {
public:
    static constexpr std::int64_t TICK_PERIOD_NS = 50'000'000;
    // A gap between two ticks counts as alive time up to this much.
    static constexpr std::int64_t LONGEST_TICK_NS = 2 * TICK_PERIOD_NS;
    // Longest wait for one answer from the sound system.
    static constexpr std::int64_t REPLY_LIMIT_NS = 2'000'000'000;
    // Longest wait for a new output stream to start consuming: an idle
    // server may hold a new stream for its sink's latency first.
    static constexpr std::int64_t START_LIMIT_NS = 3'000'000'000;
    // Longest stretch of queued output frames that can be mixed again.
    static constexpr std::size_t REMIX_FRAMES = 16384;

    virtual ~Backend() = default;

    // The back-end's clock: monotonic nanoseconds.
    virtual std::int64_t now_ns() = 0;

    // Connects to the sound system within REPLY_LIMIT_NS; true when it
    // answered. With a live connection it returns true at once. `engine`
    // receives every later call. Silent: a back-end prints nothing and
    // starts no server.
    virtual bool connect(Engine& engine) = 0;
    // False once the connection has failed (polled; never blocks).
    virtual bool connected() = 0;
    // Closes both streams and the connection; harmless when not connected.
    virtual void disconnect() = 0;

    // The output (`input` false) or input devices. False when the system did
    // not answer within REPLY_LIMIT_NS.
    virtual bool devices(bool input, DeviceList& list) = 0;

    // Opens the output stream on `device` (empty: the system's default),
    // 16-bit stereo at `rate`, pulling frames through Engine::render, and
    // returns without waiting for the device: false when it could not be
    // opened. The stream starts by itself; output_started() waits for that.
    virtual bool open_output(const std::string& device, int rate) = 0;
    // Returns once the open output stream's device consumes its frames
    // (START_LIMIT_NS at most; at once when it has already started): false
    // when there is none, or it failed or never started, and then it is
    // closed.
    virtual bool output_started() = 0;
    // True while the output stream is open and has not failed.
    virtual bool output_open() = 0;
    virtual void close_output() = 0;
    // A sound has just started on the open output: have the frames queued
    // but not yet heard replaced (Engine::remix, from the back-end's own
    // thread, from the first frame that can still be replaced) so that it is
    // heard at once rather than behind them, and a stream paused while idle
    // (Tick::idle_output) runs again. Returns at once. A back-end whose
    // device cannot replace queued frames leaves this as it is: the sound is
    // then heard once what is queued has played.
    virtual void rewrite_queued() {}

    // Opens the input stream on `device` (empty: the default) in `format`
    // (the core asks for stereo and mixes down itself), pushing through
    // Engine::captured; returns once it runs (within REPLY_LIMIT_NS). False
    // when it could not be opened.
    virtual bool open_input(const std::string& device, const StreamFormat& format) = 0;
    virtual void close_input() = 0;
};

// A back-end's monotonic clock, in nanoseconds.
inline std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Alive time (see above), advanced by ticks.
class AliveClock {
public:
    // Ticking starts, or starts again after a pause.
    void resume(std::int64_t now_ns) { last_tick_ns_ = now_ns; }
    // One tick: a gap counts as at most LONGEST_TICK_NS. Returns alive().
    std::int64_t advance(std::int64_t now_ns) {
        alive_ns_ += std::clamp<std::int64_t>(now_ns - last_tick_ns_, 0, Backend::LONGEST_TICK_NS);
        last_tick_ns_ = now_ns;
        return alive_ns_;
    }
    std::int64_t alive() const { return alive_ns_; }

private:
    std::int64_t alive_ns_ = 0;
    std::int64_t last_tick_ns_ = 0;
};

// The core's time as every back-end runs it: alive time, ticks for as long
// as the core or a wait needs them, and the output's rest in one step. A
// back-end keeps one and uses it only under one lock of its own, the lock
// that its output_open(), open_output(), output_started() and close_output()
// take too. Its ticking thread calls tick() about every TICK_PERIOD_NS while
// running(); its Backend calls wait through wait_for(), and one that opens a
// stream without waiting calls start(). Whenever one of these says so, the
// back-end starts its ticking (again).
class Ticker {
public:
    using Clock = std::int64_t (*)();
    explicit Ticker(Clock clock = steady_ns) : clock_(clock) {}

    // The engine that the ticks go to, from connect() on; null once
    // disconnected, when alive time starts again from 0.
    void attach(Engine* engine) {
        if (engine == nullptr) {
            alive_ = AliveClock{};
            running_ = false;
        }
        engine_ = engine;
    }
    // True while ticks are needed: the core asked for more at its last
    // tick, or a wait is under way.
    bool running() const { return running_; }
    // Ticks are needed from now on. True when they had stopped, and the
    // back-end has to start ticking.
    bool start() {
        if (running_) return false;
        running_ = true;
        alive_.resume(clock_());
        return true;
    }
    // The back-end can tick no more (its timer went with its connection);
    // the next start() starts again.
    void stopped() { running_ = false; }

    // One tick: alive time advances, the core keeps its deadlines, and when
    // the output's rest has come `close_output()` closes the stream, within
    // this step; when it idles, `idle_output()` may pause it. Returns
    // running().
    template <typename CloseOutput, typename IdleOutput>
    bool tick(CloseOutput close_output, IdleOutput idle_output) {
        const std::int64_t now = clock_();
        const std::int64_t alive = alive_.advance(now);
        bool again = false;
        if (engine_ != nullptr) {
            const Tick answer = engine_->tick(now, alive);
            if (answer.close_output) close_output();
            if (answer.idle_output) idle_output();
            again = answer.again;
        }
        running_ = again || waits_ > 0;
        return running_;
    }
    // The same for a back-end that keeps an idle output running.
    template <typename CloseOutput>
    bool tick(CloseOutput close_output) {
        return tick(close_output, [] {});
    }

    // Waits through `block()`, which returns at the latest once the next
    // tick has run, until `done()` or until `limit_ns` of alive time have
    // passed; `start_ticking()` when the ticks had stopped. Returns done().
    template <typename Done, typename Block, typename StartTicking>
    bool wait_for(Done done, std::int64_t limit_ns, Block block, StartTicking start_ticking) {
        ++waits_;
        if (start()) start_ticking();
        const std::int64_t from = alive_.alive();
        while (!done() && alive_.alive() - from < limit_ns) block();
        --waits_;
        return done();
    }

private:
    Clock clock_;
    Engine* engine_ = nullptr;
    AliveClock alive_;
    bool running_ = false;
    int waits_ = 0;
};

// The back-ends the library tries, in order, when it is initialised: the
// first that connects is used until the library is closed (when its output
// device is missing or never starts, init fails; the next one is tried only
// when this one's system does not answer). Defined by whatever the binary
// links: the sound systems of this machine in the program, a scripted one
// in the core's tests.
std::span<Backend* const> backends();

}  // namespace fsound
