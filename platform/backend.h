// The seam between the sound library's device-independent core
// (platform/fsound_core.cpp) and the sound systems it plays and records
// through. A back-end is plumbing only: it connects, lists devices, runs one
// output stream that pulls mixed frames from the core and one input stream
// that pushes captured frames to it, and reports timing and failures. Mixing,
// clipping, the clock of what is heard, the recording's rules, argument
// checks, error codes and device numbering are the core's.
//
// Threads. The core calls a Backend from the program's main thread only.
// A back-end calls its Engine from its own thread (a back-end without one,
// like the scripted one in tests/, calls it from whatever drives it), never
// from inside a Backend call made by the core, and never after the close or
// disconnect call that ends the stream has returned. Engine calls never
// block and allocate nothing.
//
// Deadlines. Every Backend call that waits on the sound system returns
// within the limit given below, counted on the back-end's "alive" time: time
// during which its own thread ran (a back-end measures it by ticking; a gap
// between two ticks much longer than the tick period means the whole
// process was stopped, and counts as one period). So a debugger's or a
// shell's stop of the program never makes a healthy server look dead.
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

// What the core asks of the back-end on every tick.
struct Needs {
    bool output = false;  // keep the output stream open
    bool ticks = false;   // keep ticking although no stream is open
};

// The core, as a back-end's thread sees it.
class Engine {
public:
    // Output: mixes the next `frames` frames, 16-bit stereo, into `out`.
    virtual void render(std::int16_t* out, std::size_t frames) = 0;
    // Output: at back-end time `at_ns`, frame `heard` of the current output
    // stream (counted from the first frame rendered for it) reaches the
    // listener. Called at least every 100 ms while the stream runs.
    virtual void output_heard(std::int64_t at_ns, std::int64_t heard) = 0;
    // Input: the next `size` bytes of captured frames in the input stream's
    // format (whole frames), or a hole of `size` bytes (`bytes` null) that
    // becomes silence.
    virtual void captured(const void* bytes, std::size_t size) = 0;
    // The output or input stream, or the whole connection, has failed. The
    // back-end closes what failed on its side; the core will open it again
    // (reconnecting first) when it is needed.
    virtual void output_failed() = 0;
    virtual void input_failed() = 0;
    virtual void connection_lost() = 0;
    // Called about every TICK_PERIOD while any stream is open and for as long
    // as the answer asks for ticks, with the back-end's clock and its alive
    // time (see Deadlines above). Closing the output stream when the answer
    // no longer needs it is the back-end's part (on its own thread).
    virtual Needs tick(std::int64_t now_ns, std::int64_t alive_ns) = 0;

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

    virtual ~Backend() = default;

    // The back-end's clock: monotonic nanoseconds.
    virtual std::int64_t now_ns() = 0;

    // Connects to the sound system within REPLY_LIMIT_NS; true when it
    // answered. With a live connection it returns true at once. `engine`
    // receives every later callback. Silent: a back-end prints nothing and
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
    // returns once the device consumes them (START_LIMIT_NS at most). False
    // when it could not be opened or never started.
    virtual bool open_output(const std::string& device, int rate) = 0;
    // True while the output stream is open and has not failed.
    virtual bool output_open() = 0;
    virtual void close_output() = 0;

    // Opens the input stream on `device` (empty: the default) in `format`
    // (the core asks for stereo and mixes down itself),
    // pushing through Engine::captured; returns once it runs (within
    // REPLY_LIMIT_NS). False when it could not be opened.
    virtual bool open_input(const std::string& device, const StreamFormat& format) = 0;
    virtual void close_input() = 0;
};

// A back-end's monotonic clock, in nanoseconds.
inline std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Alive time (see above), advanced by a back-end's ticks.
class AliveClock {
public:
    // Ticking starts, or starts again after a pause the back-end chose.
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

// The back-ends the library tries, in order, when it is initialised: the
// first that connects is used until the library is closed (when its output
// device is missing or never starts, init fails; the next one is tried only
// when this one's system does not answer). Defined by whatever the binary links: the sound systems
// of this machine in the program, a scripted one in the core's tests.
std::span<Backend* const> backends();

}  // namespace fsound
