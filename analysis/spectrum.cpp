// Hann-windowed magnitudes of one block, on FFTW, with each size's plan and
// window made once into buffers of the program's own.
#include "analysis/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/analysis.h"

namespace {

// The block as the transform reads it, and what it writes.
alignas(64) float block[MOST_ANALYSIS_SIZE];
alignas(64) fftwf_complex transformed[MOST_ANALYSIS_BINS + 1];
// For each size: its window (periodic Hann, with the scale folded in) and
// its plan, null until first asked for.
float windows[ANALYSIS_SIZE_COUNT][MOST_ANALYSIS_SIZE];
fftwf_plan plans[ANALYSIS_SIZE_COUNT] = {};

int size_index(int size) {
    for (int i = 0; i < ANALYSIS_SIZE_COUNT; ++i)
        if (ANALYSIS_SIZES[i] == size) return i;
    return -1;
}

bool prepare(int index) {
    if (plans[index] != nullptr) return true;
    const int size = ANALYSIS_SIZES[index];
    // The window sums to size / 2, so a bin-centred sine of amplitude A
    // peaks at A * size / 4: folding 4 / size into it gives 1.0.
    for (int n = 0; n < size; ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / size);
        windows[index][n] = static_cast<float>(hann * 4.0 / size);
    }
    plans[index] = fftwf_plan_dft_r2c_1d(size, block, transformed, FFTW_ESTIMATE);
    return plans[index] != nullptr;
}

}  // namespace

bool analyse_block(const float* signal, int frames, int centre, int size, float* bins) {
    const int index = size_index(size);
    if (index < 0 || !prepare(index)) return false;
    const float* window = windows[index];
    const int first = centre - size / 2;
    // The block's frames that the signal holds, [from, to); silence around.
    const int from = std::clamp(-first, 0, size), to = std::clamp(frames - first, from, size);
    std::fill(block, block + from, 0.0f);
    for (int n = from; n < to; ++n) block[n] = signal[first + n] * window[n];
    std::fill(block + to, block + size, 0.0f);
    fftwf_execute(plans[index]);
    for (int k = 0; k < size / 2; ++k) {
        const float re = transformed[k][0], im = transformed[k][1];
        bins[k] = std::sqrt(re * re + im * im);
    }
    return true;
}
