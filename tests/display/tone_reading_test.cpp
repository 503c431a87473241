// The peak line over the whole band: the tone within a range of a spectrum
// the analysis computes at every size, read within the stated accuracy
// (a tenth of a bin, 0.2 dB), and in place of numbers "too close" for two
// tones the analysis cannot part and "no clear tone" for noise, a fast
// glide and a bell's strike, where no two tones are near.
#include "display/tone_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/spectrum.h"
#include "display/units.h"

namespace {

constexpr int CENTRE = SAMPLE_FRAMES / 2;
constexpr double TWO_PI = 2 * std::numbers::pi;
// The peak line's stated accuracy, in bins and dB.
constexpr double PLACE_ACCURACY = 0.1;
constexpr double LEVEL_ACCURACY = 0.2;

struct partial {
    double hz;
    double dbfs;  // its level at the take's middle, where the block is centred
    double phase;
};

double amplitude_of(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A take of steady sines, with white noise of `noise_rms` (full scale 1.0).
std::vector<float> take_of(const std::vector<partial>& partials, double noise_rms = 0.0) {
    std::vector<double> sum(SAMPLE_FRAMES, 0.0);
    // Only the frames the largest block reads; silence elsewhere.
    const int first = CENTRE - MOST_ANALYSIS_SIZE / 2, end = CENTRE + MOST_ANALYSIS_SIZE / 2;
    for (const partial& p : partials)
        for (int n = first; n < end; ++n)
            sum[n] +=
                amplitude_of(p.dbfs) * std::sin(TWO_PI * p.hz * (n - CENTRE) / MIX_RATE + p.phase);
    if (noise_rms > 0.0) {
        std::mt19937 generator(1234);
        std::normal_distribution<double> noise(0.0, noise_rms);
        for (double& x : sum) x += noise(generator);
    }
    return {sum.begin(), sum.end()};
}

std::vector<float> spectrum_of(const std::vector<float>& take, int size) {
    std::vector<float> bins(size / 2);
    EXPECT_TRUE(analyse_block(take.data(), SAMPLE_FRAMES, CENTRE, size, bins.data()));
    return bins;
}

// The bins of the linear view's column (the whole band, ROW_BINS columns)
// that holds `hz`, as the views make them: those whose centre lies in it.
struct bin_range {
    int first, last;
};
constexpr double COLUMN_HZ = MIX_RATE / 2.0 / ROW_BINS;
bin_range linear_column_bins(int column, int size) {
    const double width = bin_width_of(size);
    return {static_cast<int>(std::ceil(column * COLUMN_HZ / width)),
            static_cast<int>(std::ceil((column + 1) * COLUMN_HZ / width)) - 1};
}
bin_range linear_column(double hz, int size) {
    const double width = bin_width_of(size);
    const double nearest = static_cast<double>(std::lround(hz / width));
    return linear_column_bins(static_cast<int>(nearest * width / COLUMN_HZ), size);
}

std::string doubt_name(int doubt) {
    switch (doubt) {
        case PEAK_HOLDS:
            return "holds";
        case PEAK_TOO_LOW:
            return "too low";
        case PEAK_TOO_CLOSE:
            return "too close";
        case PEAK_NO_CLEAR_TONE:
            return "no clear tone";
    }
    return "doubt " + std::to_string(doubt);
}

// The reading holds and is the tone's, within the stated accuracy.
void expect_reads(const row_peak& peak, double hz, double dbfs, int size) {
    ASSERT_TRUE(peak.found);
    EXPECT_EQ(doubt_name(peak.doubt), "holds");
    EXPECT_NEAR(peak.place * bin_width_of(size), hz, PLACE_ACCURACY * bin_width_of(size));
    EXPECT_NEAR(peak.dbfs, dbfs, LEVEL_ACCURACY);
}

// Phases that differ from set to set, and between the tones of a set,
// without a generator: the fractional parts of multiples of irrational
// numbers, a number of its own for each tone.
double phase_of(int set, int tone) {
    constexpr double IRRATIONAL[] = {0.6180339887498949, 0.41421356237309515, 0.7320508075688772,
                                     0.6457513110645906, 0.3166247903553998,  0.1622776601683795};
    const double x = (set + 1) * IRRATIONAL[tone % 6];
    return TWO_PI * (x - std::floor(x));
}

// --- one tone

TEST(ToneReading, APureToneReadsWithinATenthOfABinAndAFifthOfADecibelAtEverySize) {
    struct tone_case {
        double bins;  // its place, in bins of the size
        double dbfs;
        double snr;  // tone over noise power in dB; 0: no noise
    };
    const tone_case cases[] = {
        {2.0, -6.0, 0},    {2.3, -40.0, 0},    {10.5, -6.0, 0},   {23.25, -40.0, 0},
        {100.1, -6.0, 40}, {171.7, -40.0, 40}, {333.33, -6.0, 0}, {400.5, -40.0, 60},
        {507.9, -6.0, 40}, {48.6, -20.0, 30},
    };
    for (const int size : ANALYSIS_SIZES)
        for (const tone_case& c : cases)
            for (int set = 0; set < 3; ++set) {
                const double scale = c.bins < 10 ? 1.0 : static_cast<double>(size) / SPECTRUM_SIZE;
                const double hz = c.bins * scale * bin_width_of(size);
                const double noise = c.snr > 0 ? amplitude_of(c.dbfs - c.snr) / std::sqrt(2.0) : 0;
                const std::vector<float> bins =
                    spectrum_of(take_of({{hz, c.dbfs, phase_of(set, 0)}}, noise), size);
                SCOPED_TRACE(std::to_string(size) + " frames, " + std::to_string(hz) + " Hz, " +
                             std::to_string(c.dbfs) + " dBFS, SNR " + std::to_string(c.snr));
                const bin_range column = linear_column(hz, size);
                expect_reads(find_range_peak(bins.data(), size / 2, column.first, column.last), hz,
                             c.dbfs, size);
                // Zoomed in so far that its column is one bin wide.
                const int nearest = static_cast<int>(std::lround(hz / bin_width_of(size)));
                const row_peak one = find_range_peak(bins.data(), size / 2, nearest, nearest);
                if (one.found) expect_reads(one, hz, c.dbfs, size);
            }
}

TEST(ToneReading, BelowTwoBinsATonesMirrorImageSpoilsItsReading) {
    for (const int size : ANALYSIS_SIZES) {
        const double hz = 1.5 * bin_width_of(size);
        const std::vector<float> bins = spectrum_of(take_of({{hz, -6.0, 0.3}}), size);
        const row_peak peak = find_range_peak(bins.data(), size / 2, 0, 3);
        ASSERT_TRUE(peak.found) << size;
        EXPECT_EQ(doubt_name(peak.doubt), "too low") << size;
    }
}

// --- what the analysis cannot read

// Two tones, at phases of 50 sets, read around either one at every size:
// two bins apart they never give numbers and nearly always say why (a
// pair of another shape reads as one broad peak); five apart both read.
TEST(ToneReading, TwoTonesTwoBinsApartAreTooCloseAndFiveBinsApartBothRead) {
    struct pair_case {
        double apart;        // bins
        double weaker_db;    // the upper tone's level below the lower one's
        double close_share;  // of the readings at least, "too close"; 0: both read
    };
    const pair_case cases[] = {
        {2.0, 0.0, 1.0}, {2.0, -6.0, 0.85}, {1.5, 0.0, 0.5}, {5.0, 0.0, 0.0}, {5.0, -6.0, 0.0},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.apart) + " bins apart, " + std::to_string(c.weaker_db) +
                     " dB");
        int readings = 0, close = 0;
        for (const int size : ANALYSIS_SIZES)
            for (int set = 0; set < 50; ++set) {
                const double width = bin_width_of(size),
                             low = (20.3 * size / SPECTRUM_SIZE) * width;
                const double high = low + c.apart * width;
                const std::vector<float> bins =
                    spectrum_of(take_of({{low, -6.0, phase_of(set, 0)},
                                         {high, -6.0 + c.weaker_db, phase_of(set, 1)}}),
                                size);
                for (const double hz : {low, high}) {
                    const int k = static_cast<int>(std::lround(hz / width));
                    if (c.close_share == 0.0) {
                        SCOPED_TRACE(std::to_string(size) + " frames, phases " +
                                     std::to_string(set));
                        expect_reads(find_range_peak(bins.data(), size / 2, k - 1, k + 1), hz,
                                     hz == low ? -6.0 : -6.0 + c.weaker_db, size);
                        continue;
                    }
                    // Two bins either side: the weaker may be a mere shoulder.
                    const row_peak peak = find_range_peak(bins.data(), size / 2, k - 2, k + 2);
                    ASSERT_TRUE(peak.found);
                    EXPECT_NE(doubt_name(peak.doubt), "holds")
                        << size << " frames, phases " << set << ": " << peak.place << " bins, "
                        << peak.dbfs << " dBFS";
                    ++readings;
                    close += peak.doubt == PEAK_TOO_CLOSE;
                }
            }
        if (c.close_share > 0.0) {
            EXPECT_GE(close, c.close_share * readings) << " of " << readings;
        }
    }
}

