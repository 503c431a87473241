// Playback of the program's sample, feeding one spectrum row per presented
// frame to the live waterfall.
#include <chrono>

#include "console/console.h"
#include "display/history.h"
#include "display/live_view.h"
#include "sound/sound.h"

void play_sample() {
    if (sound_shut_down) return;

    // Keys typed before this playback are not for it.
    console_discard_keys();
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
