// The scripted back-end and the back-end list of the binaries that link it.
#include "tests/doubles/backend/scripted_backend.h"

#include <algorithm>
#include <array>
#include <span>

#include "fsound/backend.h"

namespace scripted_backend {
namespace {

using fsound::Backend;

// Declared ahead of its definition because state_t's ticker takes this function as its clock,
// while the body reads the `state` object, which exists only further down.
std::int64_t scripted_clock();

// The default member values are the state after reset(), which assigns a fresh state_t; a field
// added here is therefore reset without further code.
struct state_t {
    script_t script;
    fsound::Engine* engine = nullptr;
    std::int64_t clock = 0;
    // The core's time, run as every back-end runs it.
    fsound::Ticker ticker{scripted_clock};
    bool connected = false;
    bool output = false;
    bool input = false;
    int connects = 0;
    int output_opens = 0;
    int output_start_waits = 0;
    int rewrite_requests = 0;
    std::string output_device;
    std::string input_device;
    std::int64_t rendered = 0;  // frames of the current output stream
    std::vector<std::int16_t> first_request;
};

state_t state;

std::int64_t scripted_clock() { return state.clock; }

// Has no fields of its own: what it knows lives in `state`. reset() can thus replace that while
// the object registered in fsound::backends() keeps its address.
class Scripted final : public Backend {
public:
    std::int64_t now_ns() override { return state.clock; }
    // Engine and ticker are attached before the early return, so a repeated connect() can hand
    // over another engine without counting again. A refused attempt does count, since `connects`
    // goes up before connect_ok is read.
    bool connect(fsound::Engine& engine) override {
        state.engine = &engine;
        state.ticker.attach(&engine);
        if (state.connected) return true;
        ++state.connects;
        state.connected = state.script.connect_ok;
        return state.connected;
    }
    bool connected() override { return state.connected; }
    // Besides closing both streams this forgets the engine, which the driving functions below test
    // before they call into the core.
    void disconnect() override {
        state.connected = state.output = state.input = false;
        state.engine = nullptr;
        state.ticker.attach(nullptr);
    }
    // Without a connection the answer is false and `list` keeps what it held.
    bool devices(bool input, fsound::DeviceList& list) override {
        if (!state.connected) return false;
        list.default_name = input ? state.script.default_input : state.script.default_output;
        list.names = input ? state.script.inputs : state.script.outputs;
        return true;
    }
    bool open_output(const std::string& device, int) override {
        // An earlier stream ends even when the new opening is refused; a refusal leaves
        // output_opens and output_device as they were.
        state.output = false;
        if (!state.connected || !state.script.open_output_ok) return false;
        ++state.output_opens;
        state.output_device = device;
        state.output = true;
        state.rendered = 0;
        state.ticker.start();  // opened without a wait
        return true;
    }
    // A scripted output starts as it opens.
    bool output_started() override {
        ++state.output_start_waits;
        // The test for `rendered == 0` limits the first request to once a stream: a second wait,
        // or a wait after render() has delivered frames, asks for nothing.
        if (state.output && state.rendered == 0 && state.script.first_request > 0) {
            state.first_request.assign(2 * state.script.first_request, 0);
            state.engine->render(state.first_request.data(), state.script.first_request);
            state.rendered = static_cast<std::int64_t>(state.script.first_request);
        }
        return state.output;
    }
    bool output_open() override { return state.output; }
    void close_output() override { state.output = false; }
    void rewrite_queued() override { ++state.rewrite_requests; }
    bool open_input(const std::string& device, const fsound::StreamFormat&) override {
        state.input = false;
        if (!state.connected || !state.script.open_input_ok) return false;
        state.input_device = device;
        state.input = true;
        state.ticker.start();
        return true;
    }
    void close_input() override { state.input = false; }
};

Scripted backend;

// A tick now, as the back-end's thread would make one while they are needed.
void tick() {
    // The callback handed to the Ticker closes the scripted output. Nothing happens here while the
    // Ticker is not running.
    if (state.ticker.running()) state.ticker.tick([] { state.output = false; });
}

}  // namespace

void reset() { state = state_t{}; }
script_t& script() { return state.script; }
std::int64_t now() { return state.clock; }

// Each step moves the clock before it ticks, so the core sees the new time. An advance of two and
// a half periods ticks three times, the last after half a period; zero or a negative `ns` does
// nothing.
void advance(std::int64_t ns) {
    const std::int64_t end = state.clock + ns;
    while (state.clock < end) {
        const std::int64_t step = std::min(end - state.clock, Backend::TICK_PERIOD_NS);
        state.clock += step;
        tick();
    }
}

void pause(std::int64_t ns) {
    state.clock += ns;
    tick();
}

bool ticking() { return state.ticker.running(); }

int connects() { return state.connects; }
int output_opens() { return state.output_opens; }
int output_start_waits() { return state.output_start_waits; }
std::string output_device() { return state.output_device; }
std::string input_device() { return state.input_device; }
bool output_open() { return state.output; }
bool input_open() { return state.input; }

// With no open output the result is still two samples per frame, but silent, and `rendered` stays
// put.
std::vector<std::int16_t> render(std::size_t frames) {
    std::vector<std::int16_t> out(2 * frames);
    if (state.output && state.engine != nullptr) {
        state.engine->render(out.data(), frames);
        state.rendered += static_cast<std::int64_t>(frames);
    }
    return out;
}

void report_heard(std::int64_t heard) {
    if (state.output && state.engine != nullptr) state.engine->output_heard(state.clock, heard);
}

int rewrite_requests() { return state.rewrite_requests; }
std::vector<std::int16_t> first_request() { return state.first_request; }

std::vector<std::int16_t> remix(std::int64_t from) {
    std::vector<std::int16_t> out(2 * Backend::REMIX_FRAMES);
    std::size_t frames = 0;
    if (state.output && state.engine != nullptr)
        frames = state.engine->remix(from, out.data(), Backend::REMIX_FRAMES);
    // The buffer starts at the largest remix and shrinks to what the engine returned, two samples
    // per frame; with no open output that is empty.
    out.resize(2 * frames);
    return out;
}

void play(std::int64_t ns, std::int64_t latency) {
    constexpr std::int64_t REQUEST = 5 * MS;
    // 44100 * 5'000'000 / 1'000'000'000 is 220.5, cut to 220 frames. The product needs the 64 bits
    // that REQUEST brings.
    constexpr std::size_t REQUEST_FRAMES = 44100 * REQUEST / 1'000'000'000;
    const std::int64_t end = state.clock + ns;
    std::int64_t last_tick = state.clock;
    while (state.clock < end) {
        state.clock = std::min(end, state.clock + REQUEST);
        render(REQUEST_FRAMES);
        // Held at 0 until the stream is longer than the latency: with a latency of 500 a new
        // stream reports 0, 0 and 160 after 220, 440 and 660 frames.
        report_heard(std::max<std::int64_t>(0, state.rendered - latency));
        // The clock moves in requests, so a tick falls on the first request that completes a
        // period. A play() shorter than one period does not tick.
        if (state.clock - last_tick >= Backend::TICK_PERIOD_NS) {
            tick();
            last_tick = state.clock;
        }
    }
}

void capture(const void* bytes, std::size_t size) {
    if (state.input && state.engine != nullptr) state.engine->captured(bytes, size);
}

void capture_hole(std::size_t size) { capture(nullptr, size); }

void fail_output() {
    if (!state.output || state.engine == nullptr) return;
    // Cleared before the engine is told, so that an output reopened from within output_failed()
    // would stay open.
    state.output = false;
    state.engine->output_failed();
}

void fail_input() {
    if (!state.input || state.engine == nullptr) return;
    state.input = false;
    state.engine->input_failed();
}

// Unlike disconnect(), this leaves the engine and the ticker attached. The flags drop first, so
// the core already finds the connection gone when it is told.
void lose_connection() {
    if (!state.connected || state.engine == nullptr) return;
    state.connected = state.output = state.input = false;
    state.engine->connection_lost();
}

}  // namespace scripted_backend

std::span<fsound::Backend* const> fsound::backends() {
    // Static because the returned span only points at the array, which must outlive the call.
    static const std::array<Backend*, 1> list{&scripted_backend::backend};
    return list;
}
