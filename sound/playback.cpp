// Playback of the program's sample, feeding one spectrum row per presented
// frame to the live waterfall.
#include "display/history.h"
#include "display/live_view.h"
#include "platform/console/console.h"
#include "sound/sound.h"

void play_sample() {
    if (sound_shut_down) return;

    live_view_enabled = 1;
    current_row = -1;
    clear_and_present();

    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sample);

    capture_running = 1;
    do {
        spectrum = FSOUND_DSP_GetSpectrum();
        draw_live_row();
    } while (FSOUND_IsPlaying(channel) && !console_key_waiting());
    capture_running = 0;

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
