// The short-time spectrum of a stretch of sound at any of the analysis sizes
// (analysis/analysis.h), computed the way the sound library computes its
// own: a periodic Hann window, magnitudes scaled so that a full-scale sine
// at a bin's centre reads 1.0. At SPECTRUM_SIZE it gives what the library
// gave for the same frames. One thread (the program's).
#pragma once

// Writes the size / 2 magnitudes of the `size` frames of `signal` (`frames`
// long, full scale 1.0) centred on frame `centre`, i.e. frames
// [centre - size / 2, centre + size / 2), those outside the signal taken as
// silence, into `bins`: bin k at k * MIX_RATE / size Hz. Each size's
// transform is planned once, at its first use. False, leaving `bins` as it
// was, for a size that is not one of ANALYSIS_SIZES or that FFTW could not
// plan.
bool analyse_block(const float* signal, int frames, int centre, int size, float* bins);
