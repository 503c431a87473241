// The sound library on the PulseAudio client library and FFTW.
//
// Threads: the program calls every operation from its main thread; libpulse
// runs its own main-loop thread, which calls the stream callbacks with the
// main-loop lock held. The main thread takes that lock only for short,
// non-blocking control calls (opening and closing streams, device lists)
// and never while it waits for anything but the server's reply. Everything
// the audio callbacks share with the main thread is an atomic or the
// lock-free analysis ring; the callbacks allocate nothing.
//
// Faults: every wait on the server has a deadline, and the operations the
// program polls (position, playing, spectrum) also judge progress by the
// wall clock, so a dead or stalled server ends recordings and playbacks
// instead of freezing them.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound_pulse_access.h"
#include "platform/spectrum.h"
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

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr float VERSION = 3.75f;
constexpr int MIN_RATE = 4000;
constexpr int MAX_RATE = 192000;
constexpr int MAX_CHANNELS = 4095;
constexpr auto SERVER_TIMEOUT = 2s;             // longest wait for one server reply
constexpr pa_usec_t OUTPUT_LATENCY_US = 20000;  // what the output stream asks for
constexpr pa_usec_t OUTPUT_REQUEST_US = 5000;
constexpr pa_usec_t INPUT_FRAGMENT_US = 10000;
// Without any write request for this long the output counts as dead.
constexpr auto OUTPUT_STALL_LIMIT = 1500ms;
// An idle server may let a new stream wait for its sink's latency (up to
// two seconds for a null sink) before it plays anything.
constexpr auto OUTPUT_START_LIMIT = 3s;
// A recording that has not filled its sample this long after its nominal
// end is completed with silence.
constexpr auto RECORD_GRACE = 500ms;
constexpr std::size_t RING_FRAMES = 1 << 16;  // analysis history, power of two
constexpr std::size_t MIX_BLOCK = 256;        // frames mixed per pass

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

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

// The playback side: output stream, mixer, analysis ring.
struct Output {
    pa_threaded_mainloop* loop = nullptr;
    int rate = 0;
    pa_stream* stream = nullptr;
    std::unique_ptr<Channel[]> channels;
    int channel_count = 0;

    // Odd while a mixer pass runs; lets the main thread wait for it.
    std::atomic<std::uint64_t> mix_epoch{0};
    std::atomic<std::int64_t> frames_written{0};
    // Steady-clock time at which the stream's playback clock read zero,
    // refreshed from the server's timing on every request.
    std::atomic<std::int64_t> clock_origin_ns{INT64_MIN};
    std::atomic<std::int64_t> last_request_ns{0};
    std::atomic<std::int64_t> requests{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> ready{false};

    // Mono (left and right averaged) copy of what was written, for analysis.
    std::array<std::atomic<float>, RING_FRAMES> ring{};
    std::array<float, std::size_t{2} * MIX_BLOCK> mix{};
};

struct Recording {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_stream* stream = nullptr;
    FSOUND_SAMPLE* sample = nullptr;
    std::uint8_t* frames = nullptr;
    std::size_t length_bytes = 0;
    bool looping = false;
    Clock::time_point start;
    std::atomic<std::size_t> bytes_written{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> ready{false};
};

struct Library {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::atomic<bool> context_failed{false};
    int rate = 0;
    Output output;
    std::unique_ptr<Recording> recording;
    // Position reported once a recording has ended.
    int record_position = 0;
    std::string record_device;  // empty: the server's default source
    std::vector<std::unique_ptr<FSOUND_SAMPLE>> samples;
    fsound::Spectrum spectrum;
    FSOUND_DSPUNIT fft_unit;

