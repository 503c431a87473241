// How long the output stays open after the last sound and the last
// recording, so that the next playback starts at once; then it rests and the
// device may suspend. Nanoseconds of alive time (see fsound/backend.h).
//
// Defined in an object of its own (linger.cpp) that a binary may replace by
// linking one of its own before the library: a test of what happens as the
// rest falls due need not wait the program's whole linger each time.
#pragma once

#include <cstdint>

namespace fsound::core {

extern const std::int64_t OUTPUT_LINGER;

}  // namespace fsound::core
