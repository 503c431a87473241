// The sound library's mixer and software channels, and the clock of what is
// heard: the code that the program's thread and the back-end's share, the
// channels' ownership handed between them as fsound/core/library.h
// says.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <thread>

#include "fsound/core/library.h"

namespace fsound::core {
namespace {

// Without any render request for this long (alive time) the running output
// counts as dead.
constexpr std::int64_t OUTPUT_STALL_LIMIT = 1500 * MS;
// The heard clock is carried forward from the last timing report by the
// clock for at most this long; a back-end reports far more often.
constexpr std::int64_t LONGEST_EXTRAPOLATION = 250 * MS;

// --- The mixer, on the back-end's thread.

// The mixer's history of sums covers what a back-end may ask to mix again.
constexpr std::size_t HISTORY = Backend::REMIX_FRAMES;
static_assert((HISTORY & (HISTORY - 1)) == 0, "a power of two");

// Adds `count` frames of the channel's sample from its position, times
// `scale`, into `mix` (stereo floats, int16 scale).
void mix_channel(const Channel& channel, float* mix, std::size_t count, float scale) {
    const FSOUND_SAMPLE& sample = *channel.sample;
    const float gl = channel.gain_left * scale;
    const float gr = channel.gain_right * scale;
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

float* sums_of(Output& output, std::int64_t frame) {
    return &output.history[2 * (static_cast<std::size_t>(frame) & (HISTORY - 1))];
}

// Output frame `frame` as written: its sums clipped into `dst`, and its mono
// copy for the analysis.
void emit(Output& output, std::int64_t frame, std::int16_t* dst) {
    const float* sum = sums_of(output, frame);
    dst[0] = static_cast<std::int16_t>(std::clamp(sum[0], -32768.0f, 32767.0f));
    dst[1] = static_cast<std::int16_t>(std::clamp(sum[1], -32768.0f, 32767.0f));
    const float mono =
        (static_cast<float>(dst[0]) + static_cast<float>(dst[1])) * (0.5f / 32768.0f);
    output.ring[static_cast<std::size_t>(frame) & (RING_FRAMES - 1)].store(
        mono, std::memory_order_relaxed);
}

// The channel's finish: its last frame mixed, at output frame `end`.
void finish_channel(Channel& channel, std::int64_t end) {
    channel.end_frame.store(end);
    int expected = PLAYING;
    channel.state.compare_exchange_strong(expected, FINISHED);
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
            if (channel.first_frame == INT64_MAX) {
                channel.first_frame = written;
                channel.start_frame.store(written, std::memory_order_release);
            }
            const std::int64_t left = channel.sample->length - channel.position;
            const auto count =
                static_cast<std::size_t>(std::min(static_cast<std::int64_t>(block), left));
            mix_channel(channel, mix, count, 1.0f);
            channel.position += static_cast<std::int64_t>(count);
            if (channel.position >= channel.sample->length)
                finish_channel(channel, written + static_cast<std::int64_t>(count));
        }
        std::int16_t* dst = out + 2 * done;
        for (std::size_t i = 0; i < block; ++i) {
            const auto frame = written + static_cast<std::int64_t>(i);
            std::copy_n(mix + 2 * i, 2, sums_of(output, frame));
            emit(output, frame, dst + 2 * i);
        }
        written += static_cast<std::int64_t>(block);
        done += block;
    }
    output.frames_written.store(written, std::memory_order_release);
}

// Adds `count` frames of the channel from its position on, times `scale`,
// into the sums from output frame `at` on, moving its position on.
void add_to_sums(Output& output, Channel& channel, std::int64_t at, std::int64_t count,
                 float scale) {
    float* mix = output.mix.data();
    for (std::int64_t done = 0; done < count;) {
        const auto block =
            static_cast<std::size_t>(std::min(count - done, static_cast<std::int64_t>(MIX_BLOCK)));
        std::fill_n(mix, 2 * block, 0.0f);
        mix_channel(channel, mix, block, scale);
        for (std::size_t i = 0; i < block; ++i) {
            float* sum = sums_of(output, at + done + static_cast<std::int64_t>(i));
            sum[0] += mix[2 * i];
            sum[1] += mix[2 * i + 1];
        }
        channel.position += static_cast<std::int64_t>(block);
        done += static_cast<std::int64_t>(block);
    }
}

// Moves a playing channel that is not heard yet to start at output frame
// `from`: what it added to the sums since its first frame comes out, and
// goes in again from `from` up to `written`.
void move_channel(Output& output, Channel& channel, std::int64_t from, std::int64_t written) {
    if (channel.first_frame != INT64_MAX) {
        const std::int64_t mixed = channel.position;
        channel.position = 0;
        add_to_sums(output, channel, channel.first_frame, mixed, -1.0f);
    }
    channel.position = 0;
    channel.first_frame = from;
    channel.start_frame.store(from, std::memory_order_release);
    const std::int64_t length = channel.sample->length;
    add_to_sums(output, channel, from, std::min(written - from, length), 1.0f);
    if (channel.position >= length) finish_channel(channel, from + length);
}

// Returns once no mixer pass that may have seen a channel before the
// caller took it back is still running.
void wait_for_mixer(const Output& output) {
    const std::uint64_t epoch = output.mix_epoch.load();
    if (epoch % 2 == 0) return;
    while (output.mix_epoch.load() == epoch) std::this_thread::yield();
}

}  // namespace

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
    // A paused output asks for nothing; woken, it counts from its waking.
    if (output.idle_asked.load()) return false;
    if (!output.rendering.load())
        return alive - output.opened_alive.load() > Backend::START_LIMIT_NS;
    return alive - output.last_render_alive.load() > OUTPUT_STALL_LIMIT;
}

