// The sound library's device-independent core: argument checks and error
// codes, samples, software channels and their mix, the analysis ring and the
// spectrum of what is heard, the recording's rules, device numbering, and
// when the output stream runs. The sound system itself is a back-end
// (platform/fsound/backend.h); which ones exist is decided by what the binary links.
//
// Threads: the program calls every FSOUND_ operation from its main thread;
// the back-end's thread calls the Engine side (render, captured, timing,
// ticks). Everything the two share is an atomic or the lock-free analysis
// ring; the Engine side allocates nothing and never waits.
//
// Time: the clock of what is heard comes from the back-end's timing reports
// and the `now` of each call, read once per operation from the back-end's
// clock. Deadlines that declare the output dead or end a stalled recording,
// and the output's rest, run on "alive" time, which advances only while the
// back-end's thread runs, so a stop of the whole program (a debugger,
// Ctrl-Z) never counts as the server's silence. The ticks that carry it go
// on for as long as anything here depends on it (tick() says so): an output
// stream kept open, a recording that has not ended.
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound/backend.h"
#include "platform/fsound/core/access.h"
#include "platform/fsound/core/spectrum.h"
#include "sound/fsound.h"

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

namespace {

using fsound::Backend;

constexpr float VERSION = 3.75f;
constexpr int MIN_RATE = 4000;
constexpr int MAX_RATE = 192000;
constexpr int MAX_CHANNELS = 4095;
constexpr std::int64_t MS = 1'000'000;  // nanoseconds
// Without any render request for this long (alive time) the running output
// counts as dead.
constexpr std::int64_t OUTPUT_STALL_LIMIT = 1500 * MS;
// The output stays open this long after the last sound and the last
// recording, so that the next playback starts at once; then it rests and
// the device may suspend.
constexpr std::int64_t OUTPUT_LINGER = 4000 * MS;
// A recording whose input has delivered nothing for RECORD_STALL is
// completed with silence RECORD_GRACE after its nominal end; one whose input
// still delivers is given until RECORD_LIMIT after it.
constexpr std::int64_t RECORD_STALL = 500 * MS;
constexpr std::int64_t RECORD_GRACE = 500 * MS;
constexpr std::int64_t RECORD_LIMIT = 1000 * MS;
// The heard clock is carried forward from the last timing report by the
// clock for at most this long; a back-end reports far more often.
constexpr std::int64_t LONGEST_EXTRAPOLATION = 250 * MS;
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

    // Mono (left and right averaged) copy of what was written, for analysis.
    std::array<std::atomic<float>, RING_FRAMES> ring{};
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
    std::atomic<std::int64_t> last_data_alive{0};
    std::atomic<bool> failed{false};
};

class Library final : public fsound::Engine {
public:
    Library(Backend& backend, int rate) : backend(backend), rate(rate) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // --- Engine: the back-end's thread.
    void render(std::int16_t* out, std::size_t frames) override;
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
    // Position reported once a recording has ended.
    int record_position = 0;
    std::vector<std::unique_ptr<FSOUND_SAMPLE>> samples;
    fsound::Spectrum spectrum;
    FSOUND_DSPUNIT fft_unit;

    // The back-end's alive time at its last tick.
    std::atomic<std::int64_t> alive{0};
    // Alive time at which the library was last busy (a channel sounding or a
    // recording running), for the output's linger.
    std::atomic<std::int64_t> busy_alive{0};
};

// Written on failure only: a later call that succeeds leaves the code in place, so it tells the
// last failure, not the result of the last call.
int last_error = FSOUND_ERR_NONE;
int output_type = -1;
// Read by open_library() during init and kept across a close, so a later init uses the same number
// again. It is not checked until then.
int output_driver = 0;
int mixer_type = 0;
// Null while the library is closed. It is set only after an init has succeeded in full.
std::unique_ptr<Library> library;
// Static so that the pointer handed out stays valid even after close.
float spectrum_bins[fsound::Spectrum::BINS] = {};

