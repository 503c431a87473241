// The sound library's recording rules: a recording fills its sample from
// the input stream, and ends when the sample is full, when the program stops
// it, or by the clock: an input that failed keeps time by alive time, one
// that stalled is completed with silence at its deadline.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/fsound/core/library.h"

namespace fsound::core {
namespace {

// A recording whose input has delivered nothing for RECORD_STALL is
// completed with silence RECORD_GRACE after its nominal end; one whose input
// still delivers is given until RECORD_LIMIT after it.
constexpr std::int64_t RECORD_STALL = 500 * MS;
constexpr std::int64_t RECORD_GRACE = 500 * MS;
constexpr std::int64_t RECORD_LIMIT = 1000 * MS;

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

}  // namespace

// A recording whose input failed keeps time by the alive clock; one whose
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

// A take stopped early holds silence after what it recorded, never the end
// of an earlier take.
void stop_recording(Library& lib) {
    if (!lib.recording) return;
    const int position = update_recording(lib);
    if (!lib.recording) return;
    close_record_stream(lib, *lib.recording);
    if (!lib.recording->looping) silence_rest(*lib.recording);
    finish_recording(lib, position);
}

int start_recording(Library& lib, FSOUND_SAMPLE* sample, bool loop) {
    stop_recording(lib);
    // The mixer must not read what the input is about to overwrite.
    for (int c = 0; c < lib.output.channel_count; ++c) {
        Channel& channel = lib.output.channels[c];
        if (channel.sample == sample) stop_channel(lib.output, channel);
    }
    std::unique_ptr<Recording> rec(new (std::nothrow) Recording);
    if (!rec) return FSOUND_ERR_MEMORY;
    rec->looping = loop;
    rec->sample = sample;
    rec->frames = sample->frames.get();
    rec->length_bytes = static_cast<std::size_t>(sample->length) * sample->frame_bytes();
    if (!reconnect(lib)) return FSOUND_ERR_RECORD;
    rec->start_alive = lib.alive.load();
    rec->last_data_alive.store(rec->start_alive);
    lib.capturing.store(rec.get());
    // From before the opening, so that the ticks its wait starts go on.
    lib.recording_runs.store(true);
    const StreamFormat format{sample->rate, 2, sample->bits};
    if (!lib.backend.open_input(lib.record_device, format)) {
        lib.backend.close_input();
        lib.capturing.store(nullptr);
        lib.recording_runs.store(false);
        return FSOUND_ERR_RECORD;
    }
    rec->stream_open = true;
    // The input stream's opening took alive time; the recording starts now.
    rec->start_alive = lib.alive.load();
    rec->last_data_alive.store(rec->start_alive);
    lib.record_position = 0;
    lib.recording = std::move(rec);
    lib.busy_alive.store(lib.alive.load());
    // A playback is likely next: the output is opened while the recording
    // runs, without a wait for it to start (the recording's own start is
    // not held up), and lingers after it. A failure here is the next
    // playback's to report.
    ensure_output(lib);
    return FSOUND_ERR_NONE;
}

// --- Engine side.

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

}  // namespace fsound::core
