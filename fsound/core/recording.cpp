// The sound library's recording rules: a recording fills its sample from
// the input stream, and ends when the sample is full, when the program stops
// it, or by the clock: an input that failed keeps time by alive time, one
// that never started, stalled or is too slow is completed with silence at
// its deadline.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "fsound/core/library.h"

namespace fsound::core {
namespace {

// A recording ends once its sample holds its whole length of what the input
// delivered, however late and in whatever pieces that comes: its deadlines
// follow the input's own pace, not the clock from the start.
// - Until its first delivery the input is starting. A server may hold a new
//   stream for its source's latency first: a sink's monitor, while a player
//   with large buffers plays into the sink, delivers nothing until the sink
//   has played out what it rendered ahead, up to two seconds on PulseAudio.
//   An input that has delivered nothing after RECORD_FIRST_DATA is completed
//   with silence.
// - From its first delivery on, the input is stalled once nothing has come
//   for RECORD_STALL longer than its latest delivery lasted (a source that
//   delivers in bursts, or in large fragments or periods, is quiet for about
//   that long between them). A stalled input is completed with silence
//   RECORD_GRACE after the sample's length has passed since its first
//   delivery.
// - One that still delivers, but slower than it plays, is completed
//   RECORD_LIMIT after that.
// So a one-second take ends within five seconds of its start on a source
// that is slow to start and then slow to deliver: long enough for every
// sound system's latency, short enough that a user who pressed the key is
// not left wondering whether the program hangs. A frozen server shows the
// same way (nothing delivered, or the deliveries stop), and a lost one
// fails the stream at once.
constexpr std::int64_t RECORD_FIRST_DATA = 3000 * MS;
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

// Ends the recording at `position`, of which the last `missing` frames the
// input never delivered.
void finish_recording(Library& lib, int position, int missing) {
    close_record_stream(lib, *lib.recording);
    lib.record_position = position;
    lib.record_missing = missing;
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

// The input has delivered too little by its deadline (see above).
bool past_deadline(const Recording& rec, std::int64_t alive) {
    const std::int64_t first = rec.first_data_alive.load();
    if (first < 0) return alive - rec.start_alive >= RECORD_FIRST_DATA;
    const std::int64_t nominal = frames_to_ns(rec.sample->length, rec.sample->rate);
    const std::int64_t since_first = alive - first;
    const bool stalled =
        alive - rec.last_data_alive.load() >= RECORD_STALL + rec.last_delivery_ns.load();
    return (stalled && since_first >= nominal + RECORD_GRACE) ||
           since_first >= nominal + RECORD_LIMIT;
}

// Frames the running recording's input has delivered.
int delivered_frames(const Recording& rec) {
    return static_cast<int>(rec.bytes_written.load(std::memory_order_acquire) /
                            rec.sample->frame_bytes());
}

}  // namespace

// A recording whose input failed keeps time by the alive clock; one whose
// input delivered too little by its deadline is completed with silence.
int update_recording(Library& lib) {
    Recording* rec = lib.recording.get();
    if (rec == nullptr) return lib.record_position;
    const int length = rec->sample->length;
    const int delivered = delivered_frames(*rec);
    if (rec->looping) return delivered % length;
    if (delivered >= length) {
        finish_recording(lib, length, 0);
        return length;
    }
    const std::int64_t alive = lib.alive.load();
    if (rec->failed.load()) {
        close_record_stream(lib, *rec);
        silence_rest(*rec);
        const int kept = delivered_frames(*rec);  // nothing writes any more
        const auto by_clock = static_cast<std::int64_t>(
            static_cast<double>(alive - rec->start_alive) * 1e-9 * rec->sample->rate);
        const int position = static_cast<int>(std::clamp<std::int64_t>(by_clock, kept, length));
        if (position >= length) finish_recording(lib, length, length - kept);
        return position;
    }
    if (past_deadline(*rec, alive)) {
        close_record_stream(lib, *rec);
        silence_rest(*rec);
        finish_recording(lib, length, length - delivered_frames(*rec));
        return length;
    }
    return delivered;
}

int recording_missing(Library& lib) {
    update_recording(lib);
    return lib.recording ? 0 : lib.record_missing;
}

// A take stopped early holds silence after what it recorded, never the end
// of an earlier take.
void stop_recording(Library& lib) {
    if (!lib.recording) return;
    const int position = update_recording(lib);
    if (!lib.recording) return;
    close_record_stream(lib, *lib.recording);
    if (!lib.recording->looping) silence_rest(*lib.recording);
    // A failed input's position runs ahead of what it delivered, in silence.
    finish_recording(lib, position, std::max(0, position - delivered_frames(*lib.recording)));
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
    // The input stream's opening took alive time; the recording starts now,
    // also for what it delivered while it opened.
    rec->start_alive = lib.alive.load();
    rec->last_data_alive.store(rec->start_alive);
    if (rec->first_data_alive.load() >= 0) rec->first_data_alive.store(rec->start_alive);
    lib.record_position = 0;
    lib.record_missing = 0;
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
void capture_frames(Library& lib, const void* bytes, std::size_t size) {
    Recording* rec = lib.capturing.load(std::memory_order_acquire);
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
    const std::int64_t now = lib.alive.load();
    if (rec->first_data_alive.load(std::memory_order_relaxed) < 0)
        rec->first_data_alive.store(now, std::memory_order_relaxed);
    rec->last_data_alive.store(now, std::memory_order_relaxed);
    rec->last_delivery_ns.store(
        frames_to_ns(static_cast<std::int64_t>(size / in_frame), rec->sample->rate),
        std::memory_order_relaxed);
    rec->bytes_written.store(pos, std::memory_order_release);
}

void fail_input(Library& lib) {
    if (Recording* rec = lib.capturing.load()) rec->failed.store(true);
}

}  // namespace fsound::core