// Lets a caller record the code and return in one statement. T comes from the second argument,
// which is why callers pass a typed zero or a cast null pointer.
template <typename T>
T fail(int code, T result) {
    last_error = code;
    return result;
}

// --- Device numbering: 0 is the default, 1.. the others in the system's
// order. Nothing when there is no such device or the system did not answer.

std::optional<std::string> device_name(Backend& backend, bool input, int index) {
    fsound::DeviceList list;
    // A negative index is refused before the back-end is asked, as that call may wait for the
    // sound system.
    if (index < 0 || !backend.devices(input, list)) return std::nullopt;
    const bool has_default =
        std::find(list.names.begin(), list.names.end(), list.default_name) != list.names.end();
    if (index == 0) {
        if (!has_default) return std::nullopt;
        return list.default_name;
    }
    // With the names "a", "default", "b" and "default" as the default, index 0 gives "default", 1
    // gives "a", 2 gives "b" and 3 gives nothing. Without a default among the names, 0 gives
    // nothing and 1 is the first name.
    std::erase(list.names, list.default_name);
    if (static_cast<std::size_t>(index) > list.names.size()) return std::nullopt;
    return list.names[index - 1];
}

// --- The mixer, on the back-end's thread.

// Adds `count` frames of the channel's sample into `mix` (stereo floats,
// int16 scale).
void mix_channel(const Channel& channel, float* mix, std::size_t count) {
    const FSOUND_SAMPLE& sample = *channel.sample;
    const float gl = channel.gain_left;
    const float gr = channel.gain_right;
    const auto step = static_cast<std::size_t>(sample.channels);
    const std::size_t right = step - 1;
    const std::size_t first = static_cast<std::size_t>(channel.position) * step;
    if (sample.bits == 16) {
        const auto* src = reinterpret_cast<const std::int16_t*>(sample.frames.get()) + first;
        for (std::size_t i = 0; i < count; ++i) {
            mix[2 * i] += static_cast<float>(src[step * i]) * gl;
            mix[2 * i + 1] += static_cast<float>(src[step * i + right]) * gr;
        }
    } else {
        const std::uint8_t* src = sample.frames.get() + first;
        for (std::size_t i = 0; i < count; ++i) {
            mix[2 * i] += static_cast<float>(src[step * i] - 128) * 256.0f * gl;
            mix[2 * i + 1] += static_cast<float>(src[step * i + right] - 128) * 256.0f * gr;
        }
    }
}

// Mixes `frames` frames of every playing channel into `out`, clipping.
void mix_into(Output& output, std::int16_t* out, std::size_t frames) {
    std::int64_t written = output.frames_written.load(std::memory_order_relaxed);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t block = std::min<std::size_t>(MIX_BLOCK, frames - done);
        float* mix = output.mix.data();
        std::fill_n(mix, 2 * block, 0.0f);
        for (int c = 0; c < output.channel_count; ++c) {
            Channel& channel = output.channels[c];
            if (channel.state.load() != PLAYING) continue;
            const std::int64_t left = channel.sample->length - channel.position;
            const auto count =
                static_cast<std::size_t>(std::min(static_cast<std::int64_t>(block), left));
            mix_channel(channel, mix, count);
            channel.position += static_cast<std::int64_t>(count);
            if (channel.position >= channel.sample->length) {
                channel.end_frame.store(written + static_cast<std::int64_t>(count));
                int expected = PLAYING;
                channel.state.compare_exchange_strong(expected, FINISHED);
            }
        }
        std::int16_t* dst = out + 2 * done;
        for (std::size_t i = 0; i < block; ++i) {
            dst[2 * i] = static_cast<std::int16_t>(std::clamp(mix[2 * i], -32768.0f, 32767.0f));
            dst[2 * i + 1] =
                static_cast<std::int16_t>(std::clamp(mix[2 * i + 1], -32768.0f, 32767.0f));
            const float mono =
                (static_cast<float>(dst[2 * i]) + static_cast<float>(dst[2 * i + 1])) *
                (0.5f / 32768.0f);
            output.ring[(static_cast<std::size_t>(written) + i) & (RING_FRAMES - 1)].store(
                mono, std::memory_order_relaxed);
        }
        written += static_cast<std::int64_t>(block);
        done += block;
    }
    output.frames_written.store(written, std::memory_order_release);
}

