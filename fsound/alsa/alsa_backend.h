// The back-end for ALSA, the kernel's sound interface with its library's
// plugins: what the program uses where no sound server runs.
#pragma once

#include "fsound/backend.h"

namespace fsound {

// Its first use replaces ALSA's error handler with a silent one, before any
// other ALSA call: the library's messages and its plugins' never reach
// standard error.
Backend& alsa_backend();

}  // namespace fsound