// A weak tone 4.5 or 5 bins above a strong one, read in its own three bins:
// where the strong one's lobe spoils its shape, the line says another tone
// is too close, never that there is no clear tone.
TEST(ToneReading, AWeakToneBesideAStrongOneReadsOrIsTooClose) {
    for (const double apart : {4.5, 5.0})
        for (const double weaker_db : {-12.0, -20.0}) {
            int held = 0, close = 0;
            for (const int size : ANALYSIS_SIZES)
                for (int set = 0; set < 50; ++set) {
                    const double width = bin_width_of(size);
                    const double low = (20.3 * size / SPECTRUM_SIZE) * width;
                    const double high = low + apart * width;
                    const std::vector<float> bins =
                        spectrum_of(take_of({{low, -6.0, phase_of(set, 0)},
                                             {high, -6.0 + weaker_db, phase_of(set, 1)}}),
                                    size);
                    const int k = static_cast<int>(std::lround(high / width));
                    const row_peak peak = find_range_peak(bins.data(), size / 2, k - 1, k + 1);
                    SCOPED_TRACE(std::to_string(apart) + " bins above, " +
                                 std::to_string(weaker_db) + " dB, " + std::to_string(size) +
                                 " frames, phases " + std::to_string(set));
                    ASSERT_TRUE(peak.found);
                    if (peak.doubt == PEAK_HOLDS) {
                        expect_reads(peak, high, -6.0 + weaker_db, size);
                        ++held;
                    } else {
                        EXPECT_EQ(doubt_name(peak.doubt), "too close");
                        ++close;
                    }
                }
            EXPECT_GT(held, 0) << apart << " bins, " << weaker_db << " dB";
            EXPECT_GT(close, 0) << apart << " bins, " << weaker_db << " dB";
        }
}

