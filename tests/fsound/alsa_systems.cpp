// The sound systems of the library's ALSA tests: ALSA alone, so that
// whatever else runs, the library plays and records through ALSA (whose
// configuration for the tests leads to the private test server, or to
// devices a test gives it).
#include <array>

#include "fsound/alsa/alsa_backend.h"
#include "fsound/backend.h"

std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&alsa_backend()};
    return list;
}