    ~Library();
};

int last_error = FSOUND_ERR_NONE;
int output_type = -1;
int output_driver = 0;
int mixer_type = 0;
std::unique_ptr<Library> library;
// Static so that the pointer handed out stays valid even after close.
float spectrum_bins[fsound::Spectrum::BINS] = {};

template <typename T>
T fail(int code, T result) {
    last_error = code;
    return result;
}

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

// --- Waiting for the server, always with a deadline. Called with the lock held.

struct Deadline {
    pa_threaded_mainloop* loop;
    bool expired = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->expired = true;
    pa_threaded_mainloop_signal(deadline->loop, 0);
}

template <typename Done>
bool wait_for(Library& lib, Done done, std::chrono::seconds limit = SERVER_TIMEOUT) {
    Deadline deadline{lib.loop};
    pa_time_event* timer = pa_context_rttime_new(
        lib.context,
        pa_rtclock_now() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count(),
        on_deadline, &deadline);
    while (!done() && !deadline.expired) pa_threaded_mainloop_wait(lib.loop);
    if (timer != nullptr) pa_threaded_mainloop_get_api(lib.loop)->time_free(timer);
    return done();
}

// Waits for an operation to complete; false when it did not in time.
bool complete(Library& lib, pa_operation* op) {
    if (op == nullptr) return false;
    const bool done =
        wait_for(lib, [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

void on_context_state(pa_context* context, void* userdata) {
    auto* lib = static_cast<Library*>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        lib->context_failed.store(true);
        lib->output.failed.store(true);
    }
    pa_threaded_mainloop_signal(lib->loop, 0);
}

// --- Device lists.

struct DeviceList {
    pa_threaded_mainloop* loop;
    std::string default_sink;
    std::string default_source;
    std::vector<std::string> names;  // in the server's order
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* list = static_cast<DeviceList*>(userdata);
    if (info != nullptr) {
        list->default_sink = info->default_sink_name ? info->default_sink_name : "";
        list->default_source = info->default_source_name ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(list->loop, 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* list = static_cast<DeviceList*>(userdata);
    if (eol == 0 && info != nullptr) list->names.emplace_back(info->name);
    pa_threaded_mainloop_signal(list->loop, 0);
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* list = static_cast<DeviceList*>(userdata);
    if (eol == 0 && info != nullptr) list->names.emplace_back(info->name);
    pa_threaded_mainloop_signal(list->loop, 0);
}

// Name of device `index`: 0 is the default, 1.. the others in the server's
// order. Nothing when there is no such device. Called with the lock held.
std::optional<std::string> device_name(Library& lib, bool sink, int index) {
    if (index < 0) return std::nullopt;
    DeviceList list{lib.loop, {}, {}, {}};
    if (!complete(lib, pa_context_get_server_info(lib.context, on_server_info, &list)))
        return std::nullopt;
    const std::string& default_name = sink ? list.default_sink : list.default_source;
    pa_operation* op = sink ? pa_context_get_sink_info_list(lib.context, on_sink_info, &list)
                            : pa_context_get_source_info_list(lib.context, on_source_info, &list);
    if (!complete(lib, op)) return std::nullopt;
    const bool has_default =
        std::find(list.names.begin(), list.names.end(), default_name) != list.names.end();
    if (index == 0) {
        if (!has_default) return std::nullopt;
        return default_name;
    }
    std::erase(list.names, default_name);
    if (static_cast<std::size_t>(index) > list.names.size()) return std::nullopt;
    return list.names[index - 1];
}

// --- The mixer, called on the main-loop thread.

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

void publish_clock(Output& output, pa_stream* stream) {
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream, &usec) == 0) {
        output.clock_origin_ns.store(now_ns() - static_cast<std::int64_t>(usec) * 1000,
                                     std::memory_order_release);
    }
}

void on_output_request(pa_stream* stream, std::size_t nbytes, void* userdata) {
    auto& output = *static_cast<Output*>(userdata);
    output.mix_epoch.fetch_add(1);
    constexpr std::size_t FRAME = 2 * sizeof(std::int16_t);
    while (nbytes >= FRAME) {
        void* data = nullptr;
        std::size_t size = nbytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) break;
        size = std::min(size, nbytes) / FRAME * FRAME;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        mix_into(output, static_cast<std::int16_t*>(data), size / FRAME);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        nbytes -= size;
    }
    publish_clock(output, stream);
    output.last_request_ns.store(now_ns());
    output.requests.fetch_add(1);
    output.mix_epoch.fetch_add(1);
    if (output.requests.load() <= 2) pa_threaded_mainloop_signal(output.loop, 0);
}

void on_output_timing(pa_stream* stream, void* userdata) {
    publish_clock(*static_cast<Output*>(userdata), stream);
}

void on_output_state(pa_stream* stream, void* userdata) {
    auto& output = *static_cast<Output*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) output.ready.store(true);
    if (!PA_STREAM_IS_GOOD(state)) output.failed.store(true);
    pa_threaded_mainloop_signal(output.loop, 0);
}

// --- Recording callbacks, on the main-loop thread.

void on_record_data(pa_stream* stream, std::size_t, void* userdata) {
    auto& rec = *static_cast<Recording*>(userdata);
    std::size_t pos = rec.bytes_written.load(std::memory_order_relaxed);
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        const auto* src = static_cast<const std::uint8_t*>(data);
        while (size > 0 && (rec.looping || pos < rec.length_bytes)) {
            if (pos >= rec.length_bytes) pos = 0;
            const std::size_t n = std::min(size, rec.length_bytes - pos);
            if (src != nullptr) {
                std::memcpy(rec.frames + pos, src, n);
                src += n;
            } else {  // a hole in the stream: silence
                std::memset(rec.frames + pos, rec.sample->bits == 8 ? 128 : 0, n);
            }
            pos += n;
            size -= n;
        }
        pa_stream_drop(stream);
    }
    rec.bytes_written.store(pos, std::memory_order_release);
}

void on_record_state(pa_stream* stream, void* userdata) {
    auto& rec = *static_cast<Recording*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) rec.ready.store(true);
    if (!PA_STREAM_IS_GOOD(state)) rec.failed.store(true);
    pa_threaded_mainloop_signal(rec.mainloop, 0);
}

}  // namespace

