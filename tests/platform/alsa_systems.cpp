// The sound systems of the library's ALSA tests: ALSA alone, so that
// whatever else runs, the library plays and records through ALSA (whose
// configuration for the tests leads to the private test server).
#include <array>

#include "platform/alsa_backend.h"
#include "platform/backend.h"

std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&alsa_backend()};
    return list;
}
