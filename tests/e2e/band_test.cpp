// The views beyond the low bins in the real program, read off its window: a
// file whose strongest sound lies above the low bins is played, the window
// says so, f shows the whole band with the tone's column and its reading,
// r analyses it again at a finer size, and the next key takes the word away.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/screen_text.h"
#include "tests/support/media_files.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;
using screen = e2e::WindowText;

const char* const PROMPT = "press s to record sample  \n";
constexpr int RATE = 44100;
constexpr double LOUD_HZ = 5000.0;  // at -6 dBFS, above the low bins' 3.2 kHz
constexpr double QUIET_HZ = 700.0;  // at -30 dBFS, inside them

class BandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { text = std::make_unique<e2e::ScreenText>(15); }
    static void TearDownTestSuite() { text.reset(); }

    void SetUp() override {
        std::vector<short> frames(std::size_t{RATE} * 2);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double t = static_cast<double>(i) / RATE;
            frames[i] = static_cast<short>(
                std::lround(32767 * (0.5 * std::sin(2 * std::numbers::pi * LOUD_HZ * t) +
                                     0.0316 * std::sin(2 * std::numbers::pi * QUIET_HZ * t))));
        }
        path = folder.path() + "/two_tones.wav";
        ASSERT_EQ(test_support::write_wav(path, frames, RATE), "");
        Program::Options options;
        options.args = {path};
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
    }

    screen wait_for(const std::string& what, const std::function<bool(const screen&)>& shows) {
        return e2e::wait_for_text(*text, *program, what, shows, "band");
    }

    static std::unique_ptr<e2e::ScreenText> text;
    test_support::TempFolder folder;
    std::string path;
    std::unique_ptr<Program> program;
};

std::unique_ptr<e2e::ScreenText> BandTest::text;

TEST_F(BandTest, ASoundAboveTheLowBinsIsNamedAndShownOnTheWholeBand) {
    const e2e::Heard heard = e2e::play_back_and_listen(program->window(), LOUD_HZ, 0.8);
    ASSERT_EQ(heard.missed, "");
    ASSERT_NEAR(heard.peak_hz, LOUD_HZ, 20.0) << "the take was not played back";
    const screen warned = wait_for("the word about the sound outside the picture",
                                   [](const screen& s) { return !s.status.empty(); });
    EXPECT_EQ(warned.status,
              "strongest sound 5.00 kHz -6.0 dBFS, outside the picture: f shows the whole band")
        << describe(warned);

    // f: the whole band; the word goes with the key. p: to the tone's column.
    program->key("f");
    program->key("u");
    program->key("p");
    const screen band = wait_for("the units block of the whole band's tone", [](const screen& s) {
        return s.units[5] == "1024 frames, 43.07 Hz a bin        analysis" &&
               s.units[3].find("peak") != std::string::npos && s.units[3].rfind("none", 0) != 0;
    });
    EXPECT_EQ(band.status, "") << describe(band);
    int column = -1;
    ASSERT_EQ(std::sscanf(band.readout[2].c_str(), "%d        frequency", &column), 1)
        << describe(band);
    EXPECT_EQ(column, 17) << describe(band);  // 4998-5292 Hz of 294 Hz a column
    double low = 0, high = 0, hz = 0, dbfs = 0;
    ASSERT_EQ(std::sscanf(band.units[2].c_str(), "%lf-%lf kHz        frequency", &low, &high), 2)
        << describe(band);
    EXPECT_LE(low, 5.0) << describe(band);
    EXPECT_GT(high, 5.0) << describe(band);
    ASSERT_EQ(std::sscanf(band.units[3].c_str(), "%lf Hz  %lf dBFS        peak", &hz, &dbfs), 2)
        << describe(band);
    EXPECT_NEAR(hz, LOUD_HZ, 0.1 * RATE / 1024.0) << describe(band);
    EXPECT_NEAR(dbfs, -6.02, 0.2) << describe(band);

    // r: the take analysed again at 2048 frames; p walks its tones anew, to
    // the strongest, its reading as close. (A row near the take's start hears
    // its onset in the longer block: that one reads no clear tone.)
    program->key("r");
    program->key("p");
    const screen finer = wait_for("the finer analysis's tone", [](const screen& s) {
        return s.units[5] == "2048 frames, 21.53 Hz a bin        analysis" &&
               s.units[3].find(" dBFS        peak") != std::string::npos;
    });
    ASSERT_EQ(std::sscanf(finer.units[3].c_str(), "%lf Hz  %lf dBFS        peak", &hz, &dbfs), 2)
        << describe(finer);
    EXPECT_NEAR(hz, LOUD_HZ, 0.1 * RATE / 2048.0) << describe(finer);
    EXPECT_NEAR(dbfs, -6.02, 0.2) << describe(finer);

    program->key("Escape");
    const auto status = program->wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program->errors(), "");
}

}  // namespace
