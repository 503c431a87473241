// A scripted back-end for the sound library's core: its clock, its devices,
// the device's render requests and timing reports, and every failure are
// the test's to drive, all on the test's own thread. Linked in place of the
// machine's sound systems, it lets the core's rules run as plain tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scripted_backend {

constexpr std::int64_t MS = 1'000'000;  // nanoseconds

struct script_t {
    bool connect_ok = true;  // what connect() answers
    std::string default_output = "speakers";
    std::vector<std::string> outputs{"speakers"};
    std::string default_input = "microphone";
    std::vector<std::string> inputs{"microphone"};
    bool open_output_ok = true;
    // Frames a new output stream asks for while the core waits for its
    // start, as a device's first request fills its buffer (0: none).
    std::size_t first_request = 0;
    bool open_input_ok = true;
};

// Forgets the script and everything that happened; the clock reads 0.
void reset();
script_t& script();

// The clock. advance() moves it in tick periods, ticking the core through
// its Ticker as a back-end's thread would, for as long as the Ticker asks;
// pause() moves it at once by `ns` and then ticks once, late, as after a
// stop of the whole process. ticking(): the Ticker asks for ticks.
std::int64_t now();
void advance(std::int64_t ns);
void pause(std::int64_t ns);
bool ticking();

// Calls the core has made.
int connects();
int output_opens();
// How often the core waited for an open output to start.
int output_start_waits();
std::string output_device();  // of the last opening
std::string input_device();
bool output_open();
bool input_open();

// The output device: one render request of `frames` stereo frames, and a
// timing report that frame `heard` of the current stream is heard now.
std::vector<std::int16_t> render(std::size_t frames);
void report_heard(std::int64_t heard);
// How often the core asked for the queued frames to be mixed again, and that
// remix from frame `from` of the current stream: the frames that replace the
// queued ones from there on (empty when the core changed nothing).
int rewrite_requests();
// What the current output stream's first request (see script_t) got.
std::vector<std::int16_t> first_request();
std::vector<std::int16_t> remix(std::int64_t from);
// Runs the device for `ns`: render requests of 5 ms and timing reports, the
// listener hearing `latency` frames behind what was rendered, ticking.
void play(std::int64_t ns, std::int64_t latency = 0);

// The input device delivers bytes, or a hole of `size` bytes.
void capture(const void* bytes, std::size_t size);
void capture_hole(std::size_t size);

// Failures as the back-end reports them.
void fail_output();
void fail_input();
void lose_connection();

}  // namespace scripted_backend