// --- The clock of what is heard, and channel ends.

// Output frame being heard at back-end time `now`: the last timing report,
// carried forward by the clock for a little while, never past what was
// written.
std::int64_t heard_frame(const Output& output, std::int64_t now) {
    const std::int64_t origin = output.origin_ns.load(std::memory_order_acquire);
    const std::int64_t at = output.report_ns.load(std::memory_order_acquire);
    const std::int64_t written = output.frames_written.load(std::memory_order_acquire);
    const std::int64_t base = output.stream_base.load(std::memory_order_acquire);
    if (origin == INT64_MIN) return std::clamp<std::int64_t>(base, 0, written);
    const std::int64_t until = std::min(now, at + LONGEST_EXTRAPOLATION);
    const auto heard = static_cast<std::int64_t>(static_cast<double>(until - origin) * 1e-9 *
                                                 static_cast<double>(output.rate));
    return std::clamp<std::int64_t>(heard, 0, written);
}

bool output_dead(const Output& output, std::int64_t alive) {
    if (output.failed.load()) return true;
    if (!output.rendering.load())
        return alive - output.opened_alive.load() > Backend::START_LIMIT_NS;
    return alive - output.last_render_alive.load() > OUTPUT_STALL_LIMIT;
}

// Returns once no mixer pass that may have seen a channel before the
// caller took it back is still running.
void wait_for_mixer(const Output& output) {
    const std::uint64_t epoch = output.mix_epoch.load();
    if (epoch % 2 == 0) return;
    while (output.mix_epoch.load() == epoch) std::this_thread::yield();
}

void stop_channel(const Output& output, Channel& channel) {
    int expected = PLAYING;
    if (channel.state.compare_exchange_strong(expected, FREE)) {
        wait_for_mixer(output);
    } else {
        channel.state.store(FREE);  // FREE or FINISHED: the mixer no longer looks at it
    }
}

// True while the channel can still be heard.
bool channel_audible(const Output& output, const Channel& channel, std::int64_t now) {
    const int state = channel.state.load();
    if (state == FREE) return false;
    if (state == PLAYING) return true;
    return heard_frame(output, now) < channel.end_frame.load();
}

// Main thread: as channel_audible, and hands the channel back to FREE once it
// cannot be heard any more, or once the output has died.
bool channel_sounding(Library& lib, Channel& channel, std::int64_t now) {
    if (channel.state.load() == FREE) return false;
    if (output_dead(lib.output, lib.alive.load())) {
        stop_channel(lib.output, channel);
        return false;
    }
    if (channel_audible(lib.output, channel, now)) return true;
    channel.state.store(FREE);
    return false;
}

// --- Engine side.

void Library::render(std::int16_t* out, std::size_t frames) {
    output.mix_epoch.fetch_add(1);
    mix_into(output, out, frames);
    output.last_render_alive.store(alive.load());
    output.rendering.store(true);
    output.mix_epoch.fetch_add(1);
}

void Library::output_heard(std::int64_t at_ns, std::int64_t heard) {
    const std::int64_t frame = output.stream_base.load() + heard;
    const auto since_origin =
        static_cast<std::int64_t>(static_cast<double>(frame) * 1e9 / output.rate);
    output.origin_ns.store(at_ns - since_origin, std::memory_order_release);
    output.report_ns.store(at_ns, std::memory_order_release);
}

