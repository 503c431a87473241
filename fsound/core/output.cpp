// When the sound library's output stream runs: it is opened for a sound, for
// a recording (a playback is likely after it) or at init (to check that the
// device plays), kept while sounds are heard and recordings run and for a
// linger after the last sound or recording, and rested by the core's
// tick, which the back-end's Ticker makes for as long as anything of the
// core depends on alive time.
#include <atomic>
#include <climits>
#include <cstdint>

#include "fsound/core/library.h"
#include "fsound/core/linger.h"

namespace fsound::core {
namespace {

// Once nothing has sounded for this long, the kept stream idles (the
// back-end may pause it) for the rest of the linger; longer than a tick, so
// that sounds played one after the other keep it running.
constexpr std::int64_t OUTPUT_IDLE_AFTER = 200 * MS;

// A stream that could not be opened or never started: closed, and the next
// sound opens a new one.
bool give_up_output(Library& lib) {
    lib.output.kept.store(false);
    lib.output.failed.store(true);
    lib.backend.close_output();
    return false;
}

}  // namespace

bool reconnect(Library& lib) { return lib.backend.connected() || lib.backend.connect(lib); }

bool ensure_output(Library& lib) {
    Output& output = lib.output;
    // Busy first: a tick from now on keeps the stream open, and one that has
    // already decided on the rest has closed it (in the same step, under the
    // back-end's lock) before output_open() answers.
    lib.busy_alive.store(lib.alive.load());
    // An open stream may still be starting (opened for a recording).
    if (output.kept.load() && !output.failed.load() && lib.backend.output_open()) return true;
    lib.backend.close_output();
    output.kept.store(false);
    for (int c = 0; c < output.channel_count; ++c) stop_channel(output, output.channels[c]);
    if (!reconnect(lib)) return false;
    output.stream_base.store(output.frames_written.load());
    output.origin_ns.store(INT64_MIN);
    output.report_ns.store(INT64_MIN);
    output.rendering.store(false);
    output.opened_alive.store(lib.alive.load());
    // A new stream has as long as after a sound before it may idle.
    lib.sound_alive.store(lib.alive.load());
    output.idle_asked.store(false);
    output.failed.store(false);
    // Kept from before the opening, so that the ticks the opening starts go
    // on after it.
    output.kept.store(true);
    if (!lib.backend.open_output(lib.output_device, lib.rate)) return give_up_output(lib);
    lib.busy_alive.store(lib.alive.load());
    return true;
}

bool output_starts(Library& lib) { return lib.backend.output_started() || give_up_output(lib); }

// Alive time, the deadlines it carries, and the output's rest: the stream
// closes OUTPUT_LINGER after the last sound or recording, or once it failed.
// The answer's close is carried out by the back-end's Ticker within this
// tick, under the lock that output_open() takes too (see ensure_output).
Tick tick_output(Library& lib, std::int64_t now, std::int64_t alive_now) {
    lib.alive.store(alive_now);
    const bool recording = lib.recording_runs.load();
    bool sounding = false;
    // A sound on a dead output keeps nothing open: the next poll ends it.
    if (!output_dead(lib.output, alive_now)) {
        for (int c = 0; c < lib.output.channel_count && !sounding; ++c)
            sounding = channel_audible(lib.output, lib.output.channels[c], now);
    }
    if (sounding) lib.sound_alive.store(alive_now);
    if (sounding || recording) lib.busy_alive.store(alive_now);
    Tick answer;
    // Idle once all it played has been heard, with no sound for a while, and
    // no recording runs; an output that stalled is left to its stall limit.
    if (lib.output.kept.load() && !lib.output.failed.load() && lib.output.rendering.load() &&
        !recording && !output_dead(lib.output, alive_now) && !lib.output.idle_asked.load() &&
        alive_now - lib.sound_alive.load() >= OUTPUT_IDLE_AFTER) {
        lib.output.idle_asked.store(true);
        answer.idle_output = true;
    }
    // A failed output rests at once: nothing plays on it any more, and the
    // next sound opens a new one.
    if (lib.output.kept.load() &&
        (lib.output.failed.load() || alive_now - lib.busy_alive.load() >= OUTPUT_LINGER)) {
        lib.output.kept.store(false);
        lib.output.failed.store(true);
        answer.close_output = true;
    }
    answer.again = lib.output.kept.load() || recording;
    return answer;
}

}  // namespace fsound::core