// --- Main-thread side.

namespace {

Library::~Library() {
    if (loop == nullptr) return;
    {
        MainloopLock lock(loop);
        for (pa_stream* stream : {recording ? recording->stream : nullptr, output.stream}) {
            if (stream == nullptr) continue;
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

Library* need_library() {
    if (!library) last_error = FSOUND_ERR_UNINITIALIZED;
    return library.get();
}

bool is_sample(const Library& lib, const FSOUND_SAMPLE* sample) {
    return sample != nullptr &&
           std::any_of(lib.samples.begin(), lib.samples.end(),
                       [sample](const auto& owned) { return owned.get() == sample; });
}

// Returns once no mixer pass that may have seen a channel before the
// caller took it back is still running.
void wait_for_mixer(const Output& output) {
    const std::uint64_t epoch = output.mix_epoch.load();
    if (epoch % 2 == 0) return;
    while (output.mix_epoch.load() == epoch) std::this_thread::yield();
}

bool output_dead(const Output& output, std::int64_t now) {
    return output.failed.load() ||
           now - output.last_request_ns.load() >
               std::chrono::duration_cast<std::chrono::nanoseconds>(OUTPUT_STALL_LIMIT).count();
}

// Output frame being heard now: the server's playback clock, carried
// forward by the wall clock since its last report, never past what was
// written.
std::int64_t heard_frame(const Output& output, std::int64_t now) {
    const std::int64_t origin = output.clock_origin_ns.load(std::memory_order_acquire);
    const std::int64_t written = output.frames_written.load(std::memory_order_acquire);
    if (origin == INT64_MIN) return 0;
    const auto heard = static_cast<std::int64_t>(static_cast<double>(now - origin) * 1e-9 *
                                                 static_cast<double>(output.rate));
    return std::clamp<std::int64_t>(heard, 0, written);
}

void stop_channel(const Output& output, Channel& channel) {
    int expected = PLAYING;
    if (channel.state.compare_exchange_strong(expected, FREE)) {
        wait_for_mixer(output);
    } else {
        channel.state.store(FREE);  // FREE or FINISHED: the mixer no longer looks at it
    }
}

// True while the channel can still be heard; hands it back to FREE once it
// cannot, or once the output has died.
bool channel_sounding(const Output& output, Channel& channel, std::int64_t now) {
    const int state = channel.state.load();
    if (state == FREE) return false;
    if (output_dead(output, now)) {
        stop_channel(output, channel);
        return false;
    }
    if (state == PLAYING) return true;
    if (heard_frame(output, now) < channel.end_frame.load()) return true;
    channel.state.store(FREE);
    return false;
}

// Closes the recording's stream; afterwards no callback touches `rec`.
void close_record_stream(Library& lib, Recording& rec) {
    if (rec.stream == nullptr) return;
    MainloopLock lock(lib.loop);
    pa_stream_set_read_callback(rec.stream, nullptr, nullptr);
    pa_stream_set_state_callback(rec.stream, nullptr, nullptr);
    pa_stream_disconnect(rec.stream);
    pa_stream_unref(rec.stream);
    rec.stream = nullptr;
}

void finish_recording(Library& lib, int position) {
    close_record_stream(lib, *lib.recording);
    lib.record_position = position;
    lib.recording.reset();
}

// What the input never delivered becomes silence.
void silence_rest(Recording& rec) {
    const std::size_t from = rec.bytes_written.load(std::memory_order_acquire);
    if (from < rec.length_bytes) {
        std::memset(rec.frames + from, rec.sample->bits == 8 ? 128 : 0, rec.length_bytes - from);
    }
}

// Brings the running recording up to date and returns its position. A
// recording whose input failed keeps time by the wall clock; one whose input
// stalled is completed at its deadline.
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
    const auto elapsed = Clock::now() - rec->start;
    const auto nominal = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(length) / rec->sample->rate));
    if (rec->failed.load() || lib.context_failed.load()) {
        if (rec->stream != nullptr) {
            close_record_stream(lib, *rec);
            silence_rest(*rec);
        }
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const auto by_clock = static_cast<std::int64_t>(seconds * rec->sample->rate);
        const int position =
            static_cast<int>(std::clamp<std::int64_t>(by_clock, delivered, length));
        if (position >= length) finish_recording(lib, length);
        return position;
    }
    if (elapsed >= nominal + RECORD_GRACE) {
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

// Connects, opens and starts the output. Returns an error code.
int open_output(Library& lib, int rate, int channel_count) {
    Output& output = lib.output;
    output.loop = lib.loop;
    output.rate = rate;
    output.channels.reset(new (std::nothrow) Channel[channel_count]);
    if (!output.channels) return FSOUND_ERR_MEMORY;
    output.channel_count = channel_count;

    pa_mainloop_api* api = pa_threaded_mainloop_get_api(lib.loop);
    lib.context = pa_context_new(api, "waterfall");
    if (lib.context == nullptr) return FSOUND_ERR_INIT;
    pa_context_set_state_callback(lib.context, on_context_state, &lib);
    if (pa_threaded_mainloop_start(lib.loop) < 0) return FSOUND_ERR_INIT;

    MainloopLock lock(lib.loop);
    if (pa_context_connect(lib.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return FSOUND_ERR_INIT;
    const bool connected = wait_for(lib, [&lib] {
        const pa_context_state_t state = pa_context_get_state(lib.context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!connected || pa_context_get_state(lib.context) != PA_CONTEXT_READY) return FSOUND_ERR_INIT;

    const std::optional<std::string> sink = device_name(lib, true, output_driver);
    if (!sink) return FSOUND_ERR_INIT;

    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 2};
    output.stream = pa_stream_new(lib.context, "waterfall output", &spec, nullptr);
    if (output.stream == nullptr) return FSOUND_ERR_INIT;
    pa_stream_set_state_callback(output.stream, on_output_state, &output);
    pa_stream_set_write_callback(output.stream, on_output_request, &output);
    pa_stream_set_latency_update_callback(output.stream, on_output_timing, &output);
    output.last_request_ns.store(now_ns());
    // The server's default buffer is about two seconds; ask for 20 ms in all.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(OUTPUT_LATENCY_US, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(OUTPUT_REQUEST_US, &spec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Not monotonic: while a new stream waits on an idle sink the
    // interpolated clock runs ahead, and held monotonic it would then stand
    // still for as long once the sink plays.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(output.stream, output_driver == 0 ? nullptr : sink->c_str(),
                                   &attr, flags, nullptr, nullptr) < 0)
        return FSOUND_ERR_INIT;
    const bool settled =
        wait_for(lib, [&output] { return output.ready.load() || output.failed.load(); });
    if (!settled || !output.ready.load() || output.failed.load()) {
        return pa_context_errno(lib.context) == PA_ERR_BUSY ? FSOUND_ERR_ALLOCATED
                                                            : FSOUND_ERR_INIT;
    }
    // The first request fills the buffer; the second shows the device
    // consuming it. Until then a playback or a recording would only wait.
    wait_for(
        lib, [&output] { return output.requests.load() >= 2 || output.failed.load(); },
        OUTPUT_START_LIMIT);
    if (output.failed.load()) return FSOUND_ERR_INIT;
    output.last_request_ns.store(now_ns());
    return FSOUND_ERR_NONE;
}

// Opens the input for `rec`. Returns an error code.
int open_input(Library& lib, Recording& rec) {
    const FSOUND_SAMPLE& sample = *rec.sample;
    const pa_sample_spec spec{sample.bits == 16 ? PA_SAMPLE_S16NE : PA_SAMPLE_U8,
                              static_cast<std::uint32_t>(sample.rate),
                              static_cast<std::uint8_t>(sample.channels)};
    MainloopLock lock(lib.loop);
    if (lib.context_failed.load()) return FSOUND_ERR_RECORD;
    rec.stream = pa_stream_new(lib.context, "waterfall recording", &spec, nullptr);
    if (rec.stream == nullptr) return FSOUND_ERR_RECORD;
    pa_stream_set_state_callback(rec.stream, on_record_state, &rec);
    pa_stream_set_read_callback(rec.stream, on_record_data, &rec);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(INPUT_FRAGMENT_US, &spec));
    const char* device = lib.record_device.empty() ? nullptr : lib.record_device.c_str();
    if (pa_stream_connect_record(rec.stream, device, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return FSOUND_ERR_RECORD;
    const bool settled = wait_for(lib, [&rec] { return rec.ready.load() || rec.failed.load(); });
    if (!settled || !rec.ready.load() || rec.failed.load()) return FSOUND_ERR_RECORD;
    return FSOUND_ERR_NONE;
}

bool valid_mode(unsigned int mode, int* bits, int* channels) {
    constexpr unsigned int KNOWN =
        FSOUND_8BITS | FSOUND_16BITS | FSOUND_MONO | FSOUND_STEREO | FSOUND_UNSIGNED;
    if ((mode & ~KNOWN) != 0) return false;
    const bool b8 = mode & FSOUND_8BITS, b16 = mode & FSOUND_16BITS;
    const bool mono = mode & FSOUND_MONO, stereo = mode & FSOUND_STEREO;
    const bool is_unsigned = mode & FSOUND_UNSIGNED;
    if (b8 == b16 || mono == stereo) return false;
    // The server speaks unsigned 8-bit and signed 16-bit only.
    if (b8 != is_unsigned) return false;
    *bits = b8 ? 8 : 16;
    *channels = mono ? 1 : 2;
    return true;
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
    std::unique_ptr<Library> lib(new (std::nothrow) Library);
    if (!lib || !lib->spectrum.ok()) return fail(FSOUND_ERR_MEMORY, FSOUND_BOOL{0});
    lib->rate = mix_rate;
    lib->loop = pa_threaded_mainloop_new();
    if (lib->loop == nullptr) return fail(FSOUND_ERR_INIT, FSOUND_BOOL{0});
    const int error = open_output(*lib, mix_rate, max_channels);
    if (error != FSOUND_ERR_NONE) return fail(error, FSOUND_BOOL{0});
    library = std::move(lib);
    return 1;
}

void FSOUND_Close() {
    if (!library) return;
    stop_recording(*library);
    library.reset();
    std::fill(std::begin(spectrum_bins), std::end(spectrum_bins), 0.0f);
}

int FSOUND_GetError() { return last_error; }

FSOUND_BOOL FSOUND_Record_SetDriver(int driver) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    std::optional<std::string> name;
    {
        MainloopLock lock(lib->loop);
        name = device_name(*lib, false, driver);
    }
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
    const std::size_t bytes = static_cast<std::size_t>(length) * sample->frame_bytes();
    sample->frames.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!sample->frames) return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    std::memset(sample->frames.get(), bits == 8 ? 128 : 0, bytes);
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
    const Clock::time_point start = Clock::now();
    stop_recording(*lib);
    // The mixer must not read what the input is about to overwrite.
    for (int c = 0; c < lib->output.channel_count; ++c) {
        Channel& channel = lib->output.channels[c];
        if (channel.sample == sample) stop_channel(lib->output, channel);
    }
    std::unique_ptr<Recording> rec(new (std::nothrow) Recording);
    if (!rec) return fail(FSOUND_ERR_MEMORY, FSOUND_BOOL{0});
    rec->mainloop = lib->loop;
    rec->looping = loop != 0;
    rec->sample = sample;
    rec->frames = sample->frames.get();
    rec->length_bytes = static_cast<std::size_t>(sample->length) * sample->frame_bytes();
    rec->start = start;
    const int error = open_input(*lib, *rec);
    if (error != FSOUND_ERR_NONE) {
        close_record_stream(*lib, *rec);
        return fail(error, FSOUND_BOOL{0});
    }
    lib->record_position = 0;
    lib->recording = std::move(rec);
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
    const std::int64_t now = now_ns();
    int index = -1;
    if (channel == FSOUND_FREE) {
        for (int c = 0; c < output.channel_count && index < 0; ++c) {
            if (!channel_sounding(output, output.channels[c], now)) index = c;
        }
        if (index < 0) return fail(FSOUND_ERR_CHANNEL_ALLOC, -1);
    } else if (channel >= 0 && channel < output.channel_count) {
        index = channel;
        stop_channel(output, output.channels[index]);
    } else {
        return fail(FSOUND_ERR_INVALID_PARAM, -1);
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
    return index;
}

FSOUND_BOOL FSOUND_IsPlaying(int channel) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (channel < 0 || channel >= lib->output.channel_count)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    return channel_sounding(lib->output, lib->output.channels[channel], now_ns()) ? 1 : 0;
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() {
    Library* lib = need_library();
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
    const std::int64_t now = now_ns();
    bool sounding = false;
    for (int c = 0; c < output.channel_count; ++c) {
        sounding = channel_sounding(output, output.channels[c], now) || sounding;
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

fsound::SampleData fsound::sample_data(FSOUND_SAMPLE* sample) {
    if (!library || !is_sample(*library, sample)) return {};
    return {sample->frames.get(), sample->length, sample->channels, sample->bits};
}
