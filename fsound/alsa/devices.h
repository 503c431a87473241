// The devices ALSA names, for the ALSA back-end's lists. Both may block
// inside a plugin or a configuration hook: the back-end calls them on a
// thread of their own.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

namespace fsound::alsa {

// The PCMs ALSA's configuration and cards name for `input` (or output), in
// its own order, without "default".
std::vector<std::string> hinted_devices(bool input);
// True when ALSA's default device opens for `direction`.
bool default_opens(snd_pcm_stream_t direction);

}  // namespace fsound::alsa
