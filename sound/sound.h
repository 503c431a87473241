// The program's use of the sound library: start-up, failure reporting,
// recording and playback.
#pragma once

#include "sound/fsound.h"

// The one sample every recording and playback uses (allocated by setup_audio).
extern FSOUND_SAMPLE* sample;
// Non-zero once a playback with output type 4 has freed the sample and closed
// the library: from then on nothing may call the library again.
extern int sound_shut_down;

// Checks the library version, initialises output device 0 and input device 0
// and allocates the sample; ends the process on failure.
void setup_audio();
// Text for a library error code; unknown codes give "Unknown error".
const char* error_text(unsigned int code);
// Prints "Error!" and the library's error text, closes the library when
// asked, and exits with status 0.
[[noreturn]] void fatal_sound_error(bool close_first);

// Records up to one second into `sample`; a console keystroke cuts it short.
// Does nothing after the shutdown.
void record_sample();
// Plays `sample` and captures one spectrum row per presented frame; with
// output type 4 it then frees the sample and closes the library. Does nothing
// after that shutdown.
void play_sample();
