// One-second recording into the program's sample, cut short by a key typed
// into the console while it runs.
#include "console/console.h"
#include "sound/sound.h"

namespace {

constexpr int POLL_MS = 50;

}  // namespace

void record_sample() {
    if (sound_shut_down) return;

    // Keys typed before this recording are not for it.
    console_discard_keys();
    if (!FSOUND_Record_StartSample(sample, 0)) fatal_sound_error(true);

    for (;;) {
        sleep_ms(POLL_MS);
        // A full sample ends it before the console is asked.
        if (FSOUND_Record_GetPosition() >= SAMPLE_FRAMES) break;
        if (console_key_waiting()) {
            // The key has done its work: it cuts no later recording short.
            console_discard_keys();
            break;
        }
    }

    FSOUND_Record_Stop();
}