TEST(ToneReading, WhiteNoiseIsNoClearToneInEveryColumn) {
    std::vector<float> take(SAMPLE_FRAMES);
    std::mt19937 generator(99);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (float& x : take) x = noise(generator);
    for (const int size : ANALYSIS_SIZES) {
        const std::vector<float> bins = spectrum_of(take, size);
        int found = 0;
        for (int column = 0; column < ROW_BINS; ++column) {
            const bin_range range = linear_column_bins(column, size);
            const row_peak peak = find_range_peak(bins.data(), size / 2, range.first, range.last);
            if (!peak.found) continue;
            ++found;
            if (peak.place >= LOWEST_PEAK_BIN) {
                EXPECT_EQ(doubt_name(peak.doubt), "no clear tone") << size << ", column " << column;
            }
        }
        EXPECT_GT(found, ROW_BINS / 2) << size;
    }
}

// An octave a second through 1 kHz sweeps 0.37 bins of 1024 frames within
// the block, and reads; 6 bins at 4096 and 24 at 8192, where no clear tone
// stands. Ten octaves a second sweep 3.7 bins even at 1024.
TEST(ToneReading, AGlideFasterThanTheAnalysisFollowsIsNoClearTone) {
    struct glide_case {
        double octaves_a_second;
        int size;
        bool reads;
    };
    const glide_case cases[] = {
        {1.0, 1024, true},   {1.0, 4096, false}, {1.0, 8192, false},
        {10.0, 1024, false}, {0.1, 4096, true},
    };
    for (const glide_case& c : cases)
        for (int set = 0; set < 4; ++set) {
            // 1 kHz at the take's middle, where the block is centred.
            const double rate = c.octaves_a_second * std::numbers::ln2;
            std::vector<float> take(SAMPLE_FRAMES);
            for (int n = 0; n < SAMPLE_FRAMES; ++n) {
                const double t = static_cast<double>(n - CENTRE) / MIX_RATE;
                take[n] = static_cast<float>(
                    0.5 *
                    std::sin(phase_of(set, 0) + TWO_PI * 1000.0 * std::expm1(rate * t) / rate));
            }
            const std::vector<float> bins = spectrum_of(take, c.size);
            const bin_range column = linear_column(1000.0, c.size);
            const row_peak peak =
                find_range_peak(bins.data(), c.size / 2, column.first, column.last);
            SCOPED_TRACE(std::to_string(c.octaves_a_second) + " octaves a second at " +
                         std::to_string(c.size));
            if (c.reads) {
                expect_reads(peak, 1000.0, -6.02, c.size);
            } else {
                ASSERT_TRUE(peak.found);
                EXPECT_EQ(doubt_name(peak.doubt), "no clear tone");
            }
        }
}

