// What the tests of the sound library need beyond the program's interface:
// the frames of a sample, to write a tone before playback or to check what
// a recording holds. Implemented by the library's core.
#pragma once

#include "fsound/include/fsound.h"

namespace fsound {

struct SampleData {
    void* frames = nullptr;  // interleaved: int16_t, or uint8_t for 8-bit samples
    int length = 0;          // frames
    int channels = 0;        // 1 or 2
    int bits = 0;            // 8 (unsigned) or 16 (signed)
};

// The sample's storage, or all zero when `sample` is not a live sample.
// Only valid while no recording writes into the sample.
SampleData sample_data(FSOUND_SAMPLE* sample);

}  // namespace fsound
