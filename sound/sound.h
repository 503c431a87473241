// The program's use of the sound library: start-up, failure reporting,
// recording and playback. The playback also writes the spectrogram state of
// display/history.h (see the map there): it starts and ends each capture.
#pragma once

#include "analysis/analysis.h"
#include "fsound/include/fsound.h"

// The one sample every recording and playback uses. Set by setup_audio at
// start-up; set to null by play_sample when a playback with output type 4
// frees it; read by record_sample and play_sample.
extern FSOUND_SAMPLE* sample;
// Its format, as allocated (FSOUND_Sample_Alloc's mode bits): 16-bit stereo,
// or 8-bit mono unsigned with output type 4. Set by setup_audio.
extern unsigned int sample_mode;
// Non-zero once a playback with output type 4 has freed the sample and closed
// the library: from then on nothing may call the library again. Set by
// play_sample; read by record_sample, play_sample and the s and Space keys.
extern int sound_shut_down;

// Puts `sample`, `sample_mode` and `sound_shut_down` back to their start
// values: for tests.
void reset_sound_state();

// Checks the library version, initialises output device 0 and input device 0
// and allocates the sample; ends the process on failure.
void setup_audio();
// Text for a library error code; unknown codes give "Unknown error".
const char* error_text(unsigned int code);
// The summary of the program's desktop notifications.
constexpr const char* NOTICE_SUMMARY = "Waterfall";
// Prints `line` on standard output and, for a user without a terminal, shows
// it as a desktop notification too.
void tell_user(const char* line);
// Prints "Error!" and the library's error text (shown as a desktop
// notification too when the program has no terminal), closes the library
// when asked, and exits with status 0.
[[noreturn]] void fatal_sound_error(bool close_first);

// Records up to one second into `sample`; a keystroke typed into the console
// while it runs cuts it short and is then discarded, as are keys typed
// before it began. A take whose input stopped delivering says how much of
// it is missing (tell_user). Does nothing after the shutdown.
void record_sample();
// True when `sample` holds CLIPPED_RUN frames in a row of one channel at the
// top or the bottom of its format: the take was driven past full scale.
constexpr int CLIPPED_RUN = 2;
bool sample_clipped();
// Plays `sample` and captures one spectrum row per presented frame, until the
// sound ends or a keystroke typed into the console meanwhile cuts the capture
// short (that key is then discarded, as are keys typed before it began); with
// output type 4 it then frees the sample and closes the library. Sets
// take_clipped (display/history.h) by sample_clipped() as it begins. Does
// nothing after that shutdown.
void play_sample();

// The take, the sound in `sample`, as one channel of 16-bit frames at the
// mix rate: read_take copies it into `frames` (a stereo sample mixed to the
// average of its channels), write_take puts `frames` into every channel of
// it. False, with nothing copied, when there is no sample (after the
// shutdown) or the library refuses access (a recording runs).
bool read_take(short (&frames)[SAMPLE_FRAMES]);
bool write_take(const short (&frames)[SAMPLE_FRAMES]);
