// Round values along the grid's edges, placed through the same projection
// as the grid, and left out where they would run into one another.
#include "display/axes.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "display/camera.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/view_settings.h"
#include "display/window_services.h"

namespace {

// Round values on a linear axis, at most this many.
constexpr int MOST_STEPS = 6;
// Labels of both axes at most: the musical axis offers 1, 2 and 5 times the
// powers of ten of its range, four decades.
constexpr int MOST_LABELS = 3 * 5 + MOST_STEPS;
// World units from the grid's edge to a tick's end, and on to its label.
constexpr float TICK = 8.0f;
constexpr float LABEL_GAP = 14.0f;

struct label {
    float x, z;                    // the point of the grid's plane (y = 0) it names
    int rank;                      // where labels would overlap, the lower rank stays
    int left, bottom, right, top;  // its box in the window, once placed
    char text[24];                 // "1 kHz", "0.4 s"
    bool centred;                  // below its point (frequencies), or to its right (times)
    bool shown;
};
label labels[MOST_LABELS];
int label_count = 0;

// The smallest of 1, 2 and 5 times a power of ten that is at least `rough`.
double round_step(double rough) {
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= rough * (1.0 - 1e-9)) return m * power;
    return 10.0 * power;
}

// "500 Hz", "1 kHz", "2.5 kHz", "0.4 s": a round value without trailing
// zeros.
void write_value(double value, const char* unit, char* text, std::size_t size) {
    // (+ 0.0: no "-0" for a zero that came out of a negative product.)
    std::snprintf(text, size, "%.3f", value + 0.0);
    char* end = text + std::strlen(text) - 1;
    while (*end == '0') *end-- = '\0';
    if (*end == '.') *end = '\0';
    std::strncat(text, unit, size - std::strlen(text) - 1);
}

void add_label(float x, float z, double value, const char* unit, int rank, bool centred) {
    if (label_count >= MOST_LABELS) return;
    label& l = labels[label_count++];
    l.x = x;
    l.z = z;
    write_value(value, unit, l.text, sizeof l.text);
    l.rank = rank;
    l.centred = centred;
    l.shown = false;
}

void add_frequency(double hz, int rank, float z_front) {
    const float x = place_x(column_place(hz));
    if (hz >= 1000.0)
        add_label(x, z_front, hz / 1000.0, " kHz", rank, true);
    else
        add_label(x, z_front, hz, " Hz", rank, true);
}

// Multiples of a round step in [low, high], at most MOST_STEPS of them.
void add_linear_steps(double low, double high, float z_front) {
    const double step = round_step((high - low) / (MOST_STEPS - 1));
    const auto first = static_cast<long>(std::ceil(low / step - 1e-9));
    for (long n = first; static_cast<double>(n) * step <= high + 1e-9; ++n)
        add_frequency(static_cast<double>(n) * step, 0, z_front);
}

// The musical axis: decades first, then 2 and 5 times them where there is
// room; a linear step where its range holds fewer than two of them.
void add_musical_steps(double low, double high, float z_front) {
    constexpr double MULTIPLES[] = {1.0, 2.0, 5.0};
    const int before = label_count;
    for (int e = static_cast<int>(std::floor(std::log10(low))); e <= std::log10(high); ++e)
        for (int rank = 0; rank < 3; ++rank) {
            const double hz = MULTIPLES[rank] * std::pow(10.0, e);
            if (hz >= low * (1.0 - 1e-9) && hz <= high * (1.0 + 1e-9))
                add_frequency(hz, rank, z_front);
        }
    if (label_count - before < 2) {
        label_count = before;
        add_linear_steps(low, high, z_front);
    }
}

bool overlaps(const label& a, const label& b, int gap) {
    return a.left < b.right + gap && b.left < a.right + gap && a.bottom < b.top && b.bottom < a.top;
}

// Each label's box in the window, then the labels shown: by rank, each one
// that runs into none shown before it.
void place_labels() {
    const int s = display_scale;
    for (int i = 0; i < label_count; ++i) {
        label& l = labels[i];
        double wx = 0.0, wy = 0.0;
        const float z = l.centred ? l.z + TICK + LABEL_GAP : l.z;
        const float x = l.centred ? l.x : l.x + TICK + LABEL_GAP / 2;
        l.rank = project_to_window(x, 0.0, z, &wx, &wy) ? l.rank : -1;
        const int width = text_width(l.text);
        l.left = l.centred ? static_cast<int>(wx) - width / 2 : static_cast<int>(wx);
        l.bottom = l.centred ? static_cast<int>(wy) - LINE_STEP * s : static_cast<int>(wy) - 6 * s;
        l.right = l.left + width;
        l.top = l.bottom + LINE_STEP * s;
    }
    const int gap = LINE_STEP * s / 2;
    for (int rank = 0; rank < 3; ++rank)
        for (int i = 0; i < label_count; ++i) {
            if (labels[i].rank != rank) continue;
            bool room = true;
            for (int j = 0; j < label_count && room; ++j)
                room = !labels[j].shown || !overlaps(labels[i], labels[j], gap);
            labels[i].shown = room;
        }
}

}  // namespace

void draw_axes() {
    if (last_row < 2) return;
    const int front = last_row - 1;
    const float z_front = cell_z(front);
    const float x_side = cell_x(ROW_BINS - 1);

    label_count = 0;
    if (frequency_axis == AXIS_BINS)
        add_linear_steps(0.0, column_centre_hz(ROW_BINS - 1), z_front);
    else if (frequency_axis == AXIS_MUSICAL)
        add_musical_steps(shown_low_hz, shown_high_hz, z_front);
    else
        add_linear_steps(shown_low_hz, shown_high_hz, z_front);
    const double period = row_period[0];
    if (period > 0.0) {
        const double last = front * period;
        const double step = round_step(last / (MOST_STEPS - 1));
        for (long n = 0; static_cast<double>(n) * step <= last + 1e-9; ++n) {
            const double seconds = static_cast<double>(n) * step;
            add_label(x_side, place_z(seconds / period), seconds, " s", 0, false);
        }
    }
    place_labels();

    glColor3f(1.0f, 1.0f, 1.0f);
    glLineWidth(static_cast<float>(display_scale));
    glBegin(GL_LINES);
    for (int i = 0; i < label_count; ++i) {
        const label& l = labels[i];
        if (!l.shown) continue;
        glVertex3f(l.x, 0.0f, l.z);
        if (l.centred)
            glVertex3f(l.x, 0.0f, l.z + TICK);
        else
            glVertex3f(l.x + TICK, 0.0f, l.z);
    }
    glEnd();
    for (int i = 0; i < label_count; ++i)
        if (labels[i].shown) draw_text(labels[i].left, labels[i].bottom, labels[i].text);
}
