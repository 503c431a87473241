// The spectrum of a block at every analysis size: where the block lies, how
// a sine reads, and the library's own spectrum reproduced at its size.
#include "analysis/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/analysis.h"
#include "fsound/core/spectrum.h"

namespace {

std::vector<float> sine(double hz, double amplitude, int frames) {
    std::vector<float> out(frames);
    for (int i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / MIX_RATE));
    return out;
}

// A sine at a bin's centre reads its amplitude in that bin at every size,
// and a size that is none of the analysis sizes is refused.
TEST(Analysis, ABinCentredSineReadsItsAmplitudeAtEverySize) {
    for (const int size : ANALYSIS_SIZES) {
        const int bin = size / 16;
        const std::vector<float> signal = sine(bin * bin_width_of(size), 0.5, SAMPLE_FRAMES);
        std::vector<float> bins(size / 2, -1.0f);
        ASSERT_TRUE(
            analyse_block(signal.data(), SAMPLE_FRAMES, SAMPLE_FRAMES / 2, size, bins.data()))
            << size;
        EXPECT_NEAR(bins[bin], 0.5, 1e-3) << size;
        EXPECT_NEAR(bins[bin - 1], 0.25, 1e-3) << size << ": the Hann window's neighbour";
        EXPECT_LT(bins[bin + 3], 1e-3) << size;
    }
    std::vector<float> bins(1000, -1.0f);
    EXPECT_FALSE(analyse_block(bins.data(), 1000, 500, 1000, bins.data()));
    EXPECT_EQ(bins[0], -1.0f);
}

// Frames [centre - size / 2, centre + size / 2), silence outside the signal:
// a lone impulse reads the window's value at its place in every bin.
TEST(Analysis, TheBlockIsCentredOnItsFrame) {
    constexpr int SIZE = 2048, CENTRE = 5000;
    for (const int offset :
         {-SIZE / 2 - 1, -SIZE / 2, -SIZE / 2 + 1, -SIZE / 4, 0, SIZE / 2 - 1, SIZE / 2}) {
        std::vector<float> signal(10000, 0.0f);
        signal[CENTRE + offset] = 1.0f;
        std::vector<float> bins(SIZE / 2);
        ASSERT_TRUE(analyse_block(signal.data(), 10000, CENTRE, SIZE, bins.data()));
        const int n = offset + SIZE / 2;  // its place in the block
        const double window =
            n < 0 || n >= SIZE ? 0.0
                               : (0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / SIZE)) * 4 / SIZE;
        EXPECT_NEAR(bins[0], window, 1e-9) << "impulse at " << offset;
        EXPECT_NEAR(bins[SIZE / 8], window, 1e-9) << "impulse at " << offset;
    }
    // Before the signal's start and past its end, silence.
    std::vector<float> ones(SIZE, 1.0f);
    std::vector<float> bins(SIZE / 2);
    ASSERT_TRUE(analyse_block(ones.data(), SIZE, 0, SIZE, bins.data()));
    std::vector<float> half(std::size_t{2} * SIZE, 0.0f);
    std::fill(half.begin() + SIZE, half.end(), 1.0f);
    std::vector<float> expected(SIZE / 2);
    ASSERT_TRUE(analyse_block(half.data(), 2 * SIZE, SIZE, SIZE, expected.data()));
    for (int k = 0; k < SIZE / 2; ++k) EXPECT_NEAR(bins[k], expected[k], 1e-6) << k;
}

// At the library's size the block ending at a heard frame, centred half a
// block before it, is the library's own spectrum of those frames.
TEST(Analysis, AtTheLibrarysSizeItIsTheLibrarysSpectrum) {
    std::vector<float> signal(SAMPLE_FRAMES);
    for (int i = 0; i < SAMPLE_FRAMES; ++i)  // a glide and a tone
        signal[i] =
            static_cast<float>(0.3 * std::sin(2 * std::numbers::pi *
                                              (200.0 + 2000.0 * i / SAMPLE_FRAMES) * i / MIX_RATE) +
                               0.2 * std::sin(2 * std::numbers::pi * 5000.0 * i / MIX_RATE));
    fsound::Spectrum library;
    ASSERT_TRUE(library.ok());
    for (const int heard : {SPECTRUM_SIZE, 20000, SAMPLE_FRAMES}) {
        std::vector<float> theirs(SPECTRUM_BINS), ours(SPECTRUM_BINS);
        library.compute(signal.data() + heard - SPECTRUM_SIZE, theirs.data());
        ASSERT_TRUE(analyse_block(signal.data(), SAMPLE_FRAMES, heard - SPECTRUM_SIZE / 2,
                                  SPECTRUM_SIZE, ours.data()));
        for (int k = 0; k < SPECTRUM_BINS; ++k)
            ASSERT_NEAR(ours[k], theirs[k], 1e-5) << "bin " << k << ", heard " << heard;
    }
}

}  // namespace
