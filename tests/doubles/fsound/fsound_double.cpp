// The scripted sound library used by the tests.
#include "tests/doubles/fsound/fsound_double.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// `allocated` stays true after a free and `freed` is set beside it, so a later use of the handle
// can still be recognised. Slots are not handed out again before reset().
struct FSOUND_SAMPLE {
    bool allocated;
    bool freed;
    unsigned int mode;
    std::vector<std::uint8_t> frames;  // its bytes, silent from the allocation
};
// Serves by its address alone: name_of() recognises fft_unit by comparing pointers.
struct FSOUND_DSPUNIT {
    int unused;
};

namespace fsound_double {
namespace {

// The number of allocations between two resets; the ninth gets null.
constexpr int SAMPLE_POOL = 8;

struct state_t {
    script_t script;
    std::array<FSOUND_SAMPLE, SAMPLE_POOL> samples{};
    int samples_used = 0;
    bool closed = false;
    std::size_t position_polls = 0;
    std::size_t playing_polls = 0;
    std::size_t heard_position_polls = 0;
    int spectrum_calls = 0;
    int misuse = 0;
};

state_t& state() {
    static state_t s;
    return s;
}

// Kept outside state_t, so reset() has to zero it by hand.
float spectrum_bins[SPECTRUM_BINS];
FSOUND_DSPUNIT fft_unit;

// Finds the slot by address, not by content, so a handle has its name before it is allocated. Slot
// 0 is "sample1".
std::string name_of(const FSOUND_SAMPLE* s) {
    if (s == nullptr) return "null";
    for (int i = 0; i < SAMPLE_POOL; ++i) {
        if (s == &state().samples[i]) return "sample" + std::to_string(i + 1);
    }
    return "unknown_sample";
}

std::string name_of(const FSOUND_DSPUNIT* u) {
    return u == &fft_unit ? "fft_unit" : "unknown_unit";
}

// Logs a call; counts it as misuse when the library is closed.
void log_call(std::string entry) {
    if (state().closed) ++state().misuse;
    call_log::add(std::move(entry));
}

// Null is not counted here; only a handle already marked as freed is.
void check_sample(const FSOUND_SAMPLE* s) {
    if (s != nullptr && s->freed) ++state().misuse;
}

}  // namespace

void reset() {
    // Assigns into the same static object, so handles taken earlier still point at the pool, now
    // at unallocated samples.
    state() = state_t{};
    for (float& b : spectrum_bins) b = 0.0f;
    call_log::clear();
}

script_t& script() { return state().script; }

float* spectrum_array() { return spectrum_bins; }

// `n` must lie from 0 to SAMPLE_POOL - 1; the index is not checked.
FSOUND_SAMPLE* sample_handle(int n) { return &state().samples[n]; }

int misuse_count() { return state().misuse; }

}  // namespace fsound_double

using fsound_double::log_call;
using fsound_double::name_of;
using fsound_double::script;
using fsound_double::state;
using std::to_string;

float FSOUND_GetVersion() {
    log_call("FSOUND_GetVersion()");
    return script().version;
}

FSOUND_BOOL FSOUND_SetOutput(int output_type) {
    log_call("FSOUND_SetOutput(" + to_string(output_type) + ")");
    return script().set_output_ok;
}

FSOUND_BOOL FSOUND_SetDriver(int driver) {
    log_call("FSOUND_SetDriver(" + to_string(driver) + ")");
    return script().set_driver_ok;
}

FSOUND_BOOL FSOUND_SetMixer(int mixer) {
    log_call("FSOUND_SetMixer(" + to_string(mixer) + ")");
    return script().set_mixer_ok;
}

int FSOUND_GetOutput() {
    log_call("FSOUND_GetOutput()");
    return script().output;
}

FSOUND_BOOL FSOUND_Init(int mix_rate, int max_channels, unsigned int flags) {
    log_call("FSOUND_Init(" + to_string(mix_rate) + "," + to_string(max_channels) + "," +
             to_string(flags) + ")");
    return script().init_ok;
}

void FSOUND_Close() {
    log_call("FSOUND_Close()");
    // Set after the logging, so the first close is not counted as misuse while a second one is.
    state().closed = true;
}

int FSOUND_GetError() {
    log_call("FSOUND_GetError()");
    return script().error;
}

FSOUND_BOOL FSOUND_Record_SetDriver(int driver) {
    log_call("FSOUND_Record_SetDriver(" + to_string(driver) + ")");
    return script().record_set_driver_ok;
}

FSOUND_SAMPLE* FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int default_rate,
                                   int volume, int pan, int priority) {
    log_call("FSOUND_Sample_Alloc(" + to_string(index) + "," + to_string(length) + "," +
             to_string(mode) + "," + to_string(default_rate) + "," + to_string(volume) + "," +
             to_string(pan) + "," + to_string(priority) + ")");
    auto& s = state();
    // A refused allocation uses up no slot, so the next successful one still gets the next name in
    // order.
    if (!script().alloc_ok || s.samples_used == fsound_double::SAMPLE_POOL) return nullptr;
    FSOUND_SAMPLE* handle = &s.samples[s.samples_used++];
    handle->allocated = true;
    handle->mode = mode;
    // Bytes per frame: 16-bit stereo gives 2 * 2 = 4, so a length of 1000 frames takes 4000 bytes;
    // without either flag it is 1.
    const int frame_bytes = ((mode & FSOUND_16BITS) ? 2 : 1) * ((mode & FSOUND_STEREO) ? 2 : 1);
    // A negative length counts as 0. Silence is 128 for 8-bit samples, whose values are unsigned,
    // and 0 otherwise.
    handle->frames.assign(static_cast<std::size_t>(length > 0 ? length : 0) * frame_bytes,
                          (mode & FSOUND_8BITS) ? 128 : 0);
    return handle;
}

