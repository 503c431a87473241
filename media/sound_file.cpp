// A stretch of a sound file as the program's take: libsndfile reads it block
// by block, and libsamplerate brings each block to the program's rate as it
// comes, so that a file costs a few blocks of memory whatever its header
// claims.
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <span>
#include <vector>

#include "media/media.h"
#include "media/reasons.h"

namespace {

// Samples (of all channels) read from the file at a time, and frames of the
// converter's output taken at a time.
constexpr sf_count_t BLOCK_SAMPLES = 16384;
constexpr long OUTPUT_BLOCK = 4096;
// A finite sample beyond this many times full scale counts as this many:
// far above any sound, and low enough that the converter's sums of such
// samples stay finite.
constexpr double SAMPLE_LIMIT = 1e6;

using media::fail;

// Seconds as the reasons give them: three decimals, or in the shorter form
// where three decimals would run long (an offset of 1e308 s).
void seconds_text(double seconds, char* text, std::size_t size) {
    if (std::fabs(seconds) < 1e9)
        std::snprintf(text, size, "%.3f", seconds);
    else
        std::snprintf(text, size, "%g", seconds);
}

short to_short(float value) {
    const double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    if (std::isnan(scaled)) return 0;
    if (scaled > 32767.0) return 32767;
    if (scaled < -32768.0) return -32768;
    return static_cast<short>(scaled);
}

// Reads the file from its current position a block at a time, each frame
// the average of its channels, and counts the samples that were not numbers.
class mono_reader {
public:
    mono_reader(SNDFILE* file, int channels)
        : file_(file),
          channels_(channels),
          block_frames_(std::max<sf_count_t>(1, BLOCK_SAMPLES / channels)),
          interleaved_(static_cast<std::size_t>(block_frames_) * channels),
          mono_(static_cast<std::size_t>(block_frames_)) {}

    // Up to `wanted` frames (no more than a block); fewer where the file
    // ends or breaks off, none at its end.
    std::span<const float> next(sf_count_t wanted) {
        const sf_count_t asked = std::min(wanted, block_frames_);
        const sf_count_t got = asked > 0 ? sf_readf_double(file_, interleaved_.data(), asked) : 0;
        const auto frames = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = 0.0;
            for (int c = 0; c < channels_; ++c)
                sum += sample_value(interleaved_[i * static_cast<std::size_t>(channels_) + c]);
            mono_[i] = static_cast<float>(sum / channels_);
        }
        return {mono_.data(), frames};
    }

    int non_numbers() const { return non_numbers_; }

private:
    double sample_value(double value) {
        if (std::isfinite(value)) return std::clamp(value, -SAMPLE_LIMIT, SAMPLE_LIMIT);
        if (non_numbers_ < std::numeric_limits<int>::max()) ++non_numbers_;
        if (std::isnan(value)) return 0.0;
        return value > 0 ? 1.0 : -1.0;
    }

    SNDFILE* file_;
    int channels_;
    sf_count_t block_frames_;
    std::vector<double> interleaved_;
    std::vector<float> mono_;
    int non_numbers_ = 0;
};

// Own the open sound file and the converter.
struct sound_file {
    SNDFILE* file = nullptr;
    ~sound_file() {
        if (file != nullptr) sf_close(file);
    }
};
struct converter_deleter {
    void operator()(SRC_STATE* state) const { src_delete(state); }
};

// What a read from `start` gave nothing of: the file ends there after all
// (it was cut, or its header claims more than it holds).
bool nothing_from(double offset, sf_count_t start, char* reason, std::size_t reason_size) {
    if (start == 0) return fail(reason, reason_size, "holds no sound");
    char at[32];
    seconds_text(offset, at, sizeof at);
    char text[MEDIA_REASON_SIZE];
    std::snprintf(text, sizeof text, "holds no sound from %s s on (it ends before its header says)",
                  at);
    return fail(reason, reason_size, text);
}