// The input stream is always stereo in the sample's width; a mono sample
// takes the average of both sides, whatever the sound system would have
// made of a mono request (servers differ: one averages, another keeps the
// power).
void Library::captured(const void* bytes, std::size_t size) {
    Recording* rec = capturing.load(std::memory_order_acquire);
    if (rec == nullptr) return;
    const auto width = static_cast<std::size_t>(rec->sample->bits / 8);
    const auto channels = static_cast<std::size_t>(rec->sample->channels);
    const std::size_t in_frame = 2 * width;
    const std::size_t out_frame = channels * width;
    std::size_t pos = rec->bytes_written.load(std::memory_order_relaxed);
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t frame = 0; frame < size / in_frame; ++frame) {
        if (pos >= rec->length_bytes) {
            if (!rec->looping) break;
            pos = 0;
        }
        std::uint8_t* dst = rec->frames + pos;
        if (src == nullptr) {  // a hole in the stream: silence
            std::memset(dst, width == 1 ? 128 : 0, out_frame);
        } else if (channels == 2) {
            std::memcpy(dst, src + frame * in_frame, out_frame);
        } else if (width == 2) {
            std::int16_t side[2];
            std::memcpy(side, src + frame * in_frame, sizeof side);
            const auto mono = static_cast<std::int16_t>((side[0] + side[1]) / 2);
            std::memcpy(dst, &mono, sizeof mono);
        } else {
            const std::uint8_t* side = src + frame * in_frame;
            *dst = static_cast<std::uint8_t>((side[0] + side[1]) / 2);
        }
        pos += out_frame;
    }
    rec->last_data_alive.store(alive.load(), std::memory_order_relaxed);
    rec->bytes_written.store(pos, std::memory_order_release);
}

void Library::input_failed() {
    if (Recording* rec = capturing.load()) rec->failed.store(true);
}

void Library::connection_lost() {
    output.failed.store(true);
    input_failed();
}

// Alive time, the deadlines it carries, and the output's rest: the stream
// closes OUTPUT_LINGER after the last sound or recording. The answer's close
// is carried out by the back-end's Ticker within this tick, under the lock
// that output_open() takes too (see ensure_output).
fsound::Tick Library::tick(std::int64_t now, std::int64_t alive_now) {
    alive.store(alive_now);
    const bool recording = recording_runs.load();
    bool busy = recording;
    // A sound on a dead output keeps nothing open: the next poll ends it.
    if (!output_dead(output, alive_now)) {
        for (int c = 0; c < output.channel_count && !busy; ++c)
            busy = channel_audible(output, output.channels[c], now);
    }
    if (busy) busy_alive.store(alive_now);
    fsound::Tick answer;
    if (output.kept.load() && alive_now - busy_alive.load() >= OUTPUT_LINGER) {
        output.kept.store(false);
        output.failed.store(true);
        answer.close_output = true;
    }
    answer.again = output.kept.load() || recording;
    return answer;
}

// --- Main-thread side.

Library* need_library() {
    if (!library) last_error = FSOUND_ERR_UNINITIALIZED;
    return library.get();
}

// Compares addresses and never reads through the pointer, so a null, foreign or already freed one
// is simply not found.
bool is_sample(const Library& lib, const FSOUND_SAMPLE* sample) {
    return sample != nullptr &&
           std::any_of(lib.samples.begin(), lib.samples.end(),
                       [sample](const auto& owned) { return owned.get() == sample; });
}

// Connects again when the connection has failed; false when the system does
// not answer.
bool reconnect(Library& lib) { return lib.backend.connected() || lib.backend.connect(lib); }

// Opens the output stream unless it runs; false when it cannot be opened.
bool ensure_output(Library& lib) {
    Output& output = lib.output;
    // Busy first: a tick from now on keeps the stream open, and one that has
    // already decided on the rest has closed it (in the same step, under the
    // back-end's lock) before output_open() answers.
    lib.busy_alive.store(lib.alive.load());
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
    output.failed.store(false);
    // Kept from before the opening, so that the ticks its wait starts go on
    // after it.
    output.kept.store(true);
    if (!lib.backend.open_output(lib.output_device, lib.rate)) {
        output.kept.store(false);
        output.failed.store(true);
        lib.backend.close_output();
        return false;
    }
    lib.busy_alive.store(lib.alive.load());
    return true;
}

