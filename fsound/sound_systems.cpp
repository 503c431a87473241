// The sound systems the program's library tries, in order: a server that
// speaks the PulseAudio protocol, then ALSA directly (ALSA's default device
// may itself lead to such a server, through its pulse plugin, when one runs
// that the first back-end could not reach).
#include <array>

#include "fsound/alsa/alsa_backend.h"
#include "fsound/backend.h"
#include "fsound/pulse/pulse_backend.h"

std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 2> list{&pulse_backend(), &alsa_backend()};
    return list;
}
