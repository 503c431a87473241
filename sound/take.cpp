// The take, the sound in the program's sample, as one channel of 16-bit
// frames: read for saving, written from a sound file.
#include <cstddef>

#include "sound/sound.h"

namespace {

// The sample's mode and its frames' bytes, or false when there is no sample
// or the library refuses access.
struct sample_access {
    bool ok;
    bool eight_bit;  // 8-bit unsigned mono; otherwise 16-bit stereo or mono
    bool stereo;
    void* bytes;
    unsigned int length;
};

sample_access lock_sample() {
    sample_access access{false, false, false, nullptr, 0};
    if (sound_shut_down || sample == nullptr) return access;
    const unsigned int mode = FSOUND_Sample_GetMode(sample);
    if (mode == 0) return access;
    access.eight_bit = (mode & FSOUND_8BITS) != 0;
    access.stereo = (mode & FSOUND_STEREO) != 0;
    const int frame_bytes = (access.eight_bit ? 1 : 2) * (access.stereo ? 2 : 1);
    void* rest = nullptr;
    unsigned int rest_length = 0;
    access.ok = FSOUND_Sample_Lock(sample, 0, SAMPLE_FRAMES * frame_bytes, &access.bytes, &rest,
                                   &access.length, &rest_length) != 0;
    return access;
}

void unlock_sample(const sample_access& access) {
    FSOUND_Sample_Unlock(sample, access.bytes, nullptr, access.length, 0);
}

}  // namespace

bool read_take(short (&frames)[SAMPLE_FRAMES]) {
    const sample_access access = lock_sample();
    if (!access.ok) return false;
    if (access.eight_bit) {
        const auto* bytes = static_cast<const unsigned char*>(access.bytes);
        for (int i = 0; i < SAMPLE_FRAMES; ++i)
            frames[i] = static_cast<short>((bytes[i] - 128) * 256);
    } else if (access.stereo) {
        // Both channels carry the same sound when the input was mono; a
        // stereo input is mixed to its average.
        const auto* pairs = static_cast<const short*>(access.bytes);
        for (std::size_t i = 0; i < SAMPLE_FRAMES; ++i)
            frames[i] = static_cast<short>((pairs[2 * i] + pairs[2 * i + 1]) / 2);
    } else {
        const auto* mono = static_cast<const short*>(access.bytes);
        for (int i = 0; i < SAMPLE_FRAMES; ++i) frames[i] = mono[i];
    }
    unlock_sample(access);
    return true;
}

bool write_take(const short (&frames)[SAMPLE_FRAMES]) {
    const sample_access access = lock_sample();
    if (!access.ok) return false;
    if (access.eight_bit) {
        auto* bytes = static_cast<unsigned char*>(access.bytes);
        for (int i = 0; i < SAMPLE_FRAMES; ++i)
            bytes[i] = static_cast<unsigned char>((frames[i] >> 8) + 128);
    } else if (access.stereo) {
        auto* pairs = static_cast<short*>(access.bytes);
        for (std::size_t i = 0; i < SAMPLE_FRAMES; ++i) pairs[2 * i] = pairs[2 * i + 1] = frames[i];
    } else {
        auto* mono = static_cast<short*>(access.bytes);
        for (int i = 0; i < SAMPLE_FRAMES; ++i) mono[i] = frames[i];
    }
    unlock_sample(access);
    return true;
}