// Closes the recording's input stream; afterwards nothing writes into it.
void close_record_stream(Library& lib, Recording& rec) {
    if (!rec.stream_open) return;
    lib.backend.close_input();
    lib.capturing.store(nullptr);
    rec.stream_open = false;
}

void finish_recording(Library& lib, int position) {
    close_record_stream(lib, *lib.recording);
    lib.record_position = position;
    lib.recording.reset();
    lib.busy_alive.store(lib.alive.load());
    lib.recording_runs.store(false);
}

// What the input never delivered becomes silence.
void silence_rest(Recording& rec) {
    const std::size_t from = rec.bytes_written.load(std::memory_order_acquire);
    if (from < rec.length_bytes) {
        std::memset(rec.frames + from, rec.sample->bits == 8 ? 128 : 0, rec.length_bytes - from);
    }
}

std::int64_t frames_to_ns(std::int64_t frames, int rate) {
    return static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate);
}

// Brings the running recording up to date and returns its position. A
// recording whose input failed keeps time by the alive clock; one whose
// input stalled is completed with silence at its deadline.
int update_recording(Library& lib) {
    Recording* rec = lib.recording.get();
    if (rec == nullptr) return lib.record_position;
    const int length = rec->sample->length;
    const auto delivered = static_cast<int>(rec->bytes_written.load(std::memory_order_acquire) /
                                            rec->sample->frame_bytes());
    if (rec->looping) return delivered % length;
    if (delivered >= length) {
        finish_recording(lib, length);
        return length;
    }
    const std::int64_t alive = lib.alive.load();
    const std::int64_t elapsed = alive - rec->start_alive;
    const std::int64_t nominal = frames_to_ns(length, rec->sample->rate);
    if (rec->failed.load()) {
        close_record_stream(lib, *rec);
        silence_rest(*rec);
        const auto by_clock =
            static_cast<std::int64_t>(static_cast<double>(elapsed) * 1e-9 * rec->sample->rate);
        const int position =
            static_cast<int>(std::clamp<std::int64_t>(by_clock, delivered, length));
        if (position >= length) finish_recording(lib, length);
        return position;
    }
    const bool stalled = alive - rec->last_data_alive.load() >= RECORD_STALL;
    if ((stalled && elapsed >= nominal + RECORD_GRACE) || elapsed >= nominal + RECORD_LIMIT) {
        close_record_stream(lib, *rec);
        silence_rest(*rec);
        finish_recording(lib, length);
        return length;
    }
    return delivered;
}

void stop_recording(Library& lib) {
    if (!lib.recording) return;
    const int position = update_recording(lib);
    if (lib.recording) finish_recording(lib, position);
}

Library::~Library() {
    stop_recording(*this);
    backend.disconnect();
}

// Writes the two results only when it returns true. For example, 8 bits, mono and unsigned give 8
// and 1; 16 bits and stereo give 16 and 2; 8 bits without the unsigned flag is refused.
bool valid_mode(unsigned int mode, int* bits, int* channels) {
    constexpr unsigned int KNOWN =
        FSOUND_8BITS | FSOUND_16BITS | FSOUND_MONO | FSOUND_STEREO | FSOUND_UNSIGNED;
    if ((mode & ~KNOWN) != 0) return false;
    const bool b8 = mode & FSOUND_8BITS, b16 = mode & FSOUND_16BITS;
    const bool mono = mode & FSOUND_MONO, stereo = mode & FSOUND_STEREO;
    const bool is_unsigned = mode & FSOUND_UNSIGNED;
    // Equal values mean that both flags of a pair were given, or neither; exactly one of each is
    // needed.
    if (b8 == b16 || mono == stereo) return false;
    // Sound systems speak unsigned 8-bit and signed 16-bit.
    if (b8 != is_unsigned) return false;
    *bits = b8 ? 8 : 16;
    *channels = mono ? 1 : 2;
    return true;
}

