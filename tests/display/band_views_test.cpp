// The views beyond the low bins, on takes played into the display as the
// library and the playback would feed it: where a tone's ridge stands on
// each axis, what the peak line and the peak key make of it, the analysis
// again at a finer size centred where each row was heard, the word about a
// sound outside the picture, the keys, and the low bins' picture untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "app/grid_csv.h"
#include "app/view_keys.h"
#include "display/band_warning.h"
#include "display/capture.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/live_view.h"
#include "display/peak_walk.h"
#include "display/reset.h"
#include "display/surface_view.h"
#include "display/units.h"
#include "display/units_block.h"
#include "display/view_settings.h"
#include "display/window_services.h"
#include "fsound/core/spectrum.h"
#include "tests/display/frames_fixture.h"
#include "tests/doubles/gl/gl_log.h"

namespace {

// Frames between the capture steps of a playback at 60 frames a second.
constexpr int STEP_FRAMES = MIX_RATE / 60;
constexpr int ROWS = 58;

using take_t = std::vector<float>;

take_t tones(const std::vector<std::pair<double, double>>& hz_and_dbfs) {
    take_t take(SAMPLE_FRAMES, 0.0f);
    for (const auto& [hz, dbfs] : hz_and_dbfs) {
        const double amplitude = std::pow(10.0, dbfs / 20.0);
        for (int i = 0; i < SAMPLE_FRAMES; ++i)
            take[i] += static_cast<float>(amplitude *
                                          std::sin(2 * std::numbers::pi * hz * i / MIX_RATE + 0.3));
    }
    return take;
}

// Plays `take` into the display: each step heard STEP_FRAMES after the one
// before, its spectrum the library's of the SPECTRUM_SIZE frames heard up to
// there, and ends the playback as the program does.
void play_take(const take_t& take) {
    static fsound::Spectrum library;
    static float bins[SPECTRUM_BINS];
    std::copy(take.begin(), take.end(), heard_take);
    ++takes_heard;
    live_view_enabled = 1;
    capture_running = 1;
    current_row = -1;
    depth_offset = 0;
    for (int r = 0; r < ROWS; ++r) {
        const int heard = SPECTRUM_SIZE + r * STEP_FRAMES;
        library.compute(take.data() + heard - SPECTRUM_SIZE, bins);
        spectrum = bins;
        heard_position = heard;
        draw_live_row();
    }
    capture_running = 0;
    for (int r = 0; r < ROWS; ++r) row_period[r] = 1.0 / 60;
    ++playbacks_ended;
    depth_offset = 0;
}

// From the program's start-up state with an empty log, as the frame tests.
class BandViews : public frames_test::DisplayFrames {};

// Switches to `axis` with its whole range, as f does, at analysis `size`.
void show_axis(int axis, int size) {
    frequency_axis = axis;
    analysis_size = size;
    show_whole_range();
    fit_shown_range();
}

std::string units_line(int row, int column, int line) {
    char lines[UNITS_LINES][UNITS_LINE_SIZE];
    format_units(row, column, lines);
    return lines[line];
}

bool in_range(double hz) {
    return hz >= column_span_of(0).low_hz && hz < column_span_of(ROW_BINS - 1).high_hz;
}

// --- A tone on each axis

struct tone_case {
    double hz;
    double dbfs;
};
const tone_case TONES[] = {{30, -6},    {30, -40},    {440, -6},   {440, -40},
                           {1000, -6},  {1000, -40},  {5000, -6},  {5000, -40},
                           {12000, -6}, {12000, -40}, {19000, -6}, {19000, -40}};

struct view_case {
    const char* name;
    int axis;
    int size;
};
const view_case VIEWS[] = {{"low bins", AXIS_BINS, SPECTRUM_SIZE},
                           {"linear", AXIS_LINEAR, SPECTRUM_SIZE},
                           {"linear at 8192", AXIS_LINEAR, 8192},
                           {"musical", AXIS_MUSICAL, SPECTRUM_SIZE},
                           {"musical at 8192", AXIS_MUSICAL, 8192}};

// In every view that shows the tone: its ridge stands at the column whose
// range holds it, as high as the tone's strongest bin (a column is as high
// as its strongest bin, never their mean); the peak line reads it within a
// tenth of a bin and a fifth of a decibel, or says it is too low to read;
// and the peak key goes to it. Where the view does not show it, the window
// says so after the playback.
TEST_F(BandViews, AToneStandsInItsColumnIsReadAndFoundOnEveryAxis) {
    for (const tone_case& tone : TONES)
        for (const view_case& view : VIEWS) {
            SCOPED_TRACE(::testing::Message()
                         << tone.hz << " Hz at " << tone.dbfs << " dBFS, " << view.name);
            SetUp();
            show_axis(view.axis, view.size);
            play_take(tones({{tone.hz, tone.dbfs}}));
            const double width = shown_bin_width();
            char line[STATUS_LINE_SIZE] = "";
            if (!in_range(tone.hz)) {
                EXPECT_TRUE(sound_outside_shown(line, sizeof line));
                continue;
            }
            EXPECT_FALSE(sound_outside_shown(line, sizeof line)) << line;
            constexpr int ROW = 30;
            const float* row = shown_row(ROW);
            const int column = column_holding(tone.hz);
            const float highest = *std::max_element(row, row + ROW_BINS);
            EXPECT_EQ(row[column], highest) << "the ridge stands elsewhere";
            // At most the window's scalloping (1.42 dB) below the tone.
            const double amplitude = std::pow(10.0, tone.dbfs / 20.0);
            EXPECT_GE(row[column], amplitude * HEIGHT_SCALE * 0.84) << "column " << column;

            const std::string peak = units_line(ROW, column, 3);
            double read_hz = 0, read_dbfs = 0;
            if (tone.hz / width < LOWEST_PEAK_BIN) {
                char expected[UNITS_LINE_SIZE];
                std::snprintf(expected, sizeof expected, "below %.0f Hz, no reading        peak",
                              LOWEST_PEAK_BIN * width);
                EXPECT_EQ(peak, expected);
            } else {
                ASSERT_EQ(std::sscanf(peak.c_str(), "%lf Hz %lf dBFS", &read_hz, &read_dbfs), 2)
                    << peak;
                EXPECT_NEAR(read_hz, tone.hz, 0.1 * width + 0.05) << peak;
                EXPECT_NEAR(read_dbfs, tone.dbfs, 0.2 + 0.005) << peak;
            }

            int time = 0, found = -1;
            ASSERT_TRUE(next_peak(&time, &found));
            EXPECT_LE(
                std::abs(column_centre_hz(found) - tone.hz),
                std::max(1.5 * width, column_span_of(found).high_hz - column_span_of(found).low_hz))
                << "the peak key went to column " << found << " of row " << time;
        }
}

// While a sound plays, the live waterfall grows in the axis shown: each step
// joins the new row's columns to the row before's.
TEST_F(BandViews, TheLiveWaterfallGrowsInTheAxisShown) {
    show_axis(AXIS_LINEAR, 4096);
    gl_log_clear();
    play_take(tones({{5000, -6}}));
    const std::vector<gl_segment> drawn = gl_segments();
    ASSERT_EQ(drawn.size(), static_cast<std::size_t>((ROWS - 1) * 149));
    const int column = column_holding(5000);
    for (const int r : {1, ROWS / 2, ROWS - 1}) {
        // Row r's step: along time for every column, then along frequency.
        const gl_segment& along_time = drawn[(r - 1) * 149 + 2 * column - 1];
        EXPECT_EQ(along_time.to[0], cell_x(column)) << "row " << r;
        EXPECT_EQ(along_time.from[1], shown_row(r - 1)[column]) << "row " << r;
        EXPECT_EQ(along_time.to[1], shown_row(r)[column]) << "row " << r;
        EXPECT_GT(along_time.to[1], 200.0f) << "the ridge of row " << r;
    }
}

// C4, E4 and G4 held together: at 8192 frames on the musical axis, three
// tones, each read within a tenth of that analysis's bin.
TEST_F(BandViews, AChordIsThreeTonesAtTheFinestAnalysis) {
    const double notes[] = {261.63, 329.63, 392.00};
    show_axis(AXIS_MUSICAL, 8192);
    play_take(tones({{notes[0], -20}, {notes[1], -20}, {notes[2], -20}}));
    const double width = bin_width_of(8192);
    for (const double hz : notes) {
        const std::string peak = units_line(30, column_holding(hz), 3);
        double read_hz = 0, read_dbfs = 0;
        ASSERT_EQ(std::sscanf(peak.c_str(), "%lf Hz %lf dBFS", &read_hz, &read_dbfs), 2)
            << hz << " Hz: " << peak;
        EXPECT_NEAR(read_hz, hz, 0.1 * width + 0.05) << peak;
        EXPECT_NEAR(read_dbfs, -20.0, 0.2) << peak;
    }
    // The peak key walks three tones and round again.
    std::vector<double> walked;
    for (int press = 0; press < 4; ++press) {
        int time = 0, column = 0;
        ASSERT_TRUE(next_peak(&time, &column));
        walked.push_back(column_centre_hz(column));
    }
    EXPECT_EQ(walked[3], walked[0]);
    std::sort(walked.begin(), walked.begin() + 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(walked[i], notes[i], 0.05 * notes[i]) << "tone " << i << " of the walk";
}

// A fast glide, analysed again at 2048 frames: each row reads the frequency
// the glide had at the middle of the frames that row was heard from (a row
// analysed one capture step off reads 130 Hz away).
TEST_F(BandViews, ARowAnalysedAgainIsCentredWhereItWasHeard) {
    constexpr double START_HZ = 2000, RISE = 8000;  // Hz per second
    take_t glide(SAMPLE_FRAMES);
    for (int i = 0; i < SAMPLE_FRAMES; ++i) {
        const double t = double(i) / MIX_RATE;
        glide[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * (START_HZ * t + RISE * t * t / 2)));
    }
    show_axis(AXIS_LINEAR, 2048);
    play_take(glide);
    for (int r = 5; r < ROWS - 5; ++r) {
        const float* bins = analysed_row(r);
        const int strongest = static_cast<int>(std::max_element(bins, bins + shown_bins()) - bins);
        const double place =
            strongest +
            read_three_bins(bins[strongest - 1], bins[strongest], bins[strongest + 1]).offset;
        const double centre = (SPECTRUM_SIZE + r * STEP_FRAMES - SPECTRUM_SIZE / 2.0) / MIX_RATE;
        EXPECT_NEAR(place * shown_bin_width(), START_HZ + RISE * centre, 30.0) << "row " << r;
    }
}

// The word about a sound outside the picture: for an 8 kHz tone on the low
// bins, and on a linear axis zoomed in below it; never for a 1 kHz tone,
// nor where the picture shows the 8 kHz tone.
TEST_F(BandViews, TheStrongestSoundOutsideThePictureIsNamed) {
    struct warning_case {
        const char* what;
        double hz;
        int axis;
        int zooms;         // + pressed around 1 kHz
        const char* line;  // null: none
    };
    const warning_case cases[] = {
        {"8 kHz on the low bins", 8000, AXIS_BINS, 0,
         "strongest sound 8.00 kHz -6.0 dBFS, outside the picture: f shows the whole band"},
        {"1 kHz on the low bins", 1000, AXIS_BINS, 0, nullptr},
        {"8 kHz on the whole band", 8000, AXIS_LINEAR, 0, nullptr},
        {"8 kHz on a zoomed linear axis", 8000, AXIS_LINEAR, 3,
         "strongest sound 8.00 kHz -6.0 dBFS, outside the picture: - shows more"},
        {"1 kHz on a zoomed linear axis", 1000, AXIS_LINEAR, 3, nullptr},
        {"8 kHz on the musical axis", 8000, AXIS_MUSICAL, 0, nullptr},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        show_axis(c.axis, SPECTRUM_SIZE);
        for (int i = 0; i < c.zooms; ++i) zoom_shown_range(1000.0, 0.5);
        // A quieter tone inside the picture, 20 dB below.
        play_take(tones({{c.hz, -6}, {700, -26}}));
        char line[STATUS_LINE_SIZE] = "untouched";
        const bool said = sound_outside_shown(line, sizeof line);
        EXPECT_EQ(said, c.line != nullptr) << line;
        EXPECT_STREQ(line, c.line != nullptr ? c.line : "untouched");
    }
    // 9 dB louder outside is not enough; 11 dB is.
    for (const double below : {9.0, 11.0}) {
        SetUp();
        play_take(tones({{8000, -6}, {700, -6 - below}}));
        char line[STATUS_LINE_SIZE];
        EXPECT_EQ(sound_outside_shown(line, sizeof line), below > OUTSIDE_MARGIN_DB) << below;
    }
}

// --- The keys

TEST_F(BandViews, TheKeysCycleTheAxisZoomAroundTheCrossHairAndCycleTheSize) {
    play_take(tones({{1000, -6}}));
    cursor_bin = 23;  // 990.5 Hz
    next_frequency_axis();
    EXPECT_EQ(frequency_axis, AXIS_LINEAR);
    EXPECT_DOUBLE_EQ(shown_low_hz, 0.0);
    EXPECT_DOUBLE_EQ(shown_high_hz, MIX_RATE / 2.0);
    EXPECT_EQ(cursor_bin, column_holding(990.5)) << "the cross-hair on the same frequency";

    // Each + halves the range around the cross-hair's column, down to one bin a column.
    const double centre = column_centre_hz(cursor_bin);
    double width = shown_high_hz - shown_low_hz;
    for (int press = 0; press < 12; ++press) {
        zoom_in();
        const double now = shown_high_hz - shown_low_hz;
        EXPECT_NEAR(now, std::max(width / 2, ROW_BINS * BIN_WIDTH), 1e-6) << "press " << press;
        EXPECT_LE(shown_low_hz, centre);
        EXPECT_GE(shown_high_hz, centre);
        width = now;
    }
    EXPECT_NEAR(width, ROW_BINS * BIN_WIDTH, 1e-6) << "the narrowest: a bin a column";
    for (int c = 0; c < ROW_BINS; ++c) {
        const column_span span = column_span_of(c);
        EXPECT_LE(span.last_bin - span.first_bin, 1) << "column " << c << " overlaps";
    }
    // A coarser analysis than the zoom allows widens the range to its bins.
    next_analysis_size();
    EXPECT_EQ(analysis_size, 2048);
    EXPECT_NEAR(shown_high_hz - shown_low_hz, ROW_BINS * BIN_WIDTH, 1e-6);
    zoom_in();
    EXPECT_NEAR(shown_high_hz - shown_low_hz, ROW_BINS * bin_width_of(2048), 1e-6);
    next_analysis_size();
    next_analysis_size();
    EXPECT_EQ(analysis_size, 8192);
    next_analysis_size();
    EXPECT_EQ(analysis_size, SPECTRUM_SIZE);
    EXPECT_NEAR(shown_high_hz - shown_low_hz, ROW_BINS * BIN_WIDTH, 1e-6) << "fitted again";
    for (int press = 0; press < 20; ++press) zoom_out();
    EXPECT_TRUE(whole_range_shown());

    // f leaves the zoom: the musical axis shows its whole range, then the
    // low bins; the cross-hair goes to the column that holds the middle of
    // the one it was on.
    zoom_in();
    for (const int axis : {AXIS_MUSICAL, AXIS_BINS}) {
        const double was = column_centre_hz(cursor_bin);
        next_frequency_axis();
        EXPECT_EQ(frequency_axis, axis);
        const column_span span = column_span_of(cursor_bin);
        EXPECT_LE(span.low_hz, was) << axis;
        EXPECT_GT(span.high_hz, was) << axis;
    }
    next_frequency_axis();
    next_frequency_axis();
    EXPECT_EQ(frequency_axis, AXIS_MUSICAL);
    EXPECT_DOUBLE_EQ(shown_low_hz, MUSICAL_LOW_HZ);
    EXPECT_DOUBLE_EQ(shown_high_hz, MUSICAL_HIGH_HZ);
    next_frequency_axis();

    // On the low bins +, - and r change nothing and draw nothing.
    gl_log_clear();
    zoom_in();
    zoom_out();
    next_analysis_size();
    EXPECT_EQ(analysis_size, SPECTRUM_SIZE);
    EXPECT_TRUE(gl_log().empty());
}

// The CSV follows the axis: each column's range in the header, its heights
// after; on the low bins as before.
TEST_F(BandViews, TheGridsCsvHoldsTheColumnsShown) {
    play_take(tones({{5000, -6}}));
    char line[16384];
    ASSERT_GT(grid_csv_line(0, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).substr(0, 48), "row,time (s),0.00 Hz (magnitude x 500),43.07 Hz ");
    show_axis(AXIS_LINEAR, SPECTRUM_SIZE);
    ASSERT_GT(grid_csv_line(0, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).substr(0, 63),
              "row,time (s),0.00-294.00 Hz (magnitude x 500),294.00-588.00 Hz ");
    ASSERT_GT(grid_csv_line(31, line, sizeof line), 0);
    const int column = column_holding(5000);
    const char* field = line;
    for (int i = 0; i < 2 + column; ++i) field = std::strchr(field, ',') + 1;
    EXPECT_NEAR(std::atof(field), shown_row(30)[column], 1e-5) << line;
}

// With the axis cycled round to the low bins, the surface view draws what it
// drew before any of the new keys: the same segments in the same styles, and
// the same text.
TEST_F(BandViews, TheLowBinsPictureIsAsBeforeOnceTheAxisComesRound) {
    play_take(tones({{1000, -6}, {2500, -12}}));
    frames_test::view_whole_grid();
    draw_surface();
    const std::vector<gl_segment> before = gl_segments();
    const std::string text_before = gl_glyphs();
    ASSERT_GT(before.size(), 1000u);
    for (int press = 0; press < AXIS_COUNT; ++press) next_frequency_axis();
    ASSERT_EQ(frequency_axis, AXIS_BINS);
    gl_log_clear();
    draw_surface();
    const std::vector<gl_segment> after = gl_segments();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(after[i].from[k], before[i].from[k]) << "segment " << i;
            ASSERT_EQ(after[i].to[k], before[i].to[k]) << "segment " << i;
            ASSERT_EQ(after[i].color[k], before[i].color[k]) << "segment " << i;
        }
        ASSERT_EQ(after[i].line_width, before[i].line_width) << "segment " << i;
    }
    EXPECT_EQ(gl_glyphs(), text_before);
}

}  // namespace
