// The devices ALSA names (fsound/alsa/devices.h).
#include "fsound/alsa/devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fsound::alsa {
namespace {

// Turns ALSA's PCM hints into a list of names, and tests the default device by opening and closing
// it; the two functions share no state.
struct Free {
    void operator()(char* text) const { std::free(text); }
};

}  // namespace

std::vector<std::string> hinted_devices(bool input) {
    std::vector<std::string> names;
    void** hints = nullptr;
    // Card -1 asks for every card; a failure gives an empty list, just as finding no device does.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::unique_ptr<char, Free> name(snd_device_name_get_hint(*hint, "NAME"));
        const std::unique_ptr<char, Free> ioid(snd_device_name_get_hint(*hint, "IOID"));
        // No IOID: both directions.
        if (name == nullptr ||
            (ioid != nullptr && std::strcmp(ioid.get(), input ? "Input" : "Output") != 0))
            continue;
        // Hints "default", "hw:0", "hw:0" leave one "hw:0": the first occurrence keeps its place.
        if (std::strcmp(name.get(), "default") == 0 ||
            std::find(names.begin(), names.end(), name.get()) != names.end())
            continue;
        names.emplace_back(name.get());
    }
    snd_device_name_free_hint(hints);
    return names;
}

bool default_opens(snd_pcm_stream_t direction) {
    snd_pcm_t* pcm = nullptr;
    // Without blocking, a device in use fails at once instead of being waited for, so a busy
    // default counts as not opening.
    if (snd_pcm_open(&pcm, "default", direction, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
}

}  // namespace fsound::alsa
