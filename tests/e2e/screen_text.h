// Reads back what the program wrote with its bitmap font (GLUT's 18-point
// Helvetica) from a screenshot of its window, so that a test can check the
// numbers the real program shows.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/program_driver.h"

namespace e2e {

class ScreenText {
public:
    // Draws every printable ASCII glyph once in a small window of this
    // process on $DISPLAY (the X server and GL the program uses) and keeps
    // each one's pixels and advance. Ends the test process with a message
    // when there is no display. Lines to be read lie at least
    // `line_spacing` pixels apart.
    explicit ScreenText(int line_spacing);

    // The line the program drew with its text routine at window pixel
    // (x, y), origin lower left and y the baseline, as the program places
    // text: from that pen position, at each step the glyph all of whose
    // pixels are white there and none of whose other pixels within its box
    // are (the one with most pixels where several fit), or a blank where no
    // white pixel lies within a blank's width. Only rows that no glyph of a
    // neighbouring line can reach count as other pixels and for blanks. It
    // ends at a run of blanks wider than any in the program's lines, and
    // with '?' where nothing fits. Trailing blanks are left out.
    std::string read_line(const Image& shot, int x, int y) const;

private:
    struct glyph {
        char c;
        int advance;
        std::vector<std::pair<int, int>> on;  // pixels right of and above the pen
        int left, right, bottom, top;         // their box, inclusive
        std::vector<bool> in_box;             // which pixels of the box are on, rows upwards
    };
    bool fits(const glyph& g, const Image& shot, int x, int y) const;
    std::vector<glyph> glyphs_;
    int blank_advance_ = 0;
    int line_spacing_;
    int low_ = 0, high_ = 0;  // the rows of a line no neighbouring line reaches
};

// What the program's window shows in text, read off one screenshot: the
// readout's three lines, the units block's five or six (top first) and the
// status line, each "" where nothing is written.
struct WindowText {
    Image shot;
    std::array<std::string, 3> readout;
    std::array<std::string, 6> units;
    std::string status;
};
WindowText read_window_text(const ScreenText& text, Program& program);
std::string describe(const WindowText& shown);
// The window's text once `shows` holds of it, within 10 s: the program
// draws in its own time. Otherwise a test failure naming `what`, with the
// last screenshot saved as evidence `evidence`.png.
WindowText wait_for_text(const ScreenText& text, Program& program, const std::string& what,
                         const std::function<bool(const WindowText&)>& shows,
                         const std::string& evidence);

}  // namespace e2e
