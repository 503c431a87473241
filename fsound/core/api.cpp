// The sound library's operations as the program calls them: argument checks
// and error codes, samples, device numbering, init and close. The rest of
// the device-independent core is in this folder (fsound/core/
// library.h names its parts); the sound system itself is a back-end
// (fsound/backend.h), and which ones exist is decided by what the
// binary links.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "fsound/backend.h"
#include "fsound/core/access.h"
#include "fsound/core/library.h"
#include "fsound/include/fsound.h"

// Closing the library ends a recording, then the connection.
fsound::core::Library::~Library() {
    stop_recording(*this);
    backend.disconnect();
}

namespace {

using fsound::Backend;
using namespace fsound::core;

constexpr float VERSION = 3.75f;
constexpr int MIN_RATE = 4000;
constexpr int MAX_RATE = 192000;
constexpr int MAX_CHANNELS = 4095;

int last_error = FSOUND_ERR_NONE;
int output_type = -1;
int output_driver = 0;
int mixer_type = 0;
std::unique_ptr<Library> library;
// Static so that the pointer handed out stays valid even after close.
float spectrum_bins[fsound::Spectrum::BINS] = {};

template <typename T>
T fail(int code, T result) {
    last_error = code;
    return result;
}

// --- Device numbering: 0 is the default, 1.. the others in the system's
// order. Nothing when there is no such device or the system did not answer.

std::optional<std::string> device_name(Backend& backend, bool input, int index) {
    fsound::DeviceList list;
    if (index < 0 || !backend.devices(input, list)) return std::nullopt;
    const bool has_default =
        std::find(list.names.begin(), list.names.end(), list.default_name) != list.names.end();
    if (index == 0) {
        if (!has_default) return std::nullopt;
        return list.default_name;
    }
    std::erase(list.names, list.default_name);
    if (static_cast<std::size_t>(index) > list.names.size()) return std::nullopt;
    return list.names[index - 1];
}

Library* need_library() {
    if (!library) last_error = FSOUND_ERR_UNINITIALIZED;
    return library.get();
}

bool is_sample(const Library& lib, const FSOUND_SAMPLE* sample) {
    return sample != nullptr &&
           std::any_of(lib.samples.begin(), lib.samples.end(),
                       [sample](const auto& owned) { return owned.get() == sample; });
}

bool valid_mode(unsigned int mode, int* bits, int* channels) {
    constexpr unsigned int KNOWN =
        FSOUND_8BITS | FSOUND_16BITS | FSOUND_MONO | FSOUND_STEREO | FSOUND_UNSIGNED;
    if ((mode & ~KNOWN) != 0) return false;
    const bool b8 = mode & FSOUND_8BITS, b16 = mode & FSOUND_16BITS;
    const bool mono = mode & FSOUND_MONO, stereo = mode & FSOUND_STEREO;
    const bool is_unsigned = mode & FSOUND_UNSIGNED;
    if (b8 == b16 || mono == stereo) return false;
    // Sound systems speak unsigned 8-bit and signed 16-bit.
    if (b8 != is_unsigned) return false;
    *bits = b8 ? 8 : 16;
    *channels = mono ? 1 : 2;
    return true;
}

// Makes a library on the first back-end that connects, with the chosen
// output device running. A system that answers is the one used: when its
// device is missing or does not start, init fails rather than play through
// the next system. Returns an error code.
int open_library(int rate, int channel_count, std::unique_ptr<Library>& made) {
    for (Backend* backend : fsound::backends()) {
        std::unique_ptr<Library> lib(new (std::nothrow) Library(*backend, rate));
        if (!lib || !lib->spectrum.ok()) return FSOUND_ERR_MEMORY;
        lib->output.rate = rate;
        lib->output.channels.reset(new (std::nothrow) Channel[channel_count]);
        if (!lib->output.channels) return FSOUND_ERR_MEMORY;
        lib->output.channel_count = channel_count;
        if (!backend->connect(*lib)) continue;
        const std::optional<std::string> sink = device_name(*backend, false, output_driver);
        if (!sink) return FSOUND_ERR_INIT;
        lib->output_device = output_driver == 0 ? std::string() : *sink;
        if (!ensure_output(*lib) || !output_starts(*lib)) return FSOUND_ERR_INIT;
        made = std::move(lib);
        return FSOUND_ERR_NONE;
    }
    return FSOUND_ERR_INIT;
}

}  // namespace

float FSOUND_GetVersion() { return VERSION; }

