// The sound library's operations as this program uses them.
//
// One implementation plays and records through the desktop's audio server
// (fsound/); a scripted stand-in for tests lives in tests/doubles/fsound/. Which one a
// binary uses is decided by what it links.
//
// Contract for every implementation:
// - All operations are called from one thread (the program's main thread);
//   none of them blocks for longer than a device round trip, except where
//   noted.
// - Operations that report success return FSOUND_BOOL: non-zero on success.
//   A failing operation sets the code that FSOUND_GetError returns; a
//   successful one leaves the last code as it was.
// - Nothing is printed, ever, and nothing ends the process: failures are
//   codes.
// - When the connection to the sound system fails, the library keeps its
//   settings, samples and chosen devices; the next operation that needs the
//   system (PlaySound, Record_StartSample, Record_SetDriver) connects again
//   within 2 s, and fails with its usual code when nothing answers. Polling
//   operations (IsPlaying, Record_GetPosition, DSP_GetSpectrum) never block.
// - Time limits count only time during which the process ran: a stop of the
//   whole program (a debugger, Ctrl-Z) is not taken for the system's silence.
#pragma once

typedef unsigned char FSOUND_BOOL;
typedef struct FSOUND_SAMPLE FSOUND_SAMPLE;
typedef struct FSOUND_DSPUNIT FSOUND_DSPUNIT;

// Output types (FSOUND_SetOutput / FSOUND_GetOutput). Only their values
// matter to the program: type 4 asks for 8-bit mono samples and for a
// shutdown after each playback.
enum {
    FSOUND_OUTPUT_DSOUND = 2,
    FSOUND_OUTPUT_OSS = 4,
};

// Sample mode bits (FSOUND_Sample_Alloc).
enum {
    FSOUND_8BITS = 0x08,
    FSOUND_16BITS = 0x10,
    FSOUND_MONO = 0x20,
    FSOUND_STEREO = 0x40,
    FSOUND_UNSIGNED = 0x80,
};

enum {
    FSOUND_INIT_ACCURATEVULEVELS = 8,  // accepted and ignored
    FSOUND_FREE = -1,                  // FSOUND_PlaySound: any free channel
    FSOUND_UNMANAGED = -2,             // FSOUND_Sample_Alloc: owned by the caller
};

// Error codes (FSOUND_GetError).
enum {
    FSOUND_ERR_NONE = 0,
    FSOUND_ERR_BUSY = 1,           // init twice, or a setting after init
    FSOUND_ERR_UNINITIALIZED = 2,  // called before init
    FSOUND_ERR_INIT = 3,           // output device cannot be opened or started
    FSOUND_ERR_ALLOCATED = 4,      // output device busy
    FSOUND_ERR_PLAY = 5,
    FSOUND_ERR_OUTPUT_FORMAT = 6,
    FSOUND_ERR_COOPERATIVELEVEL = 7,
    FSOUND_ERR_CREATEBUFFER = 8,
    FSOUND_ERR_FILE_NOTFOUND = 9,
    FSOUND_ERR_FILE_FORMAT = 10,
    FSOUND_ERR_FILE_BAD = 11,
    FSOUND_ERR_MEMORY = 12,  // out of memory
    FSOUND_ERR_VERSION = 13,
    FSOUND_ERR_INVALID_PARAM = 14,  // no such sample, bad length, mode or rate
    FSOUND_ERR_NO_EAX = 15,
    FSOUND_ERR_CHANNEL_ALLOC = 16,  // no free channel
    FSOUND_ERR_RECORD = 17,         // no input device, or it cannot be opened
    FSOUND_ERR_MEDIAPLAYER = 18,
};

// Library version; this program needs 3.75 or later.
float FSOUND_GetVersion();

// Settings chosen before FSOUND_Init; after it they fail with FSOUND_ERR_BUSY.
FSOUND_BOOL FSOUND_SetOutput(int output_type);
FSOUND_BOOL FSOUND_SetDriver(int driver);  // output device index, 0 = default
FSOUND_BOOL FSOUND_SetMixer(int mixer);
// The output type set (FSOUND_SetOutput), whether or not init has run.
int FSOUND_GetOutput();

// Opens the output device at `mix_rate` Hz with `max_channels` software
// channels. Fails with FSOUND_ERR_INIT when there is no audio server or
// device, FSOUND_ERR_BUSY when already initialised. Returns once the device
// consumes what is played: an idle server may hold a new stream for its
// sink's latency first, so this can take up to 3 s (at once when no server
// runs).
FSOUND_BOOL FSOUND_Init(int mix_rate, int max_channels, unsigned int flags);
// Shuts the library down: stops every channel and any recording, closes the
// devices and frees every sample. Harmless when not initialised.
void FSOUND_Close();
// Code of the last failure.
int FSOUND_GetError();

// Selects the input device (0 = default, 1.. the server's other inputs in
// its order) after init. Fails with FSOUND_ERR_RECORD when no such device
// exists.
FSOUND_BOOL FSOUND_Record_SetDriver(int driver);

