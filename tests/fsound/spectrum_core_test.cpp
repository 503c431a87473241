// The spectrum core on synthetic signals: where the peak lands, how tall it
// is, and that other frequencies stay out of a bin.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fsound/core/spectrum.h"

namespace {

using fsound::Spectrum;

// The bin need not be whole: 23 gives 23 full cycles over the frames, while 57.5 stops in
// mid-cycle and spreads over many bins. The default phase keeps the first frame away from zero.
std::vector<float> sine(double bin, double amplitude, double phase = 0.3) {
    std::vector<float> frames(Spectrum::SIZE);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        frames[n] = static_cast<float>(
            amplitude *
            std::sin(2 * std::numbers::pi * bin * static_cast<double>(n) / Spectrum::SIZE + phase));
    }
    return frames;
}

struct SineCase {
    const char* name;
    double bin;  // frequency in bins (k * rate / 1024 Hz)
    double amplitude;
    // Used as an index without a check, so it must stay below Spectrum::BINS.
    int read_bin;     // the bin inspected
    double expected;  // its magnitude
    double tolerance;
};

// A bin-centred sine reads its amplitude; Hann leaks into the two
// neighbours by half; a whole-bin distance beyond that reads nothing; a
// 1 kHz tone at 44100 Hz lies 0.22 bins above bin 23 and loses 3% there.
const SineCase SINE_CASES[] = {
    {"full_scale_bin_23", 23, 1.0, 23, 1.0, 1e-3},
    {"half_scale_bin_100", 100, 0.5, 100, 0.5, 1e-3},
    {"full_scale_bin_1", 1, 1.0, 1, 1.0, 1e-3},
    {"full_scale_bin_511", 511, 1.0, 511, 1.0, 1e-3},
    {"neighbour_leak", 40, 1.0, 41, 0.5, 1e-3},
    {"wrong_frequency_far", 40, 1.0, 45, 0.0, 1e-4},
    {"wrong_frequency_two_bins", 40, 1.0, 42, 0.0, 1e-4},
    {"one_khz", 1000.0 * 1024 / 44100, 1.0, 23, 0.969, 0.005},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SineCase; without it a failing case is printed as raw bytes.
void PrintTo(const SineCase& c, std::ostream* os) { *os << c.name; }

class SpectrumSine : public testing::TestWithParam<SineCase> {};

TEST_P(SpectrumSine, MagnitudeOfInspectedBin) {
    const SineCase& c = GetParam();
    Spectrum spectrum;
    ASSERT_TRUE(spectrum.ok());
    // No case expects a negative magnitude, so a bin that compute() left unwritten fails instead
    // of passing as silence.
    std::vector<float> bins(Spectrum::BINS, -1.0f);
    const std::vector<float> frames = sine(c.bin, c.amplitude);
    spectrum.compute(frames.data(), bins.data());
    EXPECT_NEAR(bins[c.read_bin], c.expected, c.tolerance);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SpectrumSine, testing::ValuesIn(SINE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spectrum, PeakOfOffCentreToneIsNearestBin) {
    Spectrum spectrum;
    std::vector<float> bins(Spectrum::BINS);
    // These fall at bins 10.22, 23.22, 58.05 and 232.20, none close to halfway between two bins,
    // so the nearest one is never in doubt.
    for (double hz : {440.0, 1000.0, 2500.0, 10000.0}) {
        const double bin = hz * Spectrum::SIZE / 44100;
        const std::vector<float> frames = sine(bin, 0.7);
        spectrum.compute(frames.data(), bins.data());
        int peak = 0;
        // Bin 0 is the starting peak, and on a tie the lower bin stays.
        for (std::size_t k = 1; k < bins.size(); ++k)
            if (bins[k] > bins[peak]) peak = static_cast<int>(k);
        EXPECT_EQ(peak, static_cast<int>(std::lround(bin))) << hz << " Hz";
    }
}

TEST(Spectrum, SilenceReadsExactlyZero) {
    Spectrum spectrum;
    std::vector<float> frames(Spectrum::SIZE, 0.0f);
    std::vector<float> bins(Spectrum::BINS, -1.0f);
    spectrum.compute(frames.data(), bins.data());
    // Exact on purpose: a small noise floor or a NaN fails here, as does the -1 a bin started
    // with.
    for (float b : bins) ASSERT_EQ(b, 0.0f);
}

TEST(Spectrum, InPlaceMatchesCopy) {
    Spectrum spectrum;
    // Halfway between two bins, the tone leaks widely, so the comparison covers more than one peak
    // among near-zero bins.
    const std::vector<float> frames = sine(57.5, 0.4);
    std::vector<float> copied(Spectrum::BINS), in_place(Spectrum::BINS);
    spectrum.compute(frames.data(), copied.data());
    // Filled only after compute() has run, so the second result rests on these frames and not on
    // what the first call left behind.
    std::copy(frames.begin(), frames.end(), spectrum.input());
    spectrum.compute_in_place(in_place.data());
    for (std::size_t k = 0; k < copied.size(); ++k) ASSERT_FLOAT_EQ(copied[k], in_place[k]);
}

TEST(Spectrum, TwoTonesKeepTheirOwnBins) {
    Spectrum spectrum;
    std::vector<float> a = sine(23, 0.3), b = sine(70, 0.6, 1.1);
    for (std::size_t n = 0; n < a.size(); ++n) a[n] += b[n];
    std::vector<float> bins(Spectrum::BINS);
    spectrum.compute(a.data(), bins.data());
    EXPECT_NEAR(bins[23], 0.3, 1e-3);
    EXPECT_NEAR(bins[70], 0.6, 1e-3);
    // Bin 46 lies 23 bins from one tone and 24 from the other, far outside Hann's leak, and is
    // twice the first tone's frequency, so a harmonic made by distortion would show up here.
    EXPECT_NEAR(bins[46], 0.0, 1e-4);
}

}  // namespace