// Makes a library on the first back-end that connects, with the chosen
// output device running. A system that answers is the one used: when its
// device is missing or does not start, init fails rather than play through
// the next system. Returns an error code.
int open_library(int rate, int channel_count, std::unique_ptr<Library>& made) {
    // Each back-end gets a Library of its own. Leaving the pass early destroys it, and its
    // destructor disconnects, which is harmless when the connection was never made.
    for (Backend* backend : fsound::backends()) {
        std::unique_ptr<Library> lib(new (std::nothrow) Library(*backend, rate));
        if (!lib || !lib->spectrum.ok()) return FSOUND_ERR_MEMORY;
        lib->output.rate = rate;
        // The channels must exist before connect(), because from then on the back-end's threads
        // may call into this object.
        lib->output.channels.reset(new (std::nothrow) Channel[channel_count]);
        if (!lib->output.channels) return FSOUND_ERR_MEMORY;
        lib->output.channel_count = channel_count;
        if (!backend->connect(*lib)) continue;
        // Looked up for driver 0 too, so init fails when the system lists no default device.
        const std::optional<std::string> sink = device_name(*backend, false, output_driver);
        if (!sink) return FSOUND_ERR_INIT;
        // To the back-end an empty name means the default, so the system itself picks the device
        // when the stream opens.
        lib->output_device = output_driver == 0 ? std::string() : *sink;
        if (!ensure_output(*lib)) return FSOUND_ERR_INIT;
        made = std::move(lib);
        return FSOUND_ERR_NONE;
    }
    return FSOUND_ERR_INIT;
}

}  // namespace

float FSOUND_GetVersion() { return VERSION; }

FSOUND_BOOL FSOUND_SetOutput(int type) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    output_type = type;
    return 1;
}

FSOUND_BOOL FSOUND_SetDriver(int driver) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    output_driver = driver;
    return 1;
}

FSOUND_BOOL FSOUND_SetMixer(int mixer) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    mixer_type = mixer;
    return 1;
}

int FSOUND_GetOutput() { return output_type; }

FSOUND_BOOL FSOUND_Init(int mix_rate, int max_channels, unsigned int) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    if (mix_rate < MIN_RATE || mix_rate > MAX_RATE || max_channels < 1 ||
        max_channels > MAX_CHANNELS)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    // The global is passed straight in, but it stays null unless everything worked, so a failed
    // init can be tried again.
    const int error = open_library(mix_rate, max_channels, library);
    if (error != FSOUND_ERR_NONE) return fail(error, FSOUND_BOOL{0});
    return 1;
}

void FSOUND_Close() {
    if (!library) return;
    library.reset();
    // The program may still hold the pointer from FSOUND_DSP_GetSpectrum(), so it must read
    // silence from now on.
    std::fill(std::begin(spectrum_bins), std::end(spectrum_bins), 0.0f);
}

int FSOUND_GetError() { return last_error; }

FSOUND_BOOL FSOUND_Record_SetDriver(int driver) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    // The connection may have failed since init, and the device list needs a live one. A failure
    // here or below keeps the recording device chosen before.
    if (!reconnect(*lib)) return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    const std::optional<std::string> name = device_name(lib->backend, true, driver);
    if (!name) return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    lib->record_device = driver == 0 ? std::string() : *name;
    return 1;
}

