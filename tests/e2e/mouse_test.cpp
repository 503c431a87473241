// The mouse in the real program, from outside: the pointer over known cells
// of the grid (a corner, the centre, a ridge) marks them and names them in a
// line beside it, a click moves the cross-hair and the readout there, a
// pointer that only passes leaves the cross-hair alone, and a drag turns the
// picture, which Home gives back pixel for pixel; at scale 1 read off the
// window's text, at scale 2 off its pixels. Where a cell lands in the
// window is worked out here from the fixed camera and perspective, and its
// height from the grid the program saves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/private_x_server.h"
#include "tests/e2e/program_driver.h"
#include "tests/e2e/screen_text.h"
#include "tests/support/media_files.h"
#include "tests/support/waiting.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Program;
using screen = e2e::WindowText;

const char* const PROMPT = "press s to record sample  \n";
constexpr int RATE = 44100;
constexpr double TONE_HZ = 990.5;  // on bin 23

// Where world point (x, y, z) lands in a window of `width` x `height`
// through the fixed camera (rotate 35 degrees about x, -25 about y,
// translate (-50, -400, -700)) and the perspective (70 degrees, near 3, far
// 1400): pixels from the window's top left, as the pointer counts them.
struct window_point {
    double x, y;
};
window_point project(double x, double y, double z, int width, int height) {
    const double a = 35 * std::numbers::pi / 180, b = -25 * std::numbers::pi / 180;
    x -= 50, y -= 400, z -= 700;
    // About y, then about x.
    const double x1 = std::cos(b) * x + std::sin(b) * z, z1 = -std::sin(b) * x + std::cos(b) * z;
    const double y2 = std::cos(a) * y - std::sin(a) * z1, z2 = std::sin(a) * y + std::cos(a) * z1;
    const double f = 1 / std::tan(70 * std::numbers::pi / 360);
    const double ndc_x = f / (double(width) / height) * x1 / -z2, ndc_y = f * y2 / -z2;
    return {(ndc_x + 1) / 2 * width, height - (ndc_y + 1) / 2 * height};
}

struct cell {
    const char* what;
    int row, column;
};

class MouseTest : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { text = std::make_unique<e2e::ScreenText>(15); }
    static void TearDownTestSuite() { text.reset(); }

    void SetUp() override {
        const int scale = GetParam();
        if (scale > 1) scaled_screen = std::make_unique<e2e::PrivateXServer>("2600x2200x24");
        // The tone over a little noise, so that every cell stands high enough
        // for the saved grid's six decimals to give its level exactly.
        std::vector<short> frames(std::size_t{RATE} * 2);
        unsigned noise = 12345;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const double hiss = (static_cast<double>(noise >> 16 & 0x7fff) / 16384.0 - 1.0) * 0.01;
            frames[i] = static_cast<short>(std::lround(
                32767 *
                (0.5 * std::sin(2 * std::numbers::pi * TONE_HZ * double(i) / RATE) + hiss)));
        }
        const std::string path = folder.path() + "/tone.wav";
        ASSERT_EQ(test_support::write_wav(path, frames, RATE), "");
        Program::Options options;
        options.args = {path, "--save-dir", folder.path()};
        options.env = {"GDK_SCALE=" + std::to_string(scale)};
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
        const e2e::Heard heard = e2e::play_back_and_listen(program->window(), TONE_HZ, 0.8);
        ASSERT_EQ(heard.missed, "");
        ASSERT_NEAR(heard.peak_hz, TONE_HZ, 20.0) << "the take was not played back";
        // The surface view.
        program->key("Right");
        shot = settled_picture();
    }

    // The window's picture once two screenshots in a row agree.
    Image settled_picture() {
        Image now;
        const bool settled = test_support::wait_until(
            [&] {
                const Image was = now;
                now = program->screenshot();
                return now.width > 0 && now.rgb == was.rgb;
            },
            e2e::RESPONSE_LIMIT, 100ms);
        EXPECT_TRUE(settled) << "the picture never settled";
        return now;
    }

    // The grid the surface view draws, as w saves it.
    void save_grid() {
        program->key("w");
        ASSERT_TRUE(test_support::wait_until(
            [&] { return program->output().find(".csv\n") != std::string::npos; },
            e2e::RESPONSE_LIMIT, 20ms))
            << program->output();
        std::smatch saved;
        const std::string output = program->output();
        ASSERT_TRUE(std::regex_search(output, saved, std::regex("saved (/[^\n]*\\.csv)\n")));
        grid = test_support::read_csv(saved[1].str());
        ASSERT_GT(grid.size(), 10u);
        last_row = static_cast<int>(grid.size()) - 2;
    }

    void TearDown() override {
        if (!program) return;
        program->key("Escape");
        const auto status = program->wait_exit(5s);
        EXPECT_TRUE(status.has_value()) << "the program did not exit on Esc";
        program.reset();
        scaled_screen.reset();
    }

    double height_of(int row, int column) const { return std::stod(grid[row + 1][column + 2]); }
    window_point where(int row, int column) const {
        return project((column - 50) * 5.0, height_of(row, column), 15.0 * row - 600, shot.width,
                       shot.height);
    }
    void mouse(const std::string& actions) {
        e2e::run_command("timeout 5 xdotool " + actions + " 2>/dev/null");
    }
    void point_at(window_point p) {
        mouse("mousemove --window " + program->window() + " " + std::to_string(std::lround(p.x)) +
              " " + std::to_string(std::lround(p.y)));
    }
    screen wait_for(const std::string& what, const std::function<bool(const screen&)>& shows) {
        return e2e::wait_for_text(*text, *program, what, shows, "mouse");
    }
    // Waits until the window's pixels pass `check`; the last screenshot.
    Image wait_for_pixels(const std::string& what, const std::function<bool(const Image&)>& check) {
        Image now;
        const bool seen = test_support::wait_until(
            [&] {
                now = program->screenshot();
                return check(now);
            },
            e2e::RESPONSE_LIMIT, 50ms);
        if (!seen) {
            ADD_FAILURE() << what << " never showed";
            now.save_png("mouse_" + std::to_string(GetParam()) + ".png");
        }
        return now;
    }
    // The expected hover line of a cell: its time, level and frequency.
    std::string hover_line(int row, int column) const {
        char line[160];
        std::snprintf(line, sizeof line, "%.3f s   %.2f dBFS   %.1f Hz",
                      std::stod(grid[row + 1][1]), 20 * std::log10(height_of(row, column) / 500),
                      column * RATE / 1024.0);
        return line;
    }

    static std::unique_ptr<e2e::ScreenText> text;
    std::unique_ptr<e2e::PrivateXServer> scaled_screen;
    test_support::TempFolder folder;
    std::unique_ptr<Program> program;
    std::vector<std::vector<std::string>> grid;
    int last_row = 0;
    Image shot;
};

