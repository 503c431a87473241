// Glyph bitmaps drawn by GLUT in a window of the test's own, matched pixel
// for pixel against the program's screenshot.
#include "tests/e2e/screen_text.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace e2e {
namespace {

constexpr int SIZE = 64;        // the glyph window, square
constexpr int PEN = 20;         // where each glyph is drawn from, in both axes
constexpr int MAX_BLANKS = 12;  // more in a row than any line of the program holds

bool white(const Image::Pixel& p) { return is_white(p); }

}  // namespace

ScreenText::ScreenText(int line_spacing) : line_spacing_(line_spacing) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fputs("no X display: run under scripts/with-services\n", stderr);
        std::exit(1);
    }
    static char name[] = "screen-text";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE);
    glutInitWindowSize(SIZE, SIZE);
    const int window = glutCreateWindow("glyph templates");
    glutDisplayFunc([] {});
    for (int i = 0; i < 20; ++i) {  // let the server map it
        glutMainLoopEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    glViewport(0, 0, SIZE, SIZE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, SIZE, 0, SIZE, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDrawBuffer(GL_BACK);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glClearColor(0, 0, 0, 1);
    std::vector<unsigned char> pixels(size_t{SIZE} * SIZE * 3);
    int lowest = 0, highest = 0;  // the rows any glyph reaches, from the baseline
    for (int c = 33; c < 127; ++c) {
        glClear(GL_COLOR_BUFFER_BIT);
        glColor3ub(255, 255, 255);
        glRasterPos2i(PEN, PEN);
        glutBitmapCharacter(GLUT_BITMAP_HELVETICA_18, c);
        glFinish();
        glReadPixels(0, 0, SIZE, SIZE, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glyph g{static_cast<char>(c),
                glutBitmapWidth(GLUT_BITMAP_HELVETICA_18, c),
                {},
                SIZE,
                -SIZE,
                SIZE,
                -SIZE,
                {}};
        for (int y = 0; y < SIZE; ++y)
            for (int x = 0; x < SIZE; ++x)
                if (pixels[3 * (size_t(y) * SIZE + x)] == 255) {
                    const int dx = x - PEN, dy = y - PEN;
                    g.on.emplace_back(dx, dy);
                    g.left = std::min(g.left, dx);
                    g.right = std::max(g.right, dx);
                    g.bottom = std::min(g.bottom, dy);
                    g.top = std::max(g.top, dy);
                }
        if (g.on.empty()) continue;
        const int width = g.right - g.left + 1;
        g.in_box.assign(static_cast<size_t>(width) * (g.top - g.bottom + 1), false);
        for (const auto& [dx, dy] : g.on)
            g.in_box[size_t(dy - g.bottom) * width + (dx - g.left)] = true;
        lowest = std::min(lowest, g.bottom);
        highest = std::max(highest, g.top);
        glyphs_.push_back(g);
    }
    // The line above reaches down to line_spacing + lowest, the one below up
    // to highest - line_spacing.
    low_ = highest - line_spacing_ + 1;
    high_ = line_spacing_ + lowest - 1;
    blank_advance_ = glutBitmapWidth(GLUT_BITMAP_HELVETICA_18, ' ');
    glutDestroyWindow(window);
    glutExit();
}

bool ScreenText::fits(const glyph& g, const Image& shot, int x, int y) const {
    // Window pixel (x + dx, y + dy) is row height - 1 - (y + dy) of the shot.
    auto at = [&](int dx, int dy, bool* inside) {
        const int col = x + dx, row = shot.height - 1 - (y + dy);
        *inside = col >= 0 && col < shot.width && row >= 0 && row < shot.height;
        return *inside && white(shot.at(col, row));
    };
    bool inside = false;
    for (const auto& [dx, dy] : g.on)
        if (!at(dx, dy, &inside)) return false;
    const int width = g.right - g.left + 1;
    for (int dy = std::max(g.bottom, low_); dy <= std::min(g.top, high_); ++dy)
        for (int dx = g.left; dx <= g.right; ++dx)
            if (!g.in_box[size_t(dy - g.bottom) * width + (dx - g.left)] && at(dx, dy, &inside))
                return false;
    return true;
}

std::string ScreenText::read_line(const Image& shot, int x, int y) const {
    std::string text;
    int blanks = 0;
    for (int pen = x; pen < shot.width && blanks <= MAX_BLANKS;) {
        const glyph* best = nullptr;
        for (const glyph& g : glyphs_)
            if ((best == nullptr || g.on.size() > best->on.size()) && fits(g, shot, pen, y))
                best = &g;
        if (best != nullptr) {
            text += best->c;
            pen += best->advance;
            blanks = 0;
            continue;
        }
        // A blank: nothing white from the pen for a blank's width, at any
        // height a glyph reaches.
        bool empty = true;
        for (int dx = 0; dx < blank_advance_ && empty; ++dx)
            for (int dy = low_; dy <= high_ && empty; ++dy) {
                const int col = pen + dx, row = shot.height - 1 - (y + dy);
                if (col < shot.width && row >= 0 && row < shot.height && white(shot.at(col, row)))
                    empty = false;
            }
        if (!empty) return text + '?';
        text += ' ';
        pen += blank_advance_;
        ++blanks;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

WindowText read_window_text(const ScreenText& text, Program& program) {
    WindowText shown;
    shown.shot = program.screenshot();
    const int readout_y[3] = {85, 70, 55};
    for (int i = 0; i < 3; ++i) shown.readout[i] = text.read_line(shown.shot, 15, readout_y[i]);
    // The block's lines stand on its lowest one, 18 pixels apart: read from
    // the top of the highest it may reach, the empty ones above it left out.
    int line = 0;
    for (int k = static_cast<int>(shown.units.size()) - 1; k >= 0; --k) {
        std::string read = text.read_line(shown.shot, 300, 55 + 18 * k);
        if (line > 0 || !read.empty()) shown.units[line++] = std::move(read);
    }
    shown.status = text.read_line(shown.shot, 15, 20);
    return shown;
}

std::string describe(const WindowText& shown) {
    std::string text = "readout:";
    for (const auto& line : shown.readout) text += "\n  [" + line + "]";
    text += "\nunits block:";
    for (const auto& line : shown.units) text += "\n  [" + line + "]";
    return text + "\nstatus line: [" + shown.status + "]";
}

WindowText wait_for_text(const ScreenText& text, Program& program, const std::string& what,
                         const std::function<bool(const WindowText&)>& shows,
                         const std::string& evidence) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    WindowText shown = read_window_text(text, program);
    while (!shows(shown) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shown = read_window_text(text, program);
    }
    if (!shows(shown)) {
        shown.shot.save_png(evidence_dir() + "/" + evidence + ".png");
        ADD_FAILURE() << "the window never showed " << what << "; it shows\n"
                      << describe(shown) << "\n(saved as " << evidence << ".png)";
    }
    return shown;
}

}  // namespace e2e