// Allocates a silent sample of `length` frames in the format of `mode`
// (16-bit stereo, or 8-bit mono unsigned). `index` must be FSOUND_UNMANAGED.
// Returns null on failure (FSOUND_ERR_INVALID_PARAM, FSOUND_ERR_MEMORY).
FSOUND_SAMPLE* FSOUND_Sample_Alloc(int index, int length, unsigned int mode, int default_rate,
                                   int volume, int pan, int priority);
// Stops whatever plays the sample and frees it.
void FSOUND_Sample_Free(FSOUND_SAMPLE* sample);
// The mode the sample was allocated with (FSOUND_8BITS | FSOUND_MONO |
// FSOUND_UNSIGNED or FSOUND_16BITS | FSOUND_STEREO); 0 for no live sample
// (FSOUND_ERR_INVALID_PARAM).
unsigned int FSOUND_Sample_GetMode(FSOUND_SAMPLE* sample);
// Direct access to `length` bytes of the sample's frames from byte `offset`
// (interleaved, in the sample's mode), both within the sample: *ptr1 points at
// them and *len1 is `length`; the sample does not wrap, so *ptr2 is null and
// *len2 0. Fails (FSOUND_ERR_INVALID_PARAM) for no live sample, a range
// outside it, or while a recording writes into it. What is written through
// the pointers before FSOUND_Sample_Unlock is what plays from then on; a
// sample must not be written while it plays.
FSOUND_BOOL FSOUND_Sample_Lock(FSOUND_SAMPLE* sample, int offset, int length, void** ptr1,
                               void** ptr2, unsigned int* len1, unsigned int* len2);
// Ends the access FSOUND_Sample_Lock gave, with the pointers and lengths it
// returned.
FSOUND_BOOL FSOUND_Sample_Unlock(FSOUND_SAMPLE* sample, void* ptr1, void* ptr2, unsigned int len1,
                                 unsigned int len2);

// Starts recording from the selected input device into `sample` from frame 0,
// at the sample's rate and channel count; ends a recording that still runs
// and stops the sample's playbacks. The recording stops by itself when the
// sample holds its whole length of what the input delivered (loop = 0),
// however late or in whatever pieces that comes. An input that fails, stops
// delivering or is slower than it plays is completed with silence: the
// position still reaches the length, 3 s after the start when nothing came,
// and otherwise at most the sample's length and 1 s after the first frames
// came (a failed input's position goes on by the clock from the start).
FSOUND_BOOL FSOUND_Record_StartSample(FSOUND_SAMPLE* sample, FSOUND_BOOL loop);
// Frames recorded so far; reaches the sample's length once it is full.
int FSOUND_Record_GetPosition();
// Frames at the end of the last recording that were filled with silence
// because its input failed or stopped delivering; 0 while a recording runs,
// and for one that its input delivered whole or that was stopped first.
int FSOUND_Record_GetMissing();
// Ends the recording early, the rest of a sample that does not loop silent
// (nothing of what it held before); harmless when none runs.
FSOUND_BOOL FSOUND_Record_Stop();

// Starts `sample` on a free channel (channel = FSOUND_FREE) and returns the
// channel number, or -1 on failure (FSOUND_ERR_PLAY when the output cannot
// be opened). The output device rests a few seconds after the last sound;
// starting a sound on a rested device first waits until it plays again (up
// to 3 s, as FSOUND_Init). Never stops an earlier playback; a
// channel number >= 0 replaces what plays on that channel. A sample that is
// being recorded into cannot be played (FSOUND_ERR_INVALID_PARAM).
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
// True while `channel` can still be heard (until its last frame has left the
// device); false within 2 s once the output device has failed.
FSOUND_BOOL FSOUND_IsPlaying(int channel);
// The frame of the sample on `channel` that is being heard now: 0 until its
// first frame is heard, then counting on with what is heard, up to the
// sample's length; what it last reached once the channel has ended (0 for a
// channel that never played, and FSOUND_ERR_INVALID_PARAM for no such
// channel). The spectrum of the same moment (FSOUND_DSP_GetSpectrum) is of
// the FSOUND_FFT_SIZE frames heard up to it.
unsigned int FSOUND_GetCurrentPosition(int channel);

// The built-in spectrum analyser: frames per transform, and the magnitudes
// FSOUND_DSP_GetSpectrum gives.
enum {
    FSOUND_FFT_SIZE = 1024,
    FSOUND_SPECTRUM_BINS = FSOUND_FFT_SIZE / 2,
};
FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit();
FSOUND_BOOL FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, FSOUND_BOOL active);
// Spectrum of what is being heard now: FSOUND_SPECTRUM_BINS magnitudes, bin k
// at k * mix_rate / FSOUND_FFT_SIZE Hz, a full-scale sine at a bin's centre
// reading 1.0.
// The pointer stays valid from init to close; all zeros while nothing plays
// or the analyser is off.
float* FSOUND_DSP_GetSpectrum();
