// The inspection keys of the real program, read off its window: the peak key
// finds a recorded tone, and the units block shows the tone's frequency and
// level, read glyph by glyph from screenshots.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/screen_text.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

// A tone a third of a bin above bin 23 (23.34 bins), at half of full scale:
// -6.02 dBFS. Its own bin reads 0.64 dB less than the tone's level.
constexpr double TONE_HZ = 1005.0;
constexpr double TONE_DBFS = -6.0206;
constexpr int TONE_BIN = 23;
constexpr double BIN_HZ = 44100.0 / 1024.0;

using screen = e2e::WindowText;

class InspectionTest : public ::testing::Test {
protected:
    // The readout's lines lie 15 pixels apart.
    static void SetUpTestSuite() { text = std::make_unique<e2e::ScreenText>(15); }
    static void TearDownTestSuite() { text.reset(); }

    void SetUp() override {
        program = std::make_unique<Program>();
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
    }

    // The window once `shows` holds of it, after a key.
    screen wait_for(const std::string& what, const std::function<bool(const screen&)>& shows) {
        return e2e::wait_for_text(*text, *program, what, shows, "inspection");
    }

    void quit() {
        program->key("Escape");
        const auto status = program->wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(program->output(), PROMPT);
        EXPECT_EQ(program->errors(), "");
    }

    static std::unique_ptr<e2e::ScreenText> text;
    std::unique_ptr<Program> program;
};

std::unique_ptr<e2e::ScreenText> InspectionTest::text;

bool same_readout(const screen& a, const screen& b) { return a.readout == b.readout; }

TEST_F(InspectionTest, PeakKeyFindsAToneAndTheUnitsBlockReadsItsFrequencyAndLevel) {
    // Before any playback the peak key moves nothing, and the surface view is
    // drawn with the readout of the start cell; the units block is off.
    program->key("p");
    const screen start = wait_for("the readout of the start cell", [](const screen& s) {
        return s.readout[2] == "10        frequency";
    });
    EXPECT_EQ(start.readout[0], "25        time");
    EXPECT_EQ(start.readout[1], "  0.000000        amp");
    for (const auto& line : start.units) EXPECT_EQ(line, "") << "no units block by default";

    const e2e::Heard heard = e2e::record_and_play_back_tone(*program, TONE_HZ);
    ASSERT_NEAR(heard.peak_hz, TONE_HZ, 20.0) << "the tone was not played back";

    // The peak key: to the highest cell, which lies on the tone's bin.
    program->key("p");
    const screen peak = wait_for("the cross-hair moved off the start cell", [](const screen& s) {
        return !s.readout[2].empty() && s.readout[2] != "10        frequency";
    });
    int time = -1, bin = -1;
    double amp = -1;
    ASSERT_EQ(std::sscanf(peak.readout[0].c_str(), "%d        time", &time), 1) << describe(peak);
    ASSERT_EQ(std::sscanf(peak.readout[1].c_str(), "%lf        amp", &amp), 1) << describe(peak);
    ASSERT_EQ(std::sscanf(peak.readout[2].c_str(), "%d        frequency", &bin), 1)
        << describe(peak);
    EXPECT_EQ(bin, TONE_BIN) << describe(peak);
    EXPECT_GT(time, 0);
    // Its own bin reads the tone's level less the scalloping, 0.64 dB here.
    EXPECT_NEAR(20 * std::log10(amp / 500), TONE_DBFS - 0.64, 0.5) << describe(peak);

    // The units block, next to the readout, which stays as it was.
    program->key("u");
    const screen units = wait_for("the units block", [](const screen& s) {
        return s.units[4] == "magnitude x 500        heights";
    });
    EXPECT_TRUE(same_readout(units, peak)) << describe(units);
    double seconds = -1, level = 0, hz = 0, peak_hz = 0, peak_dbfs = 0;
    ASSERT_EQ(std::sscanf(units.units[0].c_str(), "%lf s        time", &seconds), 1)
        << describe(units);
    ASSERT_EQ(std::sscanf(units.units[1].c_str(), "%lf dBFS        level", &level), 1)
        << describe(units);
    ASSERT_EQ(std::sscanf(units.units[2].c_str(), "%lf Hz        frequency", &hz), 1)
        << describe(units);
    ASSERT_EQ(
        std::sscanf(units.units[3].c_str(), "%lf Hz  %lf dBFS        peak", &peak_hz, &peak_dbfs),
        2)
        << describe(units);
    // The cell's own values, in units: its bin's frequency, its height's level
    // and its row's time at the playback's frame period. That period is the
    // one the playback measured (longer on a loaded machine), read here as
    // the step from the row before, and no shorter than the frame timer's
    // (60 per second).
    EXPECT_NEAR(hz, bin * BIN_HZ, 0.05);
    EXPECT_NEAR(level, 20 * std::log10(amp / 500), 0.006);
    program->key("Up");
    const screen before = wait_for("the row before", [time](const screen& s) {
        return s.readout[0] == std::to_string(time - 1) + "        time";
    });
    double seconds_before = -1;
    ASSERT_EQ(std::sscanf(before.units[0].c_str(), "%lf s        time", &seconds_before), 1)
        << describe(before);
    const double period = seconds - seconds_before;
    EXPECT_NEAR(seconds / time, period, 0.0016) << "time " << time << ", " << seconds << " s";
    EXPECT_GE(period, 1.0 / 60 * 0.85) << "rows came faster than frames";
    program->key("Down");
    wait_for("the peak's row again", [&peak](const screen& s) { return same_readout(s, peak); });
    // The tone itself: within a tenth of a bin and 0.2 dB.
    EXPECT_NEAR(peak_hz, TONE_HZ, 0.1 * BIN_HZ) << describe(units);
    EXPECT_NEAR(peak_dbfs, TONE_DBFS, 0.2)
        << describe(units) << "\nplayed back at amplitude " << heard.amplitude;

    // Heights in decibels: the picture changes, the readout does not, and the
    // block says which scale is shown.
    program->key("d");
    const screen decibels = wait_for("the decibel scale named", [](const screen& s) {
        return s.units[4] == "-80 to 0 dBFS        heights";
    });
    EXPECT_TRUE(same_readout(decibels, peak)) << describe(decibels);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(decibels.units[i], units.units[i]);
    EXPECT_NE(decibels.shot.count(e2e::is_yellow), units.shot.count(e2e::is_yellow))
        << "the grid was drawn as before";

    // The cross-hair moves on; u switches the block off.
    program->key("Right");
    const screen next = wait_for("the cross-hair a bin up", [&](const screen& s) {
        return !s.readout[0].empty() && !same_readout(s, peak);
    });
    program->key("u");
    const screen off = wait_for("the units block gone", [](const screen& s) {
        return s.units[4].empty() && !s.readout[0].empty();
    });
    EXPECT_TRUE(same_readout(off, next)) << describe(off);
    for (const auto& line : off.units) EXPECT_EQ(line, "");
    quit();
}

