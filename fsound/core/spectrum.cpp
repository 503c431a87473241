// Window, transform and magnitudes of one analysis block. Built with
// -O3 -fno-math-errno (see CMakeLists.txt) so that the window product and
// the square roots vectorise: otherwise they cost as much as the FFT itself.
// The loops also get an AVX2 version picked at load time, as FFTW picks its
// own vector code: with SSE only the square roots alone cost a third of the
// transform.
#include "fsound/core/spectrum.h"

#include <cmath>
#include <numbers>

namespace fsound {

namespace {

// ThreadSanitizer's runtime is not up yet when the clones are resolved at
// load time, so its builds keep the plain version.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define FSOUND_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FSOUND_VECTOR_CLONES
#endif

FSOUND_VECTOR_CLONES
void multiply(const float* __restrict a, const float* __restrict b, float* __restrict out,
              std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) out[n] = a[n] * b[n];
}

FSOUND_VECTOR_CLONES
void multiply_in_place(float* __restrict data, const float* __restrict b, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) data[n] *= b[n];
}

FSOUND_VECTOR_CLONES
void magnitudes(const float* __restrict complex, float* __restrict mags, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        const float re = complex[2 * k];
        const float im = complex[2 * k + 1];
        mags[k] = std::sqrt(re * re + im * im);
    }
}

}  // namespace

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
    multiply(frames, window_, in_, SIZE);
    transform(bins);
}

void Spectrum::compute_in_place(float* bins) {
    multiply_in_place(in_, window_, SIZE);
    transform(bins);
}

void Spectrum::transform(float* bins) {
    fftwf_execute(plan_);
    magnitudes(reinterpret_cast<const float*>(out_), bins, BINS);
}

}  // namespace fsound
