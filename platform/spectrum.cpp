// Window, transform and magnitudes of one analysis block. Built with
// -O3 -fno-math-errno (see CMakeLists.txt) so that the window product and
// the square roots vectorise: otherwise they cost as much as the FFT itself.
#include "platform/spectrum.h"

#include <cmath>
#include <numbers>

namespace fsound {

Spectrum::Spectrum() {
    in_ = fftwf_alloc_real(SIZE);
    out_ = fftwf_alloc_complex(BINS + 1);
    window_ = fftwf_alloc_real(SIZE);
    if (in_ == nullptr || out_ == nullptr || window_ == nullptr) return;
    // Periodic Hann; its sum is SIZE / 2, so a bin-centred sine of amplitude
    // A peaks at A * SIZE / 4. Folding 4 / SIZE into the window gives 1.0.
    for (std::size_t n = 0; n < SIZE; ++n) {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / SIZE);
        window_[n] = static_cast<float>(hann * 4.0 / SIZE);
    }
    plan_ = fftwf_plan_dft_r2c_1d(SIZE, in_, out_, FFTW_ESTIMATE);
}

Spectrum::~Spectrum() {
    if (plan_ != nullptr) fftwf_destroy_plan(plan_);
    fftwf_free(window_);
    fftwf_free(out_);
    fftwf_free(in_);
}

void Spectrum::compute(const float* frames, float* bins) {
    float* __restrict in = in_;
    const float* __restrict window = window_;
    for (std::size_t n = 0; n < SIZE; ++n) in[n] = frames[n] * window[n];
    transform(bins);
}

void Spectrum::compute_in_place(float* bins) {
    float* __restrict in = in_;
    const float* __restrict window = window_;
    for (std::size_t n = 0; n < SIZE; ++n) in[n] *= window[n];
    transform(bins);
}

void Spectrum::transform(float* bins) {
    fftwf_execute(plan_);
    const float* __restrict out = reinterpret_cast<const float*>(out_);
    float* __restrict mags = bins;
    for (std::size_t k = 0; k < BINS; ++k) {
        const float re = out[2 * k];
        const float im = out[2 * k + 1];
        mags[k] = std::sqrt(re * re + im * im);
    }
}

}  // namespace fsound