// Moves to frame `frame`, where a read begins that is for `offset`. A file
// just opened is at its first frame already: a seek there would fail where
// its first block of frames is cut short.
bool seek(SNDFILE* file, sf_count_t frame, double offset, char* reason, std::size_t reason_size) {
    if (frame == 0 || sf_seek(file, frame, SEEK_SET) >= 0) return true;
    char at[32];
    seconds_text(offset, at, sizeof at);
    char text[MEDIA_REASON_SIZE];
    std::snprintf(text, sizeof text, "cannot find %s s in it (%s)", at, sf_strerror(file));
    return fail(reason, reason_size, text);
}

// The file's frames from `start`, at its own rate.
bool read_as_it_is(SNDFILE* file, mono_reader& reader, sf_count_t start, double offset,
                   short* frames, int count, media_sound* found, char* reason,
                   std::size_t reason_size) {
    if (!seek(file, start, offset, reason, reason_size)) return false;
    int got = 0;
    while (got < count) {
        const std::span<const float> block = reader.next(count - got);
        if (block.empty()) break;
        for (const float value : block) frames[got++] = to_short(value);
    }
    if (got == 0) return nothing_from(offset, start, reason, reason_size);
    found->frames_from_file = got;
    return true;
}

// The file's frames from `start`, at `file_rate`, brought to `rate`.
bool read_converted(SNDFILE* file, mono_reader& reader, sf_count_t file_frames, int file_rate,
                    sf_count_t start, double offset, int rate, short* frames, int count,
                    media_sound* found, char* reason, std::size_t reason_size) {
    // Output frame j of the converter lies at input frame j / ratio. Some
    // of the file before `start` goes in first, so that the filter begins
    // on the sound rather than on silence: a whole number of output frames'
    // worth (`lead` input frames, `lead_out` output frames), at least the
    // filter's reach where the file has that much before `start`.
    const double ratio = static_cast<double>(rate) / file_rate;
    const int common = std::gcd(rate, file_rate);
    const sf_count_t unit = file_rate / common;  // input frames per rate / common outputs
    // How far the filter reaches either side of an output frame: about 140
    // input frames where the file's rate is the lower, and wider by the
    // ratio where it is the higher. 256 so widened covers it.
    const auto reach = static_cast<sf_count_t>(std::ceil(256.0 / std::min(ratio, 1.0)));
    constexpr sf_count_t WANTED_LEAD = 2048;
    const sf_count_t units = std::min(
        start / unit, std::max(std::min(start, WANTED_LEAD) / unit, (reach + unit - 1) / unit));
    const sf_count_t lead = units * unit;
    const long lead_out = static_cast<long>(units * (rate / common));
    if (!seek(file, start - lead, offset, reason, reason_size)) return false;
    const sf_count_t needed = static_cast<sf_count_t>(std::ceil(count / ratio)) + lead + reach;

    int error = 0;
    const std::unique_ptr<SRC_STATE, converter_deleter> converter(
        src_new(SRC_SINC_BEST_QUALITY, 1, &error));
    if (converter == nullptr) return fail(reason, reason_size, src_strerror(error));
    std::vector<float> output(OUTPUT_BLOCK);
    SRC_DATA data{};
    data.src_ratio = ratio;
    std::span<const float> input;
    sf_count_t read = 0;
    const long wanted = lead_out + count;
    long made = 0;
    while (made < wanted) {
        if (input.empty() && data.end_of_input == 0) {
            input = reader.next(needed - read);
            read += static_cast<sf_count_t>(input.size());
            if (input.empty() || read >= needed) data.end_of_input = 1;
        }
        data.data_in = input.data();
        data.input_frames = static_cast<long>(input.size());
        data.data_out = output.data();
        data.output_frames = std::min(OUTPUT_BLOCK, wanted - made);
        error = src_process(converter.get(), &data);
        if (error != 0) return fail(reason, reason_size, src_strerror(error));
        input = input.subspan(static_cast<std::size_t>(data.input_frames_used));
        for (long j = 0; j < data.output_frames_gen; ++j)
            if (made + j >= lead_out) frames[made + j - lead_out] = to_short(output[j]);
        made += data.output_frames_gen;
        if (data.end_of_input != 0 && input.empty() && data.output_frames_gen == 0) break;
    }
    if (read <= lead) return nothing_from(offset, start, reason, reason_size);
    // Output frame k lies at input frame start + k / ratio.
    const sf_count_t after_start = std::min(file_frames - start, read - lead);
    const double from_file = std::ceil(static_cast<double>(after_start) * ratio);
    found->frames_from_file = from_file < count ? static_cast<int>(from_file) : count;
    // Past the file's end the converter's filter only rings out.
    std::fill(frames + found->frames_from_file, frames + count, short{0});
    return true;
}

