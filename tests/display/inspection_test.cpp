// The inspection aids without drawing: levels and the decibel scale, the
// interpolated peak of a row (on spectra of the library's own analysis), the
// units block's lines, and the peak key's walk over the grid.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "display/capture.h"
#include "display/history.h"
#include "display/peak_walk.h"
#include "display/reset.h"
#include "display/units.h"
#include "display/units_block.h"
#include "display/view_settings.h"
#include "fsound/core/spectrum.h"

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

class Inspection : public ::testing::Test {
protected:
    void SetUp() override { reset_display_state(); }
};

// --- levels and the decibel scale

TEST_F(Inspection, LevelsAndDecibelHeights) {
    struct level_case {
        float height;
        double dbfs;
        double decibel_height;
    };
    const level_case cases[] = {
        {500.0f, 0.0, 320.0f},           // full scale, at the top
        {250.0f, -6.0206, 295.92f},      // half
        {5.0f, -40.0, 160.0f},           // halfway down the scale
        {0.05f, -80.0, 0.0f},            // its floor
        {0.005f, -100.0, 0.0f},          // below it
        {1000.0f, 6.0206, 344.08f},      // above full scale, above the top
        {0.0f, NEG_INF, 0.0f},           // silence
        {-1.0f, NEG_INF, 0.0f},          // no magnitude is negative; none reads as one
        {std::nanf(""), NEG_INF, 0.0f},  // nor as a number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        if (std::isinf(c.dbfs)) {
            EXPECT_EQ(level_dbfs(c.height), NEG_INF);
        } else {
            EXPECT_NEAR(level_dbfs(c.height), c.dbfs, 1e-4);
        }
        EXPECT_NEAR(decibel_height(c.height), c.decibel_height, 0.01);
        decibel_heights_enabled = 0;
        // On the linear scale the stored height itself, bit for bit.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(shown_height(c.height)),
                  std::bit_cast<std::uint32_t>(c.height));
        decibel_heights_enabled = 1;
        EXPECT_EQ(shown_height(c.height), decibel_height(c.height));
    }
    EXPECT_NEAR(bin_frequency(1), 43.066, 1e-3);
    EXPECT_NEAR(bin_frequency(23), 990.527, 1e-3);
}

// --- the interpolated peak of a row

// Row `row` of history as the live view stores it from the library's
// analysis of a sine of `hz` at `amplitude` and `phase`.
void store_sine(int row, double hz, double amplitude, double phase) {
    static fsound::Spectrum analysis;
    std::vector<float> frames(fsound::Spectrum::SIZE), bins(fsound::Spectrum::BINS);
    for (size_t n = 0; n < frames.size(); ++n)
        frames[n] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * double(n) / MIX_RATE + phase));
    analysis.compute(frames.data(), bins.data());
    for (int b = 0; b < ROW_BINS; ++b) history[row][b] = static_cast<float>(bins[b] * HEIGHT_SCALE);
}

// Pure tones from 100 Hz to 3 kHz, on bin centres and at every quarter
// between, at several levels and phases, read with the cross-hair on the
// peak's bin and up to two bins either side: the frequency within a tenth of
// a bin and the level within 0.2 dB, though the bin itself reads up to
// 1.42 dB low and the bin centre up to half a bin off.
TEST_F(Inspection, RowPeakOfAPureToneWithinATenthOfABinAndAFifthOfADecibel) {
    std::vector<double> tones = {100.0, 3000.0, 1000.0};
    for (double centre : {3.0, 10.0, 23.0, 46.0, 69.0})
        for (double between : {0.0, 0.25, 0.5, 0.75})
            tones.push_back((centre + between) * 44100 / 1024);
    int checked = 0;
    for (double hz : tones)
        for (double amplitude : {1.0, 0.5, 0.01, 0.001})
            for (double phase : {0.0, 1.1, 2.3}) {
                store_sine(7, hz, amplitude, phase);
                const double place = hz * 1024 / 44100;
                int peak_bin = 1;  // the strongest bin
                for (int b = 1; b < ROW_BINS - 1; ++b)
                    if (history[7][b] > history[7][peak_bin]) peak_bin = b;
                for (int cursor = peak_bin - 2; cursor <= peak_bin + 2; ++cursor) {
                    SCOPED_TRACE(::testing::Message() << hz << " Hz at " << amplitude << ", phase "
                                                      << phase << ", cursor at " << cursor);
                    const row_peak peak = find_row_peak(history[7], cursor);
                    ASSERT_TRUE(peak.found);
                    EXPECT_NEAR(peak.place, place, 0.1);
                    EXPECT_NEAR(bin_frequency(peak.place), hz, 0.1 * 44100 / 1024);
                    EXPECT_NEAR(peak.dbfs, 20 * std::log10(amplitude), 0.2);
                    EXPECT_LE(std::abs(peak.place - peak.bin), 0.5);
                    ++checked;
                }
            }
    EXPECT_EQ(checked, int(tones.size()) * 4 * 3 * 5);
}

