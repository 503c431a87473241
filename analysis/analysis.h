// The numbers the take and its spectrum are made of: the rate the sound
// library mixes and records at, the take's length, and the size of the
// library's analysis, from which a bin's width follows. Everything else in
// the program derives from these.
#pragma once

#include "fsound/include/fsound.h"

// Frames per second of the sound library's mix and of the take.
constexpr int MIX_RATE = 44100;
// Frames in the take (the one sample): one second at the mix rate.
constexpr int SAMPLE_FRAMES = MIX_RATE;
// Frames per transform of the library's spectrum (FSOUND_DSP_GetSpectrum).
constexpr int SPECTRUM_SIZE = FSOUND_FFT_SIZE;
// Hertz between the bins of that spectrum: bin b lies at b * BIN_WIDTH Hz.
constexpr double BIN_WIDTH = static_cast<double>(MIX_RATE) / SPECTRUM_SIZE;
