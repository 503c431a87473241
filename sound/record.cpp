// One-second recording into the program's sample, cut short by a console key.
#include "platform/console/console.h"
#include "sound/sound.h"

namespace {

constexpr int POLL_MS = 50;

}  // namespace

void record_sample() {
    if (sound_shut_down) return;

    if (!FSOUND_Record_StartSample(sample, 0)) fatal_sound_error(true);

    for (;;) {
        sleep_ms(POLL_MS);
        // A full sample ends it before the console is asked.
        if (FSOUND_Record_GetPosition() >= SAMPLE_FRAMES) break;
        if (console_key_waiting()) break;
    }

    FSOUND_Record_Stop();
}