bool read_sound(const char* path, double offset, int rate, short* frames, int count,
                media_sound* found, char* reason, std::size_t reason_size) {
    // Non-blocking: a FIFO's open would otherwise wait for a writer.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(reason, reason_size, std::strerror(errno));
    struct stat st = {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool directory = S_ISDIR(st.st_mode);
        close(fd);
        return fail(reason, reason_size, directory ? std::strerror(EISDIR) : "not a regular file");
    }
    if (st.st_size == 0) {
        close(fd);
        return fail(reason, reason_size, "empty file");
    }
    SF_INFO info{};
    sound_file sound;
    // libsndfile closes the descriptor with the file.
    sound.file = sf_open_fd(fd, SFM_READ, &info, 1);
    char text[MEDIA_REASON_SIZE];
    if (sound.file == nullptr) {
        std::snprintf(text, sizeof text, "not a sound file that can be read (%s)",
                      sf_strerror(nullptr));
        return fail(reason, reason_size, text);
    }
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0)
        return fail(reason, reason_size, "holds no sound");
    // What the converter can bring to `rate`, and no more than a block-wise
    // read of a second at the highest rate serves.
    const int lowest = (rate + MEDIA_MAX_RATIO - 1) / MEDIA_MAX_RATIO;
    const int highest = std::min(MEDIA_MAX_RATE, rate * MEDIA_MAX_RATIO);
    if (info.samplerate < lowest || info.samplerate > highest) {
        std::snprintf(text, sizeof text,
                      "a rate of %d Hz is not one this program reads (%d Hz to %g kHz)",
                      info.samplerate, lowest, highest / 1000.0);
        return fail(reason, reason_size, text);
    }
    if (info.channels > MEDIA_MAX_CHANNELS) {
        std::snprintf(text, sizeof text, "%d channels are more than this program reads (1 to %d)",
                      info.channels, MEDIA_MAX_CHANNELS);
        return fail(reason, reason_size, text);
    }
    const double file_seconds = static_cast<double>(info.frames) / info.samplerate;
    // The first frame, where it lies within the file (the comparison in
    // floating point: an offset of 1e308 s has no frame number).
    const double first = std::round(offset * info.samplerate);
    const sf_count_t start = offset >= 0.0 && first < static_cast<double>(info.frames)
                                 ? static_cast<sf_count_t>(first)
                                 : info.frames;
    if (start >= info.frames) {
        char at[32], length[32];
        seconds_text(offset, at, sizeof at);
        seconds_text(file_seconds, length, sizeof length);
        std::snprintf(text, sizeof text, "%s s lies at or past the end of its sound (%s s)", at,
                      length);
        return fail(reason, reason_size, text);
    }

    std::fill(frames, frames + count, short{0});
    found->file_seconds = file_seconds;
    mono_reader reader(sound.file, info.channels);
    const bool read = info.samplerate == rate
                          ? read_as_it_is(sound.file, reader, start, offset, frames, count, found,
                                          reason, reason_size)
                          : read_converted(sound.file, reader, info.frames, info.samplerate, start,
                                           offset, rate, frames, count, found, reason, reason_size);
    found->non_numbers = reader.non_numbers();
    return read;
}

}  // namespace

bool media_read_sound(const char* path, double offset, int rate, short* frames, int count,
                      media_sound* found, char* reason, std::size_t reason_size) {
    return media::without_exceptions(reason, reason_size, [&] {
        return read_sound(path, offset, rate, frames, count, found, reason, reason_size);
    });
}
