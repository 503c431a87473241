// The back-end for servers that speak the PulseAudio protocol: PulseAudio
// itself, and PipeWire through pipewire-pulse.
#pragma once

#include "fsound/backend.h"

namespace fsound {

Backend& pulse_backend();

}  // namespace fsound
