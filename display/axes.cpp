// Round values along the grid's edges, placed through the same projection
// as the grid.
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

constexpr int MOST_LABELS = 6;
// Room for the candidates of the musical axis: three a decade.
constexpr int MOST_TICKS = 3 * 12;
// World units from the grid's edge to a tick's end, and on to its label.
constexpr float TICK = 8.0f;
constexpr float LABEL_GAP = 14.0f;

// The smallest of 1, 2 and 5 times a power of ten that is at least `rough`.
double round_step(double rough) {
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= rough * (1.0 - 1e-9)) return m * power;
    return 10.0 * power;
}

// Multiples of a round step in [low, high], at most MOST_LABELS of them.
int linear_ticks(double low, double high, double* ticks) {
    const double step = round_step((high - low) / (MOST_LABELS - 1));
    const auto first = static_cast<long>(std::ceil(low / step - 1e-9));
    int count = 0;
    for (long n = first; static_cast<double>(n) * step <= high + 1e-9 && count < MOST_LABELS; ++n)
        ticks[count++] = static_cast<double>(n) * step;
    return count;
}

// On the musical axis: 1, 2 and 5 times the powers of ten in the range, or
// only 1 and 2 times them, or decades alone, whichever first is few enough
// (on its whole range 20 Hz, 100 Hz, 200 Hz, 1, 2, 10 and 20 kHz); a linear
// step where fewer than two such values are in the range.
int musical_ticks(double low, double high, double* ticks) {
    constexpr double MULTIPLES[] = {1.0, 2.0, 5.0};
    constexpr int MOST = MOST_LABELS + 1;
    const int first = static_cast<int>(std::floor(std::log10(low)));
    const int last = static_cast<int>(std::floor(std::log10(high)));
    int count = 0;
    for (int kinds = 3; kinds >= 1; --kinds) {
        count = 0;
        for (int exponent = first; exponent <= last; ++exponent)
            for (int i = 0; i < kinds; ++i) {
                const double t = MULTIPLES[i] * std::pow(10.0, exponent);
                if (t >= low * (1.0 - 1e-9) && t <= high * (1.0 + 1e-9) && count < MOST_TICKS)
                    ticks[count++] = t;
            }
        if (count <= MOST) break;
    }
    return count >= 2 ? count : linear_ticks(low, high, ticks);
}

// "500 Hz", "1 kHz", "2.5 kHz": a round value without trailing zeros.
void label_of(double value, const char* unit, double scale, char* text, std::size_t size) {
    // (+ 0.0: no "-0" for a zero that came out of a negative product.)
    std::snprintf(text, size, "%.3f", value / scale + 0.0);
    char* end = text + std::strlen(text) - 1;
    while (*end == '0') *end-- = '\0';
    if (*end == '.') *end = '\0';
    std::strncat(text, unit, size - std::strlen(text) - 1);
}

void frequency_label(double hz, char* text, std::size_t size) {
    if (hz >= 1000.0)
        label_of(hz, " kHz", 1000.0, text, size);
    else
        label_of(hz, " Hz", 1.0, text, size);
}

void tick(float x0, float z0, float x1, float z1) {
    glVertex3f(x0, 0.0f, z0);
    glVertex3f(x1, 0.0f, z1);
}

// `text` centred on, or to the right of, the window point of (x, 0, z).
void label_at(float x, float z, const char* text, bool centred) {
    double wx = 0.0, wy = 0.0;
    if (!project_to_window(x, 0.0, z, &wx, &wy)) return;
    const int s = display_scale;
    const int left = centred ? static_cast<int>(wx) - text_width(text) / 2 : static_cast<int>(wx);
    const int base = centred ? static_cast<int>(wy) - LINE_STEP * s : static_cast<int>(wy) - 6 * s;
    draw_text(left, base, text);
}

}  // namespace

void draw_axes() {
    if (last_row < 2) return;
    const int front = last_row - 1;
    const float z_front = cell_z(front);
    const float x_side = cell_x(ROW_BINS - 1);

    double low = column_span_of(0).low_hz, high = column_span_of(ROW_BINS - 1).high_hz;
    if (frequency_axis == AXIS_BINS) {
        low = 0.0;
        high = column_centre_hz(ROW_BINS - 1);
    }
    double hz[MOST_TICKS];
    const int frequencies =
        frequency_axis == AXIS_MUSICAL ? musical_ticks(low, high, hz) : linear_ticks(low, high, hz);
    double seconds[MOST_LABELS];
    const double period = row_period[0];
    const int times = period > 0.0 ? linear_ticks(0.0, front * period, seconds) : 0;

    glColor3f(1.0f, 1.0f, 1.0f);
    glLineWidth(static_cast<float>(display_scale));
    glBegin(GL_LINES);
    for (int i = 0; i < frequencies; ++i) {
        const float x = place_x(column_place(hz[i]));
        tick(x, z_front, x, z_front + TICK);
    }
    for (int i = 0; i < times; ++i) {
        const float z = place_z(seconds[i] / period);
        tick(x_side, z, x_side + TICK, z);
    }
    glEnd();

    char text[32];
    for (int i = 0; i < frequencies; ++i) {
        frequency_label(hz[i], text, sizeof text);
        label_at(place_x(column_place(hz[i])), z_front + TICK + LABEL_GAP, text, true);
    }
    for (int i = 0; i < times; ++i) {
        label_of(seconds[i], " s", 1.0, text, sizeof text);
        label_at(x_side + TICK + LABEL_GAP / 2, place_z(seconds[i] / period), text, false);
    }
}
