// A stretch of a sound file as the program's take: libsndfile reads it,
// libsamplerate brings it to the program's rate.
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
#include <numeric>
#include <vector>

#include "media/media.h"

namespace {

bool fail(char* reason, std::size_t size, const char* text) {
    std::snprintf(reason, size, "%s", text);
    return false;
}

short to_short(float value) {
    const double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
    if (scaled > 32767.0) return 32767;
    if (scaled < -32768.0) return -32768;
    return static_cast<short>(scaled);
}

// Reads up to `frames` frames from the file's current position, each the
// average of its channels; fewer where the file ends (or breaks off).
std::vector<float> read_mono(SNDFILE* file, int channels, sf_count_t frames) {
    std::vector<float> interleaved(static_cast<std::size_t>(frames) * channels);
    const sf_count_t got = sf_readf_float(file, interleaved.data(), frames);
    std::vector<float> mono(static_cast<std::size_t>(got > 0 ? got : 0));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
        mono[i] = static_cast<float>(sum / channels);
    }
    return mono;
}

// Owns the open sound file.
struct sound_file {
    SNDFILE* file = nullptr;
    ~sound_file() {
        if (file != nullptr) sf_close(file);
    }
};

}  // namespace

bool media_read_sound(const char* path, double offset, int rate, short* frames, int count,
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
    if (sound.file == nullptr) {
        char text[MEDIA_REASON_SIZE];
        std::snprintf(text, sizeof text, "not a sound file that can be read (%s)",
                      sf_strerror(nullptr));
        return fail(reason, reason_size, text);
    }
    if (info.frames <= 0 || info.samplerate <= 0 || info.channels <= 0)
        return fail(reason, reason_size, "holds no sound");
    const double file_seconds = static_cast<double>(info.frames) / info.samplerate;
    const bool in_range = offset >= 0.0 && offset < file_seconds + 1.0;
    const auto start =
        in_range ? static_cast<sf_count_t>(std::llround(offset * info.samplerate)) : info.frames;
    if (start >= info.frames) {
        char text[MEDIA_REASON_SIZE];
        std::snprintf(text, sizeof text, "%.3f s lies at or past the end of its sound (%.3f s)",
                      offset, file_seconds);
        return fail(reason, reason_size, text);
    }

    std::fill(frames, frames + count, short{0});
    found->file_seconds = file_seconds;
    if (info.samplerate == rate) {
        if (sf_seek(sound.file, start, SEEK_SET) < 0)
            return fail(reason, reason_size, sf_strerror(sound.file));
        const std::vector<float> mono = read_mono(sound.file, info.channels, count);
        for (std::size_t i = 0; i < mono.size(); ++i) frames[i] = to_short(mono[i]);
        found->frames_from_file = static_cast<int>(mono.size());
        return true;
    }

    // Output frame j of the converter lies at input frame j / ratio. Some
    // of the file before `start` goes in first, so that the filter begins
    // on the sound rather than on silence: a whole number of output frames'
    // worth (`lead` input frames, `lead_out` output frames).
    const double ratio = static_cast<double>(rate) / info.samplerate;
    const int common = std::gcd(rate, info.samplerate);
    const sf_count_t unit = info.samplerate / common;  // input frames per rate / common outputs
    constexpr sf_count_t WANTED_LEAD = 2048;
    const sf_count_t units = std::min(start, WANTED_LEAD) / unit;
    const sf_count_t lead = units * unit;
    const long lead_out = static_cast<long>(units * (rate / common));
    if (sf_seek(sound.file, start - lead, SEEK_SET) < 0)
        return fail(reason, reason_size, sf_strerror(sound.file));
    constexpr sf_count_t TAIL = 256;  // the filter's reach past the last frame wanted
    const auto needed = static_cast<sf_count_t>(std::ceil(count / ratio)) + lead + TAIL;
    std::vector<float> input = read_mono(sound.file, info.channels, needed);
    if (input.empty()) return fail(reason, reason_size, "holds no sound");
    std::vector<float> output(static_cast<std::size_t>(lead_out + count + TAIL));
    SRC_DATA data{};
    data.data_in = input.data();
    data.input_frames = static_cast<long>(input.size());
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size());
    data.end_of_input = 1;
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0)
        return fail(reason, reason_size, src_strerror(error));
    for (long k = 0; k < count && lead_out + k < data.output_frames_gen; ++k)
        frames[k] = to_short(output[lead_out + k]);
    // Output frame k lies at input frame start + k / ratio.
    const double from_file = std::ceil(static_cast<double>(info.frames - start) * ratio);
    found->frames_from_file = from_file < count ? static_cast<int>(from_file) : count;
    // Past the file's end the converter's filter only rings out.
    std::fill(frames + found->frames_from_file, frames + count, short{0});
    return true;
}
