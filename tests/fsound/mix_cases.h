// The mixer's table of cases: voices played at once and the output frame
// they must make, checked on the scripted back-end frame by frame and
// through the real server from its sink's monitor.
#pragma once

#include <ostream>
#include <vector>

namespace fsound_test {

struct Voice {
    unsigned mode;
    int left, right;  // raw frame values (8-bit: unsigned, mono uses left)
    int volume, pan;
};

struct MixCase {
    const char* name;
    std::vector<Voice> voices;
    int left, right;  // expected output frame
};

inline void PrintTo(const MixCase& c, std::ostream* os) { *os << c.name; }

// Voices, each filled with one constant frame.
inline const MixCase MIX_CASES[] = {
    {"stereo16_unity", {{0x50, 8000, -4000, 255, 128}}, 8000, -4000},
    {"mono8_unsigned", {{0xA8, 192, 0, 255, 128}}, 16384, 16384},
    {"mono8_below_centre", {{0xA8, 64, 0, 255, 128}}, -16384, -16384},
    {"half_volume", {{0x50, 10000, 10000, 128, 128}}, 5019, 5019},
    {"pan_left", {{0x50, 10000, 10000, 255, 0}}, 10000, 0},
    {"pan_right", {{0x50, 10000, 10000, 255, 255}}, 0, 10000},
    {"two_voices_add", {{0x50, 8000, 1000, 255, 128}, {0xA8, 144, 0, 255, 128}}, 12096, 5096},
    {"sum_clipped_high",
     {{0x50, 25000, 25000, 255, 128}, {0x50, 25000, 25000, 255, 128}},
     32767,
     32767},
    {"sum_clipped_low",
     {{0x50, -25000, -25000, 255, 128}, {0x50, -25000, -25000, 255, 128}},
     -32768,
     -32768},
};

}  // namespace fsound_test
