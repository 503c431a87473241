// One spectrum (window, 1024-point FFT, magnitudes) against the bare FFTW
// transform it is built on, in the same run. The target is at most 1.5
// times the bare transform.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fsound/core/spectrum.h"

namespace {

using fsound::Spectrum;

// Two tones and a little noise-like content, as a recording would give.
std::vector<float> realistic_block() {
    std::vector<float> frames(Spectrum::SIZE);
    unsigned state = 12345;
    for (std::size_t n = 0; n < frames.size(); ++n) {
        state = state * 1103515245u + 12345u;
        const float noise = static_cast<float>((state >> 16) & 0x7fff) / 32768.0f - 0.5f;
        const float t = static_cast<float>(n) / 44100;
        frames[n] = 0.4f * std::sin(2 * std::numbers::pi_v<float> * 1000 * t) +
                    0.2f * std::sin(2 * std::numbers::pi_v<float> * 3100 * t) + 0.01f * noise;
    }
    return frames;
}

void BM_Spectrum(benchmark::State& state) {
    Spectrum spectrum;
    const std::vector<float> frames = realistic_block();
    std::vector<float> bins(Spectrum::BINS);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        spectrum.compute(frames.data(), bins.data());
        benchmark::DoNotOptimize(bins.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Spectrum);

void BM_BareFft(benchmark::State& state) {
    Spectrum spectrum;
    const std::vector<float> frames = realistic_block();
    std::copy(frames.begin(), frames.end(), spectrum.input());
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        // The plan transforms out of place, so its input stays the same.
        spectrum.execute_plan_only();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareFft);

}  // namespace