FSOUND_BOOL FSOUND_SetOutput(int type) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    output_type = type;
    return 1;
}

FSOUND_BOOL FSOUND_SetDriver(int driver) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    output_driver = driver;
    return 1;
}

FSOUND_BOOL FSOUND_SetMixer(int mixer) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    mixer_type = mixer;
    return 1;
}

int FSOUND_GetOutput() { return output_type; }

FSOUND_BOOL FSOUND_Init(int mix_rate, int max_channels, unsigned int) {
    if (library) return fail(FSOUND_ERR_BUSY, FSOUND_BOOL{0});
    if (mix_rate < MIN_RATE || mix_rate > MAX_RATE || max_channels < 1 ||
        max_channels > MAX_CHANNELS)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    const int error = open_library(mix_rate, max_channels, library);
    if (error != FSOUND_ERR_NONE) return fail(error, FSOUND_BOOL{0});
    return 1;
}

void FSOUND_Close() {
    if (!library) return;
    library.reset();
    std::fill(std::begin(spectrum_bins), std::end(spectrum_bins), 0.0f);
}

int FSOUND_GetError() { return last_error; }

FSOUND_BOOL FSOUND_Record_SetDriver(int driver) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!reconnect(*lib)) return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    const std::optional<std::string> name = device_name(lib->backend, true, driver);
    if (!name) return fail(FSOUND_ERR_RECORD, FSOUND_BOOL{0});
    lib->record_device = driver == 0 ? std::string() : *name;
    return 1;
}

FSOUND_SAMPLE* FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int default_rate,
                                   int volume, int pan, int priority) {
    Library* lib = need_library();
    if (lib == nullptr) return nullptr;
    int bits = 0, channels = 0;
    if (index != FSOUND_UNMANAGED || length <= 0 || !valid_mode(mode, &bits, &channels) ||
        default_rate != lib->rate || volume < 0 || volume > 255 || pan < 0 || pan > 255 ||
        priority < 0 || priority > 255)
        return fail(FSOUND_ERR_INVALID_PARAM, static_cast<FSOUND_SAMPLE*>(nullptr));
    std::unique_ptr<FSOUND_SAMPLE> sample(new (std::nothrow) FSOUND_SAMPLE);
    if (!sample) return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    sample->length = length;
    sample->channels = channels;
    sample->bits = bits;
    sample->rate = default_rate;
    sample->volume = volume;
    sample->pan = pan;
    const std::size_t bytes = static_cast<std::size_t>(length) * sample->frame_bytes();
    sample->frames.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!sample->frames) return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    std::memset(sample->frames.get(), bits == 8 ? 128 : 0, bytes);
    try {
        lib->samples.push_back(std::move(sample));
    } catch (const std::bad_alloc&) {
        return fail(FSOUND_ERR_MEMORY, static_cast<FSOUND_SAMPLE*>(nullptr));
    }
    return lib->samples.back().get();
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    Library* lib = need_library();
    if (lib == nullptr) return;
    if (!is_sample(*lib, sample)) {
        last_error = FSOUND_ERR_INVALID_PARAM;
        return;
    }
    if (lib->recording && lib->recording->sample == sample) stop_recording(*lib);
    for (int c = 0; c < lib->output.channel_count; ++c) {
        Channel& channel = lib->output.channels[c];
        if (channel.sample == sample) stop_channel(lib->output, channel);
    }
    std::erase_if(lib->samples, [sample](const auto& owned) { return owned.get() == sample; });
}

unsigned int FSOUND_Sample_GetMode(FSOUND_SAMPLE* sample) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, 0u);
    if (sample->bits == 8) return FSOUND_8BITS | FSOUND_UNSIGNED | FSOUND_MONO;
    return FSOUND_16BITS | (sample->channels == 1 ? FSOUND_MONO : FSOUND_STEREO);
}

FSOUND_BOOL FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1,
                               void** ptr2, unsigned int* len1, unsigned int* len2) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!is_sample(*lib, sample) || ptr1 == nullptr || ptr2 == nullptr || len1 == nullptr ||
        len2 == nullptr)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    const std::int64_t bytes = std::int64_t{sample->length} * sample->frame_bytes();
    if (offset < 0 || length <= 0 || offset + std::int64_t{length} > bytes)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    // The recording's thread writes the frames until it has ended.
    if (lib->recording && lib->recording->sample == sample) update_recording(*lib);
    if (lib->recording && lib->recording->sample == sample)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    *ptr1 = sample->frames.get() + offset;
    *ptr2 = nullptr;
    *len1 = static_cast<unsigned int>(length);
    *len2 = 0;
    return 1;
}