unsigned int FSOUND_Sample_GetMode(FSOUND_SAMPLE* sample) {
    log_call("FSOUND_Sample_GetMode(" + name_of(sample) + ")");
    fsound_double::check_sample(sample);
    // A freed sample still answers its mode, with the misuse counted above; null or a never
    // allocated handle answers 0.
    return sample != nullptr && sample->allocated ? sample->mode : 0;
}

FSOUND_BOOL FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1,
                               void** ptr2, unsigned int* len1, unsigned int* len2) {
    log_call("FSOUND_Sample_Lock(" + name_of(sample) + "," + to_string(offset) + "," +
             to_string(length) + ")");
    fsound_double::check_sample(sample);
    // A refused lock leaves the four output arguments untouched. `offset` and `length` are in
    // bytes, not frames.
    if (!script().lock_ok || sample == nullptr || sample->freed || offset < 0 || length <= 0)
        return 0;
    // Bytes a test scripted stand for what the sample holds, zeros beyond;
    // so does a handle the test took without allocating it (sample_handle).
    const std::size_t end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(length);
    // Scripted bytes replace the contents on every lock that gets this far, including anything
    // written through an earlier one.
    if (!script().sample_bytes.empty()) sample->frames = script().sample_bytes;
    if (!script().sample_bytes.empty() || !sample->allocated)
        sample->frames.resize(std::max(sample->frames.size(), end), 0);
    // Reached by an allocated sample without scripted bytes when the range runs past its end. In
    // the other cases the resize has made room: 4 scripted bytes locked for 6 give those 4 and two
    // zeros.
    if (end > sample->frames.size()) return 0;
    *ptr1 = sample->frames.data() + offset;
    *ptr2 = nullptr;
    *len1 = static_cast<unsigned int>(length);
    *len2 = 0;
    // The range comes as one block, hence the null second part. The pointer leads into `frames`,
    // so a later lock that resizes or replaces them can invalidate it.
    return 1;
}

FSOUND_BOOL FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void*, void*, unsigned int, unsigned int) {
    log_call("FSOUND_Sample_Unlock(" + name_of(sample) + ")");
    fsound_double::check_sample(sample);
    return 1;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    log_call("FSOUND_Sample_Free(" + name_of(sample) + ")");
    fsound_double::check_sample(sample);
    // The mark is set after check_sample(), so freeing once is no misuse and freeing twice is. The
    // bytes stay in place.
    if (sample != nullptr) sample->freed = true;
}

FSOUND_BOOL FSOUND_Record_StartSample(FSOUND_SAMPLE* sample, FSOUND_BOOL loop) {
    log_call("FSOUND_Record_StartSample(" + name_of(sample) + "," + to_string(loop) + ")");
    fsound_double::check_sample(sample);
    return script().record_start_ok;
}

int FSOUND_Record_GetPosition() {
    log_call("FSOUND_Record_GetPosition()");
    const auto& positions = script().record_positions;
    if (positions.empty()) return 0;
    // A reference, so that the increment below lasts to the next call. Positions {10, 20} answer
    // 10, 20, 20 and so on.
    auto& i = state().position_polls;
    const int position = positions[i < positions.size() ? i : positions.size() - 1];
    ++i;
    return position;
}

FSOUND_BOOL FSOUND_Record_Stop() {
    log_call("FSOUND_Record_Stop()");
    return 1;
}

int FSOUND_Record_GetMissing() {
    log_call("FSOUND_Record_GetMissing()");
    return script().record_missing;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    log_call("FSOUND_PlaySound(" + to_string(channel) + "," + name_of(sample) + ")");
    fsound_double::check_sample(sample);
    return script().channel;
}

FSOUND_BOOL FSOUND_IsPlaying(int channel) {
    log_call("FSOUND_IsPlaying(" + to_string(channel) + ")");
    const auto& playing = script().playing;
    auto& i = state().playing_polls;
    // The bounds test comes first, so polls past the end of the script answer false without
    // reading it.
    const bool answer = i < playing.size() && playing[i];
    ++i;
    return answer;
}

unsigned int FSOUND_GetCurrentPosition(int channel) {
    log_call("FSOUND_GetCurrentPosition(" + to_string(channel) + ")");
    const auto& positions = script().heard_positions;
    if (positions.empty()) return 0;
    // Counts separately from the record position, so polling one does not use up the answers of
    // the other.
    auto& i = state().heard_position_polls;
    const unsigned position = positions[i < positions.size() ? i : positions.size() - 1];
    ++i;
    return position;
}

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() {
    log_call("FSOUND_DSP_GetFFTUnit()");
    return &fsound_double::fft_unit;
}

FSOUND_BOOL FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, FSOUND_BOOL active) {
    log_call("FSOUND_DSP_SetActive(" + name_of(unit) + "," + to_string(active) + ")");
    return 1;
}

float* FSOUND_DSP_GetSpectrum() {
    log_call("FSOUND_DSP_GetSpectrum()");
    auto& s = state();
    if (script().fill_spectrum)
        script().fill_spectrum(s.spectrum_calls, fsound_double::spectrum_bins);
    // Raised after the fill, which therefore sees 0 on the first call. The array is not cleared
    // between calls: bins that a fill leaves alone keep their previous values.
    ++s.spectrum_calls;
    return fsound_double::spectrum_bins;
}
