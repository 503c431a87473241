// Short-time spectrum core: Hann window, real FFT of FSOUND_FFT_SIZE frames,
// magnitudes.
// Touches no device, so it is tested on synthetic signals and benchmarked
// on its own.
#pragma once

#include <fftw3.h>

#include <cstddef>

#include "fsound/include/fsound.h"

namespace fsound {

class Spectrum {
public:
    static constexpr std::size_t SIZE = FSOUND_FFT_SIZE;       // frames per transform
    static constexpr std::size_t BINS = FSOUND_SPECTRUM_BINS;  // magnitudes produced

    // Plans the transform (FFTW_ESTIMATE: well under a millisecond). Not
    // thread-safe with other FFTW planning, so construct on one thread.
    Spectrum();
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;

    // Reports whether planning and allocation succeeded.
    bool ok() const { return plan_ != nullptr; }

    // `frames` holds SIZE mono samples in [-1, 1], oldest first; `bins`
    // receives BINS magnitudes, bin k at k * rate / SIZE Hz. A full-scale
    // sine at a bin's centre reads 1.0 in that bin.
    void compute(const float* frames, float* bins);

    // The input buffer the plan reads, for filling in place.
    float* input() { return in_; }
    // Windows input() in place, transforms and writes the magnitudes.
    void compute_in_place(float* bins);
    // The bare transform of input(), for comparison in the benchmark.
    void execute_plan_only() { fftwf_execute(plan_); }

private:
    void transform(float* bins);

    float* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    float* window_ = nullptr;
    fftwf_plan plan_ = nullptr;
};

}  // namespace fsound
