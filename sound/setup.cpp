// Start-up of the sound library and the program's one way of failing on a
// sound error: two lines on standard output (and, for a user without a
// terminal, the same as a desktop notification), then exit with status 0.
#include <cstdio>
#include <cstdlib>

#include "console/console.h"
#include "sound/sound.h"

FSOUND_SAMPLE* sample = nullptr;
unsigned int sample_mode = 0;
int sound_shut_down = 0;

void reset_sound_state() {
    sample = nullptr;
    sample_mode = 0;
    sound_shut_down = 0;
}

namespace {

constexpr float REQUIRED_VERSION = 3.75f;
constexpr int SOFTWARE_CHANNELS = 64;
constexpr unsigned int MODE_8BIT_MONO_UNSIGNED = FSOUND_8BITS | FSOUND_MONO | FSOUND_UNSIGNED;
constexpr unsigned int MODE_16BIT_STEREO = FSOUND_16BITS | FSOUND_STEREO;
// Stops the build if the header's flag bits ever combine to other mode values.
static_assert(MODE_8BIT_MONO_UNSIGNED == 0xA8 && MODE_16BIT_STEREO == 0x50);

// Indexed by the error code itself, so the order is fixed: code 9 gives "File not found".
const char* const ERROR_TEXTS[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};
constexpr unsigned int ERROR_TEXT_COUNT = sizeof ERROR_TEXTS / sizeof ERROR_TEXTS[0];

}  // namespace

const char* error_text(unsigned int code) {
    // A negative code cast to unsigned becomes huge and gets the unknown text too.
    if (code < ERROR_TEXT_COUNT) return ERROR_TEXTS[code];
    return "Unknown error";
}

void tell_user(const char* line) {
    std::printf("%s\n", line);
    // Seen when it happens, also where standard output is a file or a pipe.
    std::fflush(stdout);
    // Started from a menu nobody reads standard output.
    console_notify(NOTICE_SUMMARY, line);
}

void fatal_sound_error(bool close_first) {
    // Read before FSOUND_Close below, so the code is still that of the call that failed.
    const char* text = error_text(static_cast<unsigned int>(FSOUND_GetError()));
    std::printf("Error!\n");
    std::printf("%s\n", text);
    // Started from a menu nobody reads standard output.
    char notice[160];
    std::snprintf(notice, sizeof notice, "Error!\n%s", text);
    console_notify(NOTICE_SUMMARY, notice);
    if (close_first) FSOUND_Close();
    // The ordinary exit flushes stdout, so both lines reach a pipe or file too.
    std::exit(0);
}

void setup_audio() {
    if (FSOUND_GetVersion() < REQUIRED_VERSION) {
        char line[120];
        std::snprintf(
            line, sizeof line,
            "Error : You are using the wrong DLL version!  You should be using FMOD %.02f",
            static_cast<double>(REQUIRED_VERSION));
        tell_user(line);
        std::exit(0);
    }

    FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND);
    FSOUND_SetDriver(0);
    FSOUND_SetMixer(4);

    if (!FSOUND_Init(MIX_RATE, SOFTWARE_CHANNELS, FSOUND_INIT_ACCURATEVULEVELS)) {
        fatal_sound_error(false);
    }
    if (!FSOUND_Record_SetDriver(0)) fatal_sound_error(true);

    const unsigned int mode =
        FSOUND_GetOutput() == FSOUND_OUTPUT_OSS ? MODE_8BIT_MONO_UNSIGNED : MODE_16BIT_STEREO;
    sample = FSOUND_Sample_Alloc(FSOUND_UNMANAGED, SAMPLE_FRAMES, mode, MIX_RATE, 255, 128, 255);
    sample_mode = mode;
}