// A bell's partials, well apart, each decaying: heard long enough after the
// strike each reads; at the strike, the block holds silence and then the
// sound, which no steady sine gives.
TEST(ToneReading, ABellReadsItsPartialsAfterTheStrikeAndNoClearToneAtIt) {
    const double ratios[] = {1.0, 1.5, 2.0, 2.76, 5.40, 8.93};
    const double decays[] = {2.0, 1.2, 0.8, 0.5, 0.25, 0.12};  // seconds per neper
    for (const int size : ANALYSIS_SIZES)
        for (const double strike : {-0.3, 0.0}) {  // seconds from the block's middle
            std::vector<double> sum(SAMPLE_FRAMES, 0.0);
            for (int i = 0; i < 6; ++i)
                for (int n = 0; n < SAMPLE_FRAMES; ++n) {
                    const double t = static_cast<double>(n - CENTRE) / MIX_RATE;
                    if (t >= strike)
                        sum[n] += 0.3 / (1 + i) * std::exp(-(t - strike) / decays[i]) *
                                  std::sin(TWO_PI * 600.0 * ratios[i] * t + phase_of(i, 1));
                }
            const std::vector<float> bins = spectrum_of({sum.begin(), sum.end()}, size);
            for (int i = 0; i < 6; ++i) {
                const double hz = 600.0 * ratios[i];
                // A partial that falls 10 dB or more within the block reads
                // its level over the block, not at its middle.
                const double fall_db =
                    size / double(MIX_RATE) / decays[i] * 20 * std::log10(std::numbers::e);
                if (strike < 0 && fall_db > 10) continue;
                SCOPED_TRACE(std::to_string(size) + " frames, partial at " + std::to_string(hz) +
                             " Hz, struck " + std::to_string(strike) + " s");
                const int k = static_cast<int>(std::lround(hz / bin_width_of(size)));
                const row_peak peak = find_range_peak(bins.data(), size / 2, k - 1, k + 1);
                if (strike < 0) {
                    const double dbfs = 20 * std::log10(0.3 / (1 + i)) +
                                        strike / decays[i] * 20 * std::log10(std::numbers::e);
                    expect_reads(peak, hz, dbfs, size);
                } else {
                    ASSERT_TRUE(peak.found);
                    EXPECT_EQ(doubt_name(peak.doubt), "no clear tone");
                }
            }
        }
}

