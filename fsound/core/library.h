// The sound library's core as its own files share it: samples, the software
// channels and the output they play on, the recording in progress, and the
// library that owns them and is the back-end's Engine. Only the core
// includes this.
//
// Threads: the program calls every FSOUND_ operation from its main thread;
// the back-end's threads make the Engine calls (render, captured, timing,
// failures, ticks). Everything the two share is an atomic or the lock-free
// analysis ring; the Engine side allocates nothing and never waits.
//
// Time: the clock of what is heard comes from the back-end's timing reports
// and the `now` of each call, read once per operation from the back-end's
// clock. Deadlines that declare the output dead or end a stalled recording,
// and the output's rest, run on "alive" time, which advances only while the
// back-end's thread runs, so a stop of the whole program (a debugger,
// Ctrl-Z) never counts as the server's silence. The ticks that carry it go
// on for as long as anything here depends on it (Library::tick says so): an
// output stream kept open, a recording that has not ended.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsound/backend.h"
#include "fsound/core/spectrum.h"
#include "fsound/include/fsound.h"

struct FSOUND_SAMPLE {
    std::unique_ptr<std::uint8_t[]> frames;
    int length = 0;  // frames
    int channels = 0;
    int bits = 0;
    int rate = 0;
    int volume = 255;
    int pan = 128;
    int frame_bytes() const { return channels * bits / 8; }
};

struct FSOUND_DSPUNIT {
    bool active = false;
};

namespace fsound::core {

constexpr std::int64_t MS = 1'000'000;        // nanoseconds
constexpr std::size_t RING_FRAMES = 1 << 16;  // analysis history, power of two
constexpr std::size_t MIX_BLOCK = 256;        // frames mixed per pass

// One software channel. Ownership moves with `state`: the main thread owns a
// FREE or FINISHED channel and publishes a PLAYING one; the mixer owns the
// play position while PLAYING and hands the channel back with FINISHED.
// The main thread may take a PLAYING channel back (FREE) at any time, and
// then waits for the mixer pass in flight before reusing it.
enum ChannelState : int { FREE, PLAYING, FINISHED };

struct Channel {
    std::atomic<int> state{FREE};
    const FSOUND_SAMPLE* sample = nullptr;
    std::int64_t position = 0;
    float gain_left = 1.0f;
    float gain_right = 1.0f;
    // Output frame index just after the channel's last mixed frame.
    std::atomic<std::int64_t> end_frame{INT64_MAX};
    // Output frame of its first mixed frame, INT64_MAX until the mixer (the
    // back-end's side) has mixed one; the mixer's own, like `position`.
    std::int64_t first_frame = INT64_MAX;
    // The same, published for the main thread's heard position.
    std::atomic<std::int64_t> start_frame{INT64_MAX};
    // Frames of its sample, and the last heard position the main thread
    // found (what it keeps once the channel has ended).
    std::int64_t length = 0;
    std::int64_t heard_position = 0;
};

// Output frames are counted across streams: a new stream's frame 0 is
// `stream_base`, what had been written when it opened.
struct Output {
    int rate = 0;
    std::unique_ptr<Channel[]> channels;
    int channel_count = 0;

    // Odd while a mixer pass runs; lets the main thread wait for it.
    std::atomic<std::uint64_t> mix_epoch{0};
    std::atomic<std::int64_t> frames_written{0};
    std::atomic<std::int64_t> stream_base{0};
    // Last timing report: the back-end time at which output frame 0 was (by
    // that report) heard, and the time of the report. A reader may see one
    // of them already updated and the other not: then the carry-forward
    // limit below is a report late for one read, which is harmless.
    std::atomic<std::int64_t> origin_ns{INT64_MIN};
    std::atomic<std::int64_t> report_ns{INT64_MIN};
    // Alive time of the stream's opening and of its last render request.
    std::atomic<std::int64_t> opened_alive{0};
    std::atomic<std::int64_t> last_render_alive{0};
    std::atomic<bool> rendering{false};  // a render request came since the opening
    std::atomic<bool> failed{true};      // closed, failed or never opened
    // A stream is open that the core keeps, from just before its opening
    // until the rest or the core itself closes it (also once it has failed).
    std::atomic<bool> kept{false};
    // The core has let the stream idle since the last sound: a back-end may
    // have paused it, so that it asks for no frames until the next sound
    // (one request may still come after the pause, already under way).
    std::atomic<bool> idle_asked{false};

