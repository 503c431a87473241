// Playback of the program's sample, feeding one spectrum row per presented
// frame to the live waterfall.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "display/capture.h"
#include "display/history.h"
#include "display/live_view.h"
#include "sound/sound.h"

// A sine that just reaches full scale touches it at single frames; an input
// driven past it stays there for a run.
bool sample_clipped() {
    const bool eight_bits = (sample_mode & FSOUND_8BITS) != 0;
    const int channels = (sample_mode & FSOUND_STEREO) != 0 ? 2 : 1;
    const int width = eight_bits ? 1 : 2;
    void* bytes = nullptr;
    void* wrapped = nullptr;
    unsigned int length = 0, wrapped_length = 0;
    if (!FSOUND_Sample_Lock(sample, 0, SAMPLE_FRAMES * channels * width, &bytes, &wrapped, &length,
                            &wrapped_length))
        return false;
    const auto* frames = static_cast<const unsigned char*>(bytes);
    bool clipped = false;
    for (int c = 0; c < channels && !clipped; ++c) {
        int run = 0, rail = 0;  // rail: +1 at the top, -1 at the bottom
        for (int f = 0; f < SAMPLE_FRAMES && !clipped; ++f) {
            const unsigned char* at =
                frames + static_cast<std::ptrdiff_t>(f * channels + c) * width;
            int here = 0;
            if (eight_bits) {
                here = at[0] == 255 ? 1 : at[0] == 0 ? -1 : 0;
            } else {
                std::int16_t value = 0;
                std::memcpy(&value, at, sizeof value);
                here = value == INT16_MAX ? 1 : value == INT16_MIN ? -1 : 0;
            }
            run = here != 0 && here == rail ? run + 1 : here != 0 ? 1 : 0;
            rail = here;
            clipped = run >= CLIPPED_RUN;
        }
    }
    FSOUND_Sample_Unlock(sample, bytes, wrapped, length, wrapped_length);
    return clipped;
}

namespace {

short take_frames[SAMPLE_FRAMES];

// The take about to be heard, kept for the views that analyse it again
// (display/capture.h); silence where the library refuses access.
void keep_heard_take() {
    const bool read = read_take(take_frames);
    for (int i = 0; i < SAMPLE_FRAMES; ++i)
        heard_take[i] = read ? static_cast<float>(take_frames[i]) / 32768.0f : 0.0f;
    ++takes_heard;
}

}  // namespace

void play_sample() {
    if (sound_shut_down) return;

    // Keys typed before this playback are not for it.
    console_discard_keys();
    // What the peak readings of this capture can be trusted with; read
    // before the cleared frame, from which the frame pacing times the first
    // step, so that the reading does not shorten that step.
    take_clipped = sample_clipped() ? 1 : 0;
    keep_heard_take();
    live_view_enabled = 1;
    current_row = -1;
    clear_and_present();

    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sample);

    // The frame period of this playback, for the time of its rows: the
    // loop's length over its steps, each of which presents one frame.
    const auto began = std::chrono::steady_clock::now();
    int steps = 0;
    capture_running = 1;
    bool cut_short = false;
    do {
        spectrum = FSOUND_DSP_GetSpectrum();
        heard_position = channel >= 0 ? static_cast<int>(FSOUND_GetCurrentPosition(channel)) : 0;
        draw_live_row();
        ++steps;
        // Once the sound has ended the console is not asked.
        if (!FSOUND_IsPlaying(channel)) break;
        cut_short = console_key_waiting();
    } while (!cut_short);
    capture_running = 0;
    // The key has done its work: it cuts no later playback short.
    if (cut_short) console_discard_keys();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    for (int r = 0; r <= current_row; ++r) row_period[r] = took.count() / steps;
    ++playbacks_ended;

    depth_offset = 0;

    if (FSOUND_GetOutput() == FSOUND_OUTPUT_OSS) {
        FSOUND_Sample_Free(sample);
        FSOUND_Close();
        // The sample and the spectrum array are gone with the library.
        sample = nullptr;
        spectrum = nullptr;
        sound_shut_down = 1;
    }
}