FSOUND_SAMPLE* FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int default_rate,
                                   int volume, int pan, int priority) {
    Library* lib = need_library();
    if (lib == nullptr) return nullptr;
    int bits = 0, channels = 0;
    if (index != FSOUND_UNMANAGED || length <= 0 || !valid_mode(mode, &bits, &channels) ||
        default_rate != lib->rate || volume < 0 || volume > 255 || pan < 0 || pan > 255 ||
        priority < 0 || priority > 255)
        return fail(FSOUND_ERR_INVALID_PARAM, static_cast<FSOUND_SAMPLE*>(nullptr));
    std::unique_ptr<FSOUND_SAMPLE> sample(new (std::nothrow) FSOUND_SAMPLE);
    if (!sample) return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    sample->length = length;
    sample->channels = channels;
    sample->bits = bits;
    sample->rate = default_rate;
    sample->volume = volume;
    sample->pan = pan;
    // The length is widened before the multiplication, so a long sample does not overflow int.
    const std::size_t bytes = static_cast<std::size_t>(length) * sample->frame_bytes();
    sample->frames.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!sample->frames) return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    // Silence is the middle of the range: 128 for unsigned 8-bit frames, 0 for signed 16-bit ones.
    // The array was allocated without initial values.
    std::memset(sample->frames.get(), bits == 8 ? 128 : 0, bytes);
    // Growing the vector may throw. The local pointer still owns the sample then and frees it on
    // return.
    try {
        lib->samples.push_back(std::move(sample));
    } catch (const std::bad_alloc&) {
        return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    }
    return lib->samples.back().get();
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    Library* lib = need_library();
    if (lib == nullptr) return;
    if (!is_sample(*lib, sample)) {
        last_error = FSOUND_ERR_INVALID_PARAM;
        return;
    }
    // The recording and the channels must let go of the sample before it is erased below, or the
    // stream threads could go on using freed frames.
    if (lib->recording && lib->recording->sample == sample) stop_recording(*lib);
    for (int c = 0; c < lib->output.channel_count; ++c) {
        Channel& channel = lib->output.channels[c];
        if (channel.sample == sample) stop_channel(lib->output, channel);
    }
    std::erase_if(lib->samples, [sample](const auto& owned) { return owned.get() == sample; });
}

FSOUND_BOOL FSOUND_Record_StartSample(FSOUND_SAMPLE* sample, FSOUND_BOOL loop) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    stop_recording(*lib);
    // The mixer must not read what the input is about to overwrite.
    for (int c = 0; c < lib->output.channel_count; ++c) {
        Channel& channel = lib->output.channels[c];
        if (channel.sample == sample) stop_channel(lib->output, channel);
    }
    std::unique_ptr<Recording> rec(new (std::nothrow) Recording);
    if (!rec) return fail(FSOUND_ERR_MEMORY, FSOUND_BOOL{0});
    rec->looping = loop != 0;
    rec->sample = sample;
    rec->frames = sample->frames.get();
    rec->length_bytes = static_cast<std::size_t>(sample->length) * sample->frame_bytes();
    if (!reconnect(*lib)) return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    rec->start_alive = lib->alive.load();
    rec->last_data_alive.store(rec->start_alive);
    lib->capturing.store(rec.get());
    // From before the opening, so that the ticks its wait starts go on.
    lib->recording_runs.store(true);
    const fsound::StreamFormat format{sample->rate, 2, sample->bits};
    if (!lib->backend.open_input(lib->record_device, format)) {
        lib->backend.close_input();
        lib->capturing.store(nullptr);
        lib->recording_runs.store(false);
        return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    }
    rec->stream_open = true;
    // The input stream's opening took alive time; the recording starts now.
    rec->start_alive = lib->alive.load();
    rec->last_data_alive.store(rec->start_alive);
    lib->record_position = 0;
    lib->recording = std::move(rec);
    lib->busy_alive.store(lib->alive.load());
    return 1;
}

int FSOUND_Record_GetPosition() {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    return update_recording(*lib);
}