std::unique_ptr<e2e::ScreenText> MouseTest::text;

// Pixels of `kind` within `reach` of point p.
int near(const Image& image, window_point p, int reach, bool (*kind)(Image::Pixel)) {
    const int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
    return image.count(kind, std::max(0, x - reach), std::max(0, y - reach),
                       std::min(image.width, x + reach + 1), std::min(image.height, y + reach + 1));
}

TEST_P(MouseTest, ThePointerMarksAndNamesACellAndAClickPutsTheCrossHairThere) {
    const int scale = GetParam();
    ASSERT_EQ(shot.width, 1280 * scale);
    save_grid();
    const int middle = last_row / 2;
    // A corner near the viewer: far away the rows stand a pixel apart.
    const cell cells[] = {{"the near left corner", last_row - 1, 0},
                          {"the centre", middle, 37},
                          {"the ridge", middle + 3, 23}};
    for (const cell& c : cells) {
        SCOPED_TRACE(c.what);
        const window_point p = where(c.row, c.column);
        ASSERT_GT(p.x, 0);
        ASSERT_LT(p.x, shot.width);
        point_at(p);
        if (scale == 1) {
            // The line beside the pointer: 14 pixels right, 6 below it.
            const int line_x = static_cast<int>(std::lround(p.x)) + 14;
            const int line_y = shot.height - 1 - static_cast<int>(std::lround(p.y)) - 6;
            std::string read;
            const std::string expected = hover_line(c.row, c.column);
            ASSERT_TRUE(test_support::wait_until(
                [&] {
                    read = text->read_line(program->screenshot(), line_x, line_y);
                    return read == expected;
                },
                e2e::RESPONSE_LIMIT, 50ms))
                << "read [" << read << "], expected [" << expected << "]";
        } else {
            wait_for_pixels("the mark on the cell", [&](const Image& now) {
                return near(now, p, 3 * scale, e2e::is_white) >= 20;
            });
        }
        mouse("click 1");
        if (scale == 1) {
            const screen moved = wait_for("the cross-hair on the cell", [&](const screen& s) {
                return s.readout[0] == std::to_string(c.row) + "        time" &&
                       s.readout[2] == std::to_string(c.column) + "        frequency";
            });
            EXPECT_EQ(moved.readout[0], std::to_string(c.row) + "        time");
        } else if (c.row < last_row - 1 && c.column < 74) {
            // The thick red row passes through the cell.
            wait_for_pixels("the cross-hair's red row at the cell", [&](const Image& now) {
                return near(now, p, 8 * scale, e2e::is_red) >= 10;
            });
        }
    }
}

TEST_P(MouseTest, APointerThatOnlyPassesLeavesTheCrossHairAndADragTurnsThePictureUntilHome) {
    const int scale = GetParam();
    // Away from the grid, nothing is marked.
    point_at({5.0 * scale, 5.0 * scale});
    const Image before = settled_picture();
    ASSERT_EQ(before.rgb, shot.rgb);
    // Passing over the grid: its middle row, in the plane of the grid.
    for (int column = 5; column < 70; column += 5)
        point_at(project((column - 50) * 5.0, 0.0, 15.0 * 30 - 600, shot.width, shot.height));
    point_at({5.0 * scale, 5.0 * scale});
    wait_for_pixels("the picture as before, cross-hair and all",
                    [&](const Image& now) { return now.rgb == before.rgb; });
    // A drag from there turns the surface; Home gives the picture back.
    mouse("mousedown 1");
    for (int step = 1; step <= 5; ++step) point_at({5.0 * scale + 30 * step * scale, 5.0 * scale});
    mouse("mouseup 1");
    const Image turned = wait_for_pixels("the turned picture", [&](const Image& now) {
        std::size_t differing = 0;
        for (std::size_t i = 0; i < now.rgb.size(); ++i) differing += now.rgb[i] != before.rgb[i];
        return differing > 10000;
    });
    program->key("Home");
    wait_for_pixels("the picture back, pixel for pixel",
                    [&](const Image& now) { return now.rgb == before.rgb; });
}

INSTANTIATE_TEST_SUITE_P(Scales, MouseTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "scale_" + std::to_string(info.param); });

}  // namespace
