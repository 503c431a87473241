// The numbers the take and its spectrum are made of: the rate the sound
// library mixes and records at, the take's length, and the sizes of the
// analysis, from which a bin's width follows. Everything else in the
// program derives from these.
#pragma once

#include "fsound/include/fsound.h"

// Frames per second of the sound library's mix and of the take.
constexpr int MIX_RATE = 44100;
// Frames in the take (the one sample): one second at the mix rate.
constexpr int SAMPLE_FRAMES = MIX_RATE;
// Frames per transform of the library's spectrum (FSOUND_DSP_GetSpectrum),
// and the magnitudes it gives.
constexpr int SPECTRUM_SIZE = FSOUND_FFT_SIZE;
constexpr int SPECTRUM_BINS = FSOUND_SPECTRUM_BINS;
// Hertz between the bins of that spectrum: bin b lies at b * BIN_WIDTH Hz.
constexpr double BIN_WIDTH = static_cast<double>(MIX_RATE) / SPECTRUM_SIZE;

// The sizes a take can be analysed at afresh (analysis/spectrum.h): the
// library's, then each twice the one before. A block of `size` frames gives
// size / 2 magnitudes, MIX_RATE / size Hz apart.
constexpr int ANALYSIS_SIZE_COUNT = 4;
constexpr int ANALYSIS_SIZES[ANALYSIS_SIZE_COUNT] = {SPECTRUM_SIZE, 2 * SPECTRUM_SIZE,
                                                     4 * SPECTRUM_SIZE, 8 * SPECTRUM_SIZE};
constexpr int MOST_ANALYSIS_SIZE = ANALYSIS_SIZES[ANALYSIS_SIZE_COUNT - 1];
constexpr int MOST_ANALYSIS_BINS = MOST_ANALYSIS_SIZE / 2;
// Hertz between the bins of a block of `size` frames.
constexpr double bin_width_of(int size) { return static_cast<double>(MIX_RATE) / size; }