// A steady chord of three notes, recorded and played back: each press of p
// goes to the next note, strongest first. (What comes after them depends on
// what else the take holds: the clicks of a server's glitch are tones too.)
TEST_F(InspectionTest, PeakKeyWalksAChordNoteByNote) {
    const struct {
        int bin;
        double dbfs;
    } notes[] = {{55, -30}, {35, -20}, {15, -6}};  // each one heard over those before it
    {
        std::vector<std::unique_ptr<audio_test::TonePlayer>> chord;
        for (const auto& note : notes) {
            chord.push_back(std::make_unique<audio_test::TonePlayer>(
                note.bin * BIN_HZ, std::pow(10.0, note.dbfs / 20),
                2.0 + e2e::RESPONSE_LIMIT.count() / 1000.0));
            ASSERT_TRUE(chord.back()->heard()) << "the chord never reached the sink's monitor";
        }
        ASSERT_EQ(e2e::record_with_s(program->window(), program->pid()), "");
    }
    ASSERT_TRUE(audio_test::wait_until_quiet(e2e::RESPONSE_LIMIT)) << "the chord never ended";
    const e2e::Heard heard = e2e::play_back_and_listen(program->window(), 15 * BIN_HZ, 0.8);
    ASSERT_EQ(heard.missed, "");

    // With the units block, whose peak line reads the note under the cross-hair.
    program->key("u");
    screen last = wait_for("the units block", [](const screen& s) {
        return s.units[4] == "magnitude x 500        heights";
    });
    std::vector<std::string> readouts;
    for (int press = 0; press < 3; ++press) {
        program->key("p");
        last = wait_for("the cross-hair moved by p", [&](const screen& s) {
            return !s.readout[2].empty() && s.readout != last.readout && !s.units[3].empty();
        });
        readouts.push_back(last.readout[2]);
        double hz = 0, dbfs = 0;
        const int bin = notes[2 - press].bin;
        ASSERT_EQ(std::sscanf(last.units[3].c_str(), "%lf Hz  %lf dBFS        peak", &hz, &dbfs), 2)
            << describe(last);
        EXPECT_NEAR(hz, bin * BIN_HZ, 0.1 * BIN_HZ) << describe(last);
        EXPECT_NEAR(dbfs, notes[2 - press].dbfs, 0.2) << describe(last);
    }
    EXPECT_EQ(readouts, (std::vector<std::string>{"15        frequency", "35        frequency",
                                                  "55        frequency"}));
    quit();
}

// Where the peak line cannot give the tone's numbers it says why, on the
// real program's recordings: two tones two bins apart, and a tone so low
// that the window's main lobe meets 0 Hz. p puts the cross-hair on the take's
// strongest tone.
TEST_F(InspectionTest, PeakLineSaysWhenItsReadingDoesNotHold) {
    struct doubt_case {
        const char* what;
        std::vector<double> bins;  // tones at -6 dBFS each
        const char* line;
    };
    const doubt_case cases[] = {
        {"bins 20 and 22", {20, 22}, "tones too close, no reading        peak"},
        {"bin 1 (43 Hz)", {1}, "below 86 Hz, no reading        peak"},
    };
    program->key("u");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::vector<std::unique_ptr<audio_test::TonePlayer>> tones;
            for (const double bin : c.bins) {
                tones.push_back(std::make_unique<audio_test::TonePlayer>(
                    bin * BIN_HZ, 0.5, 2.0 + e2e::RESPONSE_LIMIT.count() / 1000.0));
                // Heard on the monitor first, or given 4 s (a tone beside
                // an equal one never carries most of the sound).
                ASSERT_TRUE(tones.back()->running()) << "no tone";
            }
            ASSERT_EQ(e2e::record_with_s(program->window(), program->pid()), "");
        }
        ASSERT_TRUE(audio_test::wait_until_quiet(e2e::RESPONSE_LIMIT)) << "the tones never ended";
        // p waits in the window's queue until the playback has ended.
        program->key("space");
        program->key("p");
        const screen shown = wait_for("the peak line's doubt",
                                      [&](const screen& s) { return s.units[3] == c.line; });
        EXPECT_EQ(shown.units[3], c.line) << describe(shown);
    }
    quit();
}

}  // namespace