    // Mono (left and right averaged) copy of what was written, for analysis.
    std::array<std::atomic<float>, RING_FRAMES> ring{};
    // The mixer's own (the back-end's side): the unclipped stereo sums of
    // the last frames written, by output frame, so that queued frames can be
    // mixed again with a sound that starts earlier; and a block of scratch.
    std::array<float, std::size_t{2} * Backend::REMIX_FRAMES> history{};
    std::array<float, std::size_t{2} * MIX_BLOCK> mix{};
};

struct Recording {
    FSOUND_SAMPLE* sample = nullptr;
    std::uint8_t* frames = nullptr;
    std::size_t length_bytes = 0;
    bool looping = false;
    bool stream_open = false;
    std::int64_t start_alive = 0;
    std::atomic<std::size_t> bytes_written{0};
    // Alive time of the first and of the latest delivery (first: -1 until
    // one came), and the nanoseconds of sound the latest one held.
    std::atomic<std::int64_t> first_data_alive{-1};
    std::atomic<std::int64_t> last_data_alive{0};
    std::atomic<std::int64_t> last_delivery_ns{0};
    std::atomic<bool> failed{false};
};

class Library final : public Engine {
public:
    Library(Backend& backend, int rate) : backend(backend), rate(rate) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // --- Engine: the back-end's thread.
    void render(std::int16_t* out, std::size_t frames) override;
    std::size_t remix(std::int64_t from, std::int16_t* out, std::size_t frames) override;
    void output_heard(std::int64_t at_ns, std::int64_t heard) override;
    void captured(const void* bytes, std::size_t size) override;
    void output_failed() override { output.failed.store(true); }
    void input_failed() override;
    void connection_lost() override;
    fsound::Tick tick(std::int64_t now, std::int64_t alive_ns) override;

    Backend& backend;
    const int rate;
    Output output;
    std::string output_device;  // empty: the system's default
    std::string record_device;  // empty: the system's default
    // The recording in progress, and the pointer the back-end's thread
    // writes through (null while no input stream is open).
    std::unique_ptr<Recording> recording;
    std::atomic<Recording*> capturing{nullptr};
    // A recording has started and not yet ended (also once its input has
    // failed: its deadline still falls due on alive time).
    std::atomic<bool> recording_runs{false};
    // Position reported once a recording has ended, and how many frames at
    // its end the input never delivered (filled with silence).
    int record_position = 0;
    int record_missing = 0;
    std::vector<std::unique_ptr<FSOUND_SAMPLE>> samples;
    fsound::Spectrum spectrum;
    FSOUND_DSPUNIT fft_unit;

    // The back-end's alive time at its last tick.
    std::atomic<std::int64_t> alive{0};
    // Alive time at which the library was last busy (a channel sounding or a
    // recording running), for the output's linger.
    std::atomic<std::int64_t> busy_alive{0};
    // Alive time at which a sound was last heard or started, or the output
    // opened, for the idle output.
    std::atomic<std::int64_t> sound_alive{0};
};

// --- The mixer, the channels and the clock of what is heard (mixer.cpp).

// Output frame being heard at back-end time `now`.
std::int64_t heard_frame(const Output& output, std::int64_t now);
// The output has failed, was closed, never started or stopped asking for
// frames.
bool output_dead(const Output& output, std::int64_t alive);
// Takes a channel back from the mixer (FREE), waiting for a pass in flight.
void stop_channel(const Output& output, Channel& channel);
// True while the channel can still be heard.
bool channel_audible(const Output& output, const Channel& channel, std::int64_t now);
// Main thread: as channel_audible, and hands the channel back (FREE) once it
// cannot be heard any more, or once the output has died.
bool channel_sounding(Library& lib, Channel& channel, std::int64_t now);
// Main thread: the frame of the channel's sample heard at back-end time
// `now` (FSOUND_GetCurrentPosition).
std::int64_t channel_heard_position(const Output& output, Channel& channel, std::int64_t now);
// A free channel (the first one that no longer sounds), or -1.
int free_channel(Library& lib, std::int64_t now);
// Publishes `sample` on `channel`, which the main thread owns.
void start_channel(Channel& channel, const FSOUND_SAMPLE* sample);
// Spectrum of what is heard at `now`, into `bins`.
void heard_spectrum(Library& lib, std::int64_t now, float* bins);
// The back-end's thread (through Library's Engine calls, core/engine.cpp):
// `frames` frames mixed into `out`; what is queued from output frame `from`
// mixed again with the sounds not heard yet; a report that output frame
// `heard` was heard at back-end time `at_ns`.
void render_frames(Library& lib, std::int16_t* out, std::size_t frames);
std::size_t remix_frames(Library& lib, std::int64_t from, std::int16_t* out, std::size_t frames);
void report_heard(Library& lib, std::int64_t at_ns, std::int64_t heard);

// --- The output stream (output.cpp).

// Connects again when the connection has failed; false when the system does
// not answer.
bool reconnect(Library& lib);
// Opens the output stream unless it is open, without waiting for it to
// play (output_starts() waits); false when it cannot be opened.
bool ensure_output(Library& lib);
// Waits for the open output to play; one that never does is closed, and the
// next sound opens a new one.
bool output_starts(Library& lib);
// The back-end's tick (Engine::tick): alive time, the deadlines it carries,
// and the output's rest.
Tick tick_output(Library& lib, std::int64_t now, std::int64_t alive_now);

// --- Recording (recording.cpp).

// Starts recording into `sample`; an error code.
int start_recording(Library& lib, FSOUND_SAMPLE* sample, bool loop);
// Brings the running recording up to date and returns its position.
int update_recording(Library& lib);
// Frames at the end of the last recording that its input never delivered.
int recording_missing(Library& lib);
void stop_recording(Library& lib);
// The back-end's thread (Engine::captured, Engine::input_failed): frames the
// input delivered (null: a hole of that size), and the input's failure.
void capture_frames(Library& lib, const void* bytes, std::size_t size);
void fail_input(Library& lib);

}  // namespace fsound::core