FSOUND_BOOL FSOUND_Record_Stop() {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    stop_recording(*lib);
    return 1;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    Library* lib = need_library();
    if (lib == nullptr) return -1;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, -1);
    if (lib->recording && lib->recording->sample == sample) {
        update_recording(*lib);
        // Playing what the input is still writing would read torn frames.
        if (lib->recording) return fail(FSOUND_ERR_INVALID_PARAM, -1);
    }
    Output& output = lib->output;
    if (channel != FSOUND_FREE && (channel < 0 || channel >= output.channel_count))
        return fail(FSOUND_ERR_INVALID_PARAM, -1);
    if (!ensure_output(*lib)) return fail(FSOUND_ERR_PLAY, -1);
    const std::int64_t now = lib->backend.now_ns();
    int index = channel;
    if (channel == FSOUND_FREE) {
        for (int c = 0; c < output.channel_count && index < 0; ++c) {
            if (!channel_sounding(*lib, output.channels[c], now)) index = c;
        }
        if (index < 0) return fail(FSOUND_ERR_CHANNEL_ALLOC, -1);
    } else {
        stop_channel(output, output.channels[index]);
    }
    Channel& chosen = output.channels[index];
    // Unity at volume 255; pan 128 leaves both sides at full level.
    const float volume = static_cast<float>(sample->volume) / 255.0f;
    const auto pan = static_cast<float>(sample->pan);
    chosen.sample = sample;
    chosen.position = 0;
    chosen.gain_left = volume * (pan <= 128 ? 1.0f : (255 - pan) / 127.0f);
    chosen.gain_right = volume * (pan >= 128 ? 1.0f : pan / 128.0f);
    chosen.end_frame.store(INT64_MAX);
    chosen.state.store(PLAYING);
    lib->busy_alive.store(lib->alive.load());
    return index;
}

// A result of 0 can mean a silent channel, a bad number or a closed library; only the last two set
// the error code.
FSOUND_BOOL FSOUND_IsPlaying(int channel) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (channel < 0 || channel >= lib->output.channel_count)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    return channel_sounding(*lib, lib->output.channels[channel], lib->backend.now_ns()) ? 1 : 0;
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() {
    Library* lib = need_library();
    // The unit is part of the Library, so this pointer ends with FSOUND_Close().
    return lib == nullptr ? nullptr : &lib->fft_unit;
}

FSOUND_BOOL FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, FSOUND_BOOL active) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (unit != &lib->fft_unit) return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    unit->active = active != 0;
    return 1;
}

float* FSOUND_DSP_GetSpectrum() {
    Library* lib = need_library();
    if (lib == nullptr) return spectrum_bins;
    Output& output = lib->output;
    const std::int64_t now = lib->backend.now_ns();
    bool sounding = false;
    for (int c = 0; c < output.channel_count; ++c) {
        sounding = channel_sounding(*lib, output.channels[c], now) || sounding;
    }
    if (!lib->fft_unit.active || !sounding) {
        std::fill(std::begin(spectrum_bins), std::end(spectrum_bins), 0.0f);
        return spectrum_bins;
    }
    const std::int64_t heard = heard_frame(output, now);
    const std::int64_t written = output.frames_written.load(std::memory_order_acquire);
    float* in = lib->spectrum.input();
    constexpr auto SIZE = static_cast<std::int64_t>(fsound::Spectrum::SIZE);
    for (std::int64_t i = 0; i < SIZE; ++i) {
        const std::int64_t frame = heard - SIZE + i;
        const bool kept = frame >= 0 && written - frame <= static_cast<std::int64_t>(RING_FRAMES);
        in[i] =
            kept ? output.ring[frame & (RING_FRAMES - 1)].load(std::memory_order_relaxed) : 0.0f;
    }
    lib->spectrum.compute_in_place(spectrum_bins);
    return spectrum_bins;
}

// Leaves the error code alone, unlike the program's calls. The library keeps ownership of the
// frames.
fsound::SampleData fsound::sample_data(FSOUND_SAMPLE* sample) {
    if (!library || !is_sample(*library, sample)) return {};
    return {sample->frames.get(), sample->length, sample->channels, sample->bits};
}