TEST_F(Inspection, FullScaleSineOnItsBinReadsZeroDecibels) {
    store_sine(0, 23 * 44100.0 / 1024, 1.0, 0.4);
    EXPECT_NEAR(history[0][23], 500.0f, 0.5f);
    EXPECT_NEAR(level_dbfs(history[0][23]), 0.0, 0.01);
    const row_peak peak = find_row_peak(history[0], 23);
    ASSERT_TRUE(peak.found);
    EXPECT_EQ(peak.bin, 23);
    EXPECT_NEAR(peak.place, 23.0, 1e-3);
    EXPECT_NEAR(peak.dbfs, 0.0, 0.01);
}

// Rows drawn up by hand: which bin is the peak, and where none is.
TEST_F(Inspection, RowPeakIsTheLocalMaximumNearestTheCursor) {
    struct shape_case {
        const char* what;
        std::vector<std::pair<int, float>> heights;  // bins set, the others 0
        int cursor;
        bool found;
        int bin;
        double place;  // < 0: not checked
    };
    const shape_case cases[] = {
        {"silence", {}, 30, false, 0, -1},
        {"the nearer of two, though weaker", {{29, 3}, {32, 5}}, 30, true, 29, -1},
        {"as near: the stronger", {{28, 3}, {32, 5}}, 30, true, 32, -1},
        {"as near and equal: the lower bin", {{28, 5}, {32, 5}}, 30, true, 28, -1},
        {"two equal bins, a sine halfway: half a bin up from the lower",
         {{29, 0.75f}, {30, 3.75f}, {31, 3.75f}, {32, 0.75f}},
         31,
         true,
         31,
         30.5},
        {"a sine on its bin", {{39, 2}, {40, 4}, {41, 2}}, 38, true, 40, 40.0},
        {"three bins away: out of reach", {{33, 5}}, 30, false, 0, -1},
        {"a stronger one out of reach does not count", {{27, 9}, {31, 2}}, 30, true, 31, -1},
        {"bin 0 is one when bin 1 does not exceed it", {{0, 5}, {1, 1}}, 1, true, 0, -1},
        {"the last bin never is", {{73, 1}, {74, 5}}, 74, false, 0, -1},
        {"the cursor at bin 0 reaches bin 2", {{2, 5}}, 0, true, 2, -1},
        {"the cursor at the last bin reaches two below", {{72, 5}}, 74, true, 72, -1},
        {"a shape no sine has stays within its bin", {{49, 4}, {50, 4}}, 50, true, 50, 49.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float row[ROW_BINS] = {};
        for (const auto& [b, h] : c.heights) row[b] = h;
        const row_peak peak = find_row_peak(row, c.cursor);
        EXPECT_EQ(peak.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(peak.bin, c.bin);
        if (c.place >= 0) {
            EXPECT_NEAR(peak.place, c.place, 1e-6);
        }
    }
}

// A row of the library's analysis of tones (bin position, dBFS) at `phase`.
void store_tones(int row, const std::vector<std::pair<double, double>>& tones, double phase) {
    static fsound::Spectrum analysis;
    std::vector<float> frames(fsound::Spectrum::SIZE), bins(fsound::Spectrum::BINS);
    for (size_t n = 0; n < frames.size(); ++n) {
        double v = 0;
        int i = 0;
        for (const auto& [bin, dbfs] : tones)
            v += std::pow(10.0, dbfs / 20) *
                 std::sin(2 * std::numbers::pi * bin * double(n) / 1024 + phase * (1 + 2.3 * i++));
        frames[n] = static_cast<float>(v);
    }
    analysis.compute(frames.data(), bins.data());
    for (int b = 0; b < ROW_BINS; ++b) history[row][b] = static_cast<float>(bins[b] * HEIGHT_SCALE);
}

// Where the one-sine reading holds and where it does not, on the library's
// analysis, at several phases: wherever it is said to hold, the reading is
// the nearest tone's within a tenth of a bin and 0.2 dB. Some pairs are
// read at some phases and not at others (ANY_DOUBT), but never wrongly.
//
// The rule was chosen on 13,318 readings of two tones 0.5 to 6 bins apart
// and 0 to 20 dB apart (at fifths of a bin, six phases, the cursor on
// either): of the 3,833 readings more than 0.1 bin or 0.2 dB off the nearest
// tone, all but 359 are marked, and 352 of those come from tones less than
// 1.2 bins apart, which look like one tone; 2,001 readings are marked that
// would have been within those bounds. Of 133,973 readings of single tones
// from bin 2 to 72 (four levels, six phases, the cursor up to two bins off)
// none is marked.
TEST_F(Inspection, RowPeakSaysWhereTheReadingDoesNotHold) {
    constexpr int ANY_DOUBT = -1;
    struct tone_case {
        const char* what;
        std::vector<std::pair<double, double>> tones;  // bin position, dBFS
        std::vector<int> cursors;
        int doubt;
    };
    const tone_case cases[] = {
        {"bins 20 and 22, both at -6", {{20, -6}, {22, -6}}, {20, 21, 22}, PEAK_TOO_CLOSE},
        {"1.5 bins apart", {{20, -6}, {21.5, -6}}, {20, 21, 22}, PEAK_TOO_CLOSE},
        {"1.5 bins apart, 14 dB apart", {{20.3, -6}, {21.8, -20}}, {20, 21, 22}, ANY_DOUBT},
        {"2.5 bins apart", {{20.25, -6}, {22.75, -6}}, {20, 23}, ANY_DOUBT},
        {"a tone at bin 1", {{1, -6}}, {0, 1, 2, 3}, PEAK_TOO_LOW},
        {"a tone at bin 0.5", {{0.5, -6}}, {0, 1, 2}, PEAK_TOO_LOW},
        {"a tone at bin 1.5", {{1.5, -6}}, {1, 2}, PEAK_TOO_LOW},
        {"a tone at bin 2 (86.1 Hz)", {{2, -6}}, {1, 2, 3}, PEAK_HOLDS},
        {"a tone at bin 2.3 (99 Hz)", {{2.3, -20}}, {2, 3}, PEAK_HOLDS},
        {"4 bins apart", {{20, -6}, {24, -6}}, {19, 20, 24, 25}, PEAK_HOLDS},
        {"5 bins apart, 14 dB apart: the loud one", {{30.4, -6}, {35.4, -20}}, {30}, PEAK_HOLDS},
        {"5 bins apart, 14 dB apart: the soft one", {{30.4, -6}, {35.4, -20}}, {35}, ANY_DOUBT},
        {"the loud one of two 3.5 bins and 40 dB apart",
         {{40.5, -6}, {44, -46}},
         {40, 41},
         PEAK_HOLDS},
        {"a tone between bins at -40", {{46.5, -40}}, {46, 47}, PEAK_HOLDS},
    };
    for (const auto& c : cases)
        for (const double phase : {0.0, 1.1, 2.3})
            for (const int cursor : c.cursors) {
                SCOPED_TRACE(::testing::Message()
                             << c.what << ", phase " << phase << ", cursor at " << cursor);
                store_tones(3, c.tones, phase);
                const row_peak peak = find_row_peak(history[3], cursor);
                ASSERT_TRUE(peak.found);
                if (c.doubt != ANY_DOUBT) {
                    EXPECT_EQ(peak.doubt, c.doubt);
                }
                if (peak.doubt != PEAK_HOLDS) continue;
                // The tone nearest the reading.
                auto nearest = c.tones.front();
                for (const auto& tone : c.tones)
                    if (std::abs(tone.first - peak.place) < std::abs(nearest.first - peak.place))
                        nearest = tone;
                EXPECT_NEAR(peak.place, nearest.first, 0.1);
                EXPECT_NEAR(peak.dbfs, nearest.second, 0.2);
            }
}

// --- the units block's lines

TEST_F(Inspection, UnitsBlockLines) {
    struct units_case {
        const char* what;
        int row, bin;
        double period;              // of the playback that captured the row; 0: none did
        float left, centre, right;  // heights at bin - 1, bin, bin + 1
        int decibels;
        const char* lines[UNITS_LINES - 1];  // the low bins' lines
    };
    // A sine of amplitude 0.5 a quarter of a bin above bin 23: its three bins
    // in the ratio (1 - d)(2 - d) : (4 - d^2) : (1 + d)(2 + d) for d = 1/4,
    // the centre at 0.5 W(1/4) of full scale.
    const double d = 0.25;
    const double w = std::sin(std::numbers::pi * d) / (std::numbers::pi * d) / (1 - d * d);
    const double unit = 0.5 * w * 500 / (4 - d * d);
    const auto quarter = [&](double share) { return static_cast<float>(unit * share); };
    const units_case cases[] = {
        {"a quarter of a bin above bin 23, at half scale",
         30,
         23,
         1.0 / 60,
         quarter((1 - d) * (2 - d)),
         quarter(4 - d * d),
         quarter((1 + d) * (2 + d)),
         0,
         {"0.500 s        time", "-6.37 dBFS        level", "990.5 Hz        frequency",
          "1001.3 Hz  -6.02 dBFS        peak", "magnitude x 500        heights"}},
        {"full scale on row 0, heights in decibels",
         0,
         40,
         0.0172,
         250,
         500,
         250,
         1,
         {"0.000 s        time", "0.00 dBFS        level", "1722.7 Hz        frequency",
          "1722.7 Hz  0.00 dBFS        peak", "-80 to 0 dBFS        heights"}},
        {"a tone at bin 1: too low to read",
         10,
         1,
         1.0 / 60,
         250,
         500,
         250,
         0,
         {"0.167 s        time", "0.00 dBFS        level", "43.1 Hz        frequency",
          "below 86 Hz, no reading        peak", "magnitude x 500        heights"}},
        {"a lobe wider than one sine's: tones too close to read",
         10,
         30,
         1.0 / 60,
         400,
         500,
         400,
         0,
         {"0.167 s        time", "0.00 dBFS        level", "1292.0 Hz        frequency",
          "tones too close, no reading        peak", "magnitude x 500        heights"}},
        {"a row no playback captured",
         25,
         10,
         0,
         0,
         0,
         0,
         0,
         {"-        time", "-inf dBFS        level", "430.7 Hz        frequency",
          "none        peak", "magnitude x 500        heights"}},
        {"the last row, after 499 steps of 20 ms",
         499,
         74,
         0.02,
         0,
         5,
         0,
         0,
         {"9.980 s        time", "-40.00 dBFS        level", "3186.9 Hz        frequency",
          "none        peak", "magnitude x 500        heights"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        row_period[c.row] = c.period;
        if (c.bin > 0) history[c.row][c.bin - 1] = c.left;
        history[c.row][c.bin] = c.centre;
        if (c.bin < ROW_BINS - 1) history[c.row][c.bin + 1] = c.right;
        decibel_heights_enabled = c.decibels;
        char lines[UNITS_LINES][UNITS_LINE_SIZE];
        std::memset(lines, 'x', sizeof lines);
        ASSERT_EQ(format_units(c.row, c.bin, lines), UNITS_LINES - 1);
        for (int i = 0; i < UNITS_LINES - 1; ++i)
            EXPECT_STREQ(lines[i], c.lines[i]) << "line " << i;
    }

    // A take that clipped: no numbers on the peak line, the cell's own as ever.
    SetUp();
    history[5][40] = 500;
    history[5][39] = history[5][41] = 250;
    take_clipped = 1;
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    format_units(5, 40, lines);
    EXPECT_STREQ(lines[1], "0.00 dBFS        level");
    EXPECT_STREQ(lines[3], "take clipped, no reading        peak");
    history[5][39] = history[5][40] = history[5][41] = 0;
    format_units(5, 40, lines);
    EXPECT_STREQ(lines[3], "none        peak") << "no peak, clipped or not";
}

// --- the peak key's walk

std::vector<std::pair<int, int>> walk(int presses) {
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < presses; ++i) {
        int time = -1, bin = -1;
        if (!next_peak(&time, &bin)) break;
        cells.emplace_back(time, bin);
    }
    return cells;
}

using cells = std::vector<std::pair<int, int>>;

// A grid drawn up by hand, and the walk's presses over it.
struct drawn_cell {
    int r, b;
    float h;
};
struct walk_case {
    const char* what;
    std::vector<drawn_cell> grid;  // the other cells 0
    int last_row;
    cells presses;
};

// Grids drawn up by hand: what makes one tone and what two.
TEST_F(Inspection, PeakWalkVisitsEachToneOnceStrongestFirst) {
    const walk_case cases[] = {
        {"a steady ridge is one tone, at its highest row; the weaker tone next",
         {{0, 30, 9}, {1, 30, 10}, {2, 30, 9.5f}, {3, 30, 9}, {0, 50, 4}, {1, 50, 5}, {2, 50, 4}},
         3,
         {{1, 30}, {1, 50}, {1, 30}}},
        {"a glide of a bin a row, and a plateau of two equal bins, are one tone each",
         {{0, 10, 5}, {1, 11, 6}, {2, 12, 7}, {3, 13, 6}, {2, 40, 3}, {2, 41, 3}},
         3,
         {{2, 12}, {2, 40}, {2, 12}}},
        {"tones two bins apart are two",
         {{0, 20, 5}, {0, 22, 5}, {0, 21, 1}, {1, 20, 5}, {1, 22, 4}, {1, 21, 1}},
         1,
         {{0, 20}, {0, 22}, {0, 20}}},
        {"the same bin again after a silent row is another tone",
         {{0, 20, 5}, {1, 20, 6}, {3, 20, 4}, {4, 20, 3}},
         4,
         {{1, 20}, {3, 20}, {1, 20}}},
        {"a jump of two bins from one row to the next starts another tone",
         {{0, 20, 5}, {1, 22, 4}},
         1,
         {{0, 20}, {1, 22}}},
        {"equal strength: row order, then bin order",
         {{2, 10, 8}, {1, 60, 8}, {1, 40, 8}},
         2,
         {{1, 40}, {1, 60}, {2, 10}}},
        {"the first and last bins have one neighbour and can be tones",
         {{0, 0, 7}, {0, 1, 3}, {4, 74, 6}, {4, 73, 2}},
         4,
         {{0, 0}, {4, 74}}},
        {"rows beyond the last captured one do not count",
         {{2, 30, 5}, {5, 40, 100}},
         4,
         {{2, 30}, {2, 30}}},
        {"silence: the first cell", {}, 20, {{0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const auto& [r, b, h] : c.grid) history[r][b] = h;
        last_row = c.last_row;
        EXPECT_TRUE(walk(1).empty()) << "before any playback there is nothing to walk";
        playbacks_ended = 1;
        EXPECT_EQ(walk(static_cast<int>(c.presses.size())), c.presses);
    }
}

TEST_F(Inspection, PeakWalkBeginsAnewAfterAPlayback) {
    history[2][10] = 80;
    history[5][30] = 100;
    history[8][60] = 60;
    last_row = 9;
    playbacks_ended = 1;
    EXPECT_EQ(walk(2), (cells{{5, 30}, {2, 10}}));
    // A playback stores new rows: the walk starts at the new strongest tone.
    history[6][50] = 150;
    playbacks_ended = 2;
    EXPECT_EQ(walk(2), (cells{{6, 50}, {5, 30}}));
    // A shorter capture leaves fewer rows to walk.
    last_row = 4;
    EXPECT_EQ(walk(2), (cells{{2, 10}, {2, 10}}));
}

// As a playback heard them, rows 0 and 1 also analyse the silence before
// the take (their block's centre lies less than half a block into it): its
// abrupt start lifts a weak tone there. A tone's cell comes from the rows
// whose block lies within the take wherever it has any, and its strength is
// that cell's.
TEST_F(Inspection, PeakWalkTakesATonesCellFromTheRowsWithinTheTake) {
    const walk_case cases[] = {
        {"a weak tone lifted on the take's first rows: its highest row after them",
         {{0, 55, 10.4f}, {1, 55, 10.3f}, {2, 55, 10}, {3, 55, 10.1f}, {4, 55, 10}},
         5,
         {{3, 55}, {3, 55}}},
        {"a tone heard on those rows alone: its highest of them",
         {{0, 40, 3}, {1, 40, 4}},
         5,
         {{1, 40}, {1, 40}}},
        {"the order goes by the cells taken: 9 within the take after 10",
         {{1, 20, 12}, {2, 20, 9}, {3, 20, 9}, {2, 50, 10}, {3, 50, 10}},
         5,
         {{2, 50}, {2, 20}, {2, 50}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (int r = 0; r < HISTORY_ROWS; ++r) row_centre[r] = 735 * r - 400;
        for (const auto& [r, b, h] : c.grid) history[r][b] = h;
        last_row = c.last_row;
        playbacks_ended = 1;
        EXPECT_EQ(walk(static_cast<int>(c.presses.size())), c.presses);
    }
}

// Rows of a sound as a playback captures them, from the library's own
// analysis: row r analyses the 1024 frames from r * 735 on (a row each
// sixtieth of a second), `sound(n)` being frame n.
template <typename Sound>
void store_take(int rows, Sound sound) {
    static fsound::Spectrum analysis;
    std::vector<float> frames(fsound::Spectrum::SIZE), bins(fsound::Spectrum::BINS);
    for (int r = 0; r < rows; ++r) {
        for (size_t n = 0; n < frames.size(); ++n)
            frames[n] = static_cast<float>(sound(r * 735 + static_cast<int>(n)));
        analysis.compute(frames.data(), bins.data());
        for (int b = 0; b < ROW_BINS; ++b)
            history[r][b] = static_cast<float>(bins[b] * HEIGHT_SCALE);
    }
    last_row = rows - 1;
    playbacks_ended = 1;
}

double sine(double bin, double dbfs, int n) {
    return std::pow(10.0, dbfs / 20) * std::sin(2 * std::numbers::pi * bin * n / 1024.0);
}

// A steady chord leaves three ridges over all 60 rows: three tones, the
// strongest first, then round again.
TEST_F(Inspection, PeakWalkOverASteadyChordGoesToEachNoteOnce) {
    store_take(60, [](int n) { return sine(15, -6, n) + sine(35, -20, n) + sine(55, -30, n); });
    const cells presses = walk(4);
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[0].second, 15);
    EXPECT_EQ(presses[1].second, 35);
    EXPECT_EQ(presses[2].second, 55);
    EXPECT_EQ(presses[3], presses[0]) << "round again after the last tone";
}

// Two notes one after the other: the louder first (bin 20 at -6 dBFS for
// the first half second), then the other (bin 40 at -12 dBFS), each at a row
// of its own half, then round again. The rows whose block holds the switch
// see both notes, at lower heights, and the switch's click: what peaks they
// have joins the notes' ridges, and nothing else is a tone.
TEST_F(Inspection, PeakWalkOverTwoNotesOneAfterTheOther) {
    store_take(60, [](int n) { return n < 22050 ? sine(20, -6, n) : sine(40, -12, n); });
    const cells presses = walk(4);
    ASSERT_EQ(presses.size(), 4u);
    EXPECT_EQ(presses[0].second, 20);
    EXPECT_LT(presses[0].first, 30);
    EXPECT_EQ(presses[1].second, 40);
    EXPECT_GE(presses[1].first, 28);
    EXPECT_EQ(presses[2], presses[0]);
    EXPECT_EQ(presses[3], presses[1]);
}

// A glide from bin 10 to bin 30 over the second, a third of a bin a row, at
// -6 dBFS: one tone. The walk goes to the row where the glide reads
// strongest (where it crosses a bin's centre) and from there round to it
// again: no other peak is left.
TEST_F(Inspection, PeakWalkOverAGlideIsOneTone) {
    // The phase of a glide of 20 bins a second from bin 10 on.
    const auto glide = [](int n) {
        const double t = n / 44100.0;
        const double cycles = (10 * t + 10 * t * t) * 44100 / 1024;
        return 0.5 * std::sin(2 * std::numbers::pi * cycles);
    };
    store_take(60, glide);
    const cells presses = walk(3);
    ASSERT_EQ(presses.size(), 3u);
    const auto [row, bin] = presses[0];
    // Where the glide is at the middle of that row's block.
    const double t = (row * 735 + 512) / 44100.0;
    EXPECT_NEAR(bin, 10 + 20 * t, 1.0);
    EXPECT_EQ(presses[1], presses[0]) << "the glide is one tone";
    EXPECT_EQ(presses[2], presses[0]);
}

}  // namespace
