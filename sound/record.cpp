// One-second recording into the program's sample, cut short by a key typed
// into the console while it runs.
#include <cmath>
#include <cstdio>

#include "console/console.h"
#include "sound/sound.h"

namespace {

constexpr int POLL_MS = 50;

// A take whose input stopped delivering (the sound system failed or froze,
// the device went away) was completed with silence: the user is told how
// much, in hundredths of a second rounded up, so that a take that misses
// anything never reads as whole.
void report_missing() {
    const int missing = FSOUND_Record_GetMissing();
    if (missing <= 0) return;
    const double seconds = std::ceil(missing * 100.0 / MIX_RATE) / 100.0;
    char line[120];
    std::snprintf(
        line, sizeof line,
        "Recording incomplete: the input stopped delivering, the last %.2f s are silence.",
        seconds);
    tell_user(line);
}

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
    report_missing();
}