FSOUND_BOOL FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void*, void*, unsigned int, unsigned int) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    return 1;
}

FSOUND_BOOL FSOUND_Record_StartSample(FSOUND_SAMPLE* sample, FSOUND_BOOL loop) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    const int error = start_recording(*lib, sample, loop != 0);
    if (error != FSOUND_ERR_NONE) return fail(error, FSOUND_BOOL{0});
    return 1;
}

int FSOUND_Record_GetPosition() {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    return update_recording(*lib);
}

int FSOUND_Record_GetMissing() {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    return recording_missing(*lib);
}

FSOUND_BOOL FSOUND_Record_Stop() {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    stop_recording(*lib);
    return 1;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    Library* lib = need_library();
    if (lib == nullptr) return -1;
    if (!is_sample(*lib, sample)) return fail(FSOUND_ERR_INVALID_PARAM, -1);
    if (lib->recording && lib->recording->sample == sample) {
        update_recording(*lib);
        // Playing what the input is still writing would read torn frames.
        if (lib->recording) return fail(FSOUND_ERR_INVALID_PARAM, -1);
    }
    Output& output = lib->output;
    if (channel != FSOUND_FREE && (channel < 0 || channel >= output.channel_count))
        return fail(FSOUND_ERR_INVALID_PARAM, -1);
    // A new stream is not waited for yet: the sound is in its first frames.
    if (!ensure_output(*lib)) return fail(FSOUND_ERR_PLAY, -1);
    // From now on no tick finds the output idle; one that paused it asked
    // for no frames since, which is no stall: that counts from here.
    lib->sound_alive.store(lib->alive.load());
    if (output.idle_asked.exchange(false)) output.last_render_alive.store(lib->alive.load());
    int index = channel;
    if (channel == FSOUND_FREE) {
        index = free_channel(*lib, lib->backend.now_ns());
        if (index < 0) return fail(FSOUND_ERR_CHANNEL_ALLOC, -1);
    } else {
        stop_channel(output, output.channels[index]);
    }
    start_channel(output.channels[index], sample);
    if (!output_starts(*lib)) {
        stop_channel(output, output.channels[index]);
        return fail(FSOUND_ERR_PLAY, -1);
    }
    // Heard at once, not behind what the output has queued, and run again
    // if it idled.
    lib->backend.rewrite_queued();
    // A tick that let it idle as the sound started has ended by now: the
    // sound's end lets it idle again.
    output.idle_asked.store(false);
    lib->busy_alive.store(lib->alive.load());
    return index;
}

FSOUND_BOOL FSOUND_IsPlaying(int channel) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (channel < 0 || channel >= lib->output.channel_count)
        return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    return channel_sounding(*lib, lib->output.channels[channel], lib->backend.now_ns()) ? 1 : 0;
}

unsigned int FSOUND_GetCurrentPosition(int channel) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (channel < 0 || channel >= lib->output.channel_count)
        return fail(FSOUND_ERR_INVALID_PARAM, 0u);
    return static_cast<unsigned int>(
        channel_heard_position(lib->output, lib->output.channels[channel], lib->backend.now_ns()));
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() {
    Library* lib = need_library();
    return lib == nullptr ? nullptr : &lib->fft_unit;
}

FSOUND_BOOL FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, FSOUND_BOOL active) {
    Library* lib = need_library();
    if (lib == nullptr) return 0;
    if (unit != &lib->fft_unit) return fail(FSOUND_ERR_INVALID_PARAM, FSOUND_BOOL{0});
    unit->active = active != 0;
    return 1;
}

float* FSOUND_DSP_GetSpectrum() {
    Library* lib = need_library();
    if (lib == nullptr) return spectrum_bins;
    Output& output = lib->output;
    const std::int64_t now = lib->backend.now_ns();
    bool sounding = false;
    for (int c = 0; c < output.channel_count; ++c) {
        sounding = channel_sounding(*lib, output.channels[c], now) || sounding;
    }
    if (!lib->fft_unit.active || !sounding) {
        std::fill(std::begin(spectrum_bins), std::end(spectrum_bins), 0.0f);
        return spectrum_bins;
    }
    heard_spectrum(*lib, now, spectrum_bins);
    return spectrum_bins;
}

fsound::SampleData fsound::sample_data(FSOUND_SAMPLE* sample) {
    if (!library || !is_sample(*library, sample)) return {};
    return {sample->frames.get(), sample->length, sample->channels, sample->bits};
}