void stop_channel(const Output& output, Channel& channel) {
    int expected = PLAYING;
    if (channel.state.compare_exchange_strong(expected, FREE)) {
        wait_for_mixer(output);
    } else {
        channel.state.store(FREE);  // FREE or FINISHED: the mixer no longer looks at it
    }
}

bool channel_audible(const Output& output, const Channel& channel, std::int64_t now) {
    const int state = channel.state.load();
    if (state == FREE) return false;
    if (state == PLAYING) return true;
    return heard_frame(output, now) < channel.end_frame.load();
}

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

int free_channel(Library& lib, std::int64_t now) {
    for (int c = 0; c < lib.output.channel_count; ++c)
        if (!channel_sounding(lib, lib.output.channels[c], now)) return c;
    return -1;
}

void start_channel(Channel& channel, const FSOUND_SAMPLE* sample) {
    // Unity at volume 255; pan 128 leaves both sides at full level.
    const float volume = static_cast<float>(sample->volume) / 255.0f;
    const auto pan = static_cast<float>(sample->pan);
    channel.sample = sample;
    channel.position = 0;
    channel.gain_left = volume * (pan <= 128 ? 1.0f : (255 - pan) / 127.0f);
    channel.gain_right = volume * (pan >= 128 ? 1.0f : pan / 128.0f);
    channel.end_frame.store(INT64_MAX);
    channel.first_frame = INT64_MAX;
    channel.start_frame.store(INT64_MAX);
    channel.length = sample->length;
    channel.heard_position = 0;
    channel.state.store(PLAYING);
}

std::int64_t channel_heard_position(const Output& output, Channel& channel, std::int64_t now) {
    if (channel.state.load() == FREE) return channel.heard_position;
    const std::int64_t start = channel.start_frame.load(std::memory_order_acquire);
    if (start == INT64_MAX) return 0;
    channel.heard_position =
        std::clamp<std::int64_t>(heard_frame(output, now) - start, 0, channel.length);
    return channel.heard_position;
}

void heard_spectrum(Library& lib, std::int64_t now, float* bins) {
    Output& output = lib.output;
    const std::int64_t heard = heard_frame(output, now);
    const std::int64_t written = output.frames_written.load(std::memory_order_acquire);
    float* in = lib.spectrum.input();
    constexpr auto SIZE = static_cast<std::int64_t>(Spectrum::SIZE);
    for (std::int64_t i = 0; i < SIZE; ++i) {
        const std::int64_t frame = heard - SIZE + i;
        const bool kept = frame >= 0 && written - frame <= static_cast<std::int64_t>(RING_FRAMES);
        in[i] =
            kept ? output.ring[frame & (RING_FRAMES - 1)].load(std::memory_order_relaxed) : 0.0f;
    }
    lib.spectrum.compute_in_place(bins);
}

// --- The engine's side (core/engine.cpp hands the back-end's calls here).

void render_frames(Library& lib, std::int16_t* out, std::size_t frames) {
    lib.output.mix_epoch.fetch_add(1);
    mix_into(lib.output, out, frames);
    lib.output.last_render_alive.store(lib.alive.load());
    lib.output.rendering.store(true);
    lib.output.mix_epoch.fetch_add(1);
}

std::size_t remix_frames(Library& lib, std::int64_t from, std::int16_t* out, std::size_t frames) {
    const std::int64_t written = lib.output.frames_written.load(std::memory_order_relaxed);
    const std::int64_t first = lib.output.stream_base.load() + from;
    const std::int64_t count = written - first;
    if (from < 0 || count <= 0 || count > static_cast<std::int64_t>(std::min(frames, HISTORY)))
        return 0;
    lib.output.mix_epoch.fetch_add(1);
    // The sounds that started at `first` or later, or that the mixer has not
    // reached yet, start at `first`; those heard before stay as they are.
    bool moved = false;
    for (int c = 0; c < lib.output.channel_count; ++c) {
        Channel& channel = lib.output.channels[c];
        if (channel.state.load() != PLAYING || channel.first_frame < first) continue;
        move_channel(lib.output, channel, first, written);
        moved = true;
    }
    if (moved)
        for (std::int64_t i = 0; i < count; ++i) emit(lib.output, first + i, out + 2 * i);
    lib.output.mix_epoch.fetch_add(1);
    return moved ? static_cast<std::size_t>(count) : 0;
}

// Never past what was rendered. A back-end's clock may run on while its
// server is stopped: libpulse's interpolated one ran seconds past the stream
// and once, caught up, came out wrapped below zero, which overflowed the
// origin. A frame a second or more past what was rendered is no report.
void report_heard(Library& lib, std::int64_t at_ns, std::int64_t heard) {
    const std::int64_t base = lib.output.stream_base.load();
    const std::int64_t rendered = lib.output.frames_written.load(std::memory_order_acquire) - base;
    if (heard > rendered + lib.output.rate) return;
    const std::int64_t frame = base + std::clamp<std::int64_t>(heard, 0, rendered);
    const auto since_origin =
        static_cast<std::int64_t>(static_cast<double>(frame) * 1e9 / lib.output.rate);
    lib.output.origin_ns.store(at_ns - since_origin, std::memory_order_release);
    lib.output.report_ns.store(at_ns, std::memory_order_release);
}

}  // namespace fsound::core