// --- the chord

constexpr double NOTES[] = {261.63, 329.63, 392.00};  // C4, E4, G4

std::vector<partial> chord_of(int set) {
    return {{NOTES[0], -12.0, phase_of(set, 0)},
            {NOTES[1], -12.0, phase_of(set, 1)},
            {NOTES[2], -12.0, phase_of(set, 2)}};
}

// C4, E4 and G4 held together: 12.6 and 11.6 bins apart at 8192 frames, each
// read within a tenth of its 5.38 Hz bin; 1.6 bins apart at 1024, where no
// phases between them give numbers.
TEST(ToneReading, TheChordIsThreeTonesAt8192AndNoNumbersAt1024) {
    for (int set = 0; set < 200; ++set) {
        const std::vector<float> take = take_of(chord_of(set));

        const std::vector<float> fine = spectrum_of(take, 8192);
        for (const double hz : NOTES) {
            SCOPED_TRACE(std::to_string(hz) + " Hz at 8192, phases " + std::to_string(set));
            const int k = static_cast<int>(std::lround(hz / bin_width_of(8192)));
            expect_reads(find_range_peak(fine.data(), 4096, k - 2, k + 2), hz, -12.0, 8192);
        }
        // The whole band's first column (0-294 Hz) holds C4 alone.
        const bin_range first = linear_column(100.0, 8192);
        expect_reads(find_range_peak(fine.data(), 4096, first.first, first.last), NOTES[0], -12.0,
                     8192);

        const std::vector<float> coarse = spectrum_of(take, 1024);
        for (int k = 4; k <= 11; ++k) {
            const row_peak peak = find_range_peak(coarse.data(), 512, k, k);
            if (peak.found) {
                EXPECT_NE(doubt_name(peak.doubt), "holds")
                    << "bin " << k << " at 1024, phases " << set << ": " << peak.place << " bins, "
                    << peak.dbfs << " dBFS";
            }
        }
        for (const double hz : {100.0, 300.0}) {  // the whole band's first two columns
            const bin_range column = linear_column(hz, 1024);
            const row_peak peak = find_range_peak(coarse.data(), 512, column.first, column.last);
            if (peak.found) {
                EXPECT_NE(doubt_name(peak.doubt), "holds") << hz << " Hz column, phases " << set;
            }
        }
    }
}

// Most phases of the chord at 1024 show what they are: tones too close
// (four in five of them; the others a broad peak, no clear tone).
TEST(ToneReading, TheChordAt1024IsMostlyTonesTooClose) {
    int close = 0, clear = 0;
    for (int set = 0; set < 200; ++set) {
        const std::vector<float> bins = spectrum_of(take_of(chord_of(set)), 1024);
        const bin_range column = linear_column(300.0, 1024);
        const row_peak peak = find_range_peak(bins.data(), 512, column.first, column.last);
        ASSERT_TRUE(peak.found);
        (peak.doubt == PEAK_TOO_CLOSE ? close : clear)++;
    }
    EXPECT_GE(close, 130) << clear << " of 200 read no clear tone";
}

// --- what counts as a maximum

TEST(ToneReading, ALocalPeakIsNeverAtEitherEndNorOnASlope) {
    const float spectrum[] = {0.9f, 0.5f, 0.7f, 0.7f, 0.2f, 0.0f, 0.0f, 0.4f, 0.8f};
    const bool expected[] = {false, false, true, true, false, false, false, false, false};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(is_local_peak(spectrum, 9, k), expected[k]) << k;
    EXPECT_FALSE(find_range_peak(spectrum, 9, 7, 8).found) << "a slope up to the last bin";
    EXPECT_FALSE(find_range_peak(spectrum, 9, 0, 1).found) << "0 Hz";
    const float silence[16] = {};
    EXPECT_FALSE(find_range_peak(silence, 16, 0, 15).found);
}

}  // namespace
