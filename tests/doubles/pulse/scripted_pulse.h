// The scripting side of a scripted libpulse (scripted_pulse.cpp), linked in
// place of the real one: a small audio server inside the test process that
// the PulseAudio back-end talks to through libpulse's own calls, and whose
// streams fail when and how the test says.
#pragma once

#include <cstdint>
#include <vector>

namespace scripted_pulse {

// What becomes of a new playback stream.
struct playback_t {
    bool refused = false;  // the server never makes it: it fails while being created
    // It fails after this many write requests (0: once ready, before the
    // first); -1: never.
    int fails_after_requests = -1;
    // A cork reaches it only after one more request, as when the server had
    // sent that request before the cork came.
    bool asks_once_more_as_it_corks = false;
};

struct script_t {
    // The playback streams connected since reset(), in order; those beyond
    // the list play.
    std::vector<playback_t> playbacks;
    // 0: the server is PulseAudio, which plays a stream on at its rate.
    // Otherwise it is pipewire-pulse: its graph takes this many frames of a
    // stream at once, a cycle every graph_quantum frames' time, plays them
    // from the cycle on, and answers a timing query with the read index of
    // its last cycle and no delay (a null sink's); it asks a stream for
    // frames right after a cycle.
    int graph_quantum = 0;
};

// Forgets the script and everything that happened. Only while no main loop
// exists.
void reset();
// Only while no main loop exists.
script_t& script();

// The current playback stream fails now, or the whole connection does (its
// streams with it). True once the back-end's callbacks for it have returned,
// false when there was none to fail or that took over 2 s.
bool fail_playback();
bool fail_connection();

// Playback streams connected since reset(); streams (of both directions)
// made and not yet freed.
int playback_streams();
int live_streams();
// Playback stream `index` is corked now: the server neither plays it nor
// asks it for frames.
bool corked(int index);
// What the server has played of playback stream `index` (0: the first since
// reset()), 16-bit stereo frames interleaved, up to the frame it plays now.
std::vector<std::int16_t> heard(int index);
// How many frames of it the server has played by the time of the call.
std::int64_t played_frames(int index);

}  // namespace scripted_pulse
