// The surface view of the captured grid and the arrow keys that move the
// cross-hair over it.
#include "display/surface_view.h"

#include <GL/gl.h>
#include <GL/glut.h>

#include "app/scene.h"
#include "display/history.h"
#include "display/text_overlay.h"
#include "display/window_services.h"

namespace {

constexpr int GRID_SEGMENTS_PER_ROW = 2 * (ROW_BINS - 1);  // along frequency, then time, per bin

// The grid as a vertex array: vertex (r, b) at (x(b), history[r][b], z(r)).
// Only the heights change, and only during a capture; x and z are set once.
float grid_vertices[HISTORY_ROWS][ROW_BINS][3];
// Both vertex indices of every segment of a full grid in drawing order: for
// each row i and bin j, (i, j)-(i, j+1) along frequency, then (i, j)-(i+1, j)
// along time.
GLushort segment_indices[(HISTORY_ROWS - 1) * GRID_SEGMENTS_PER_ROW * 2];
bool grid_prepared = false;

static_assert(HISTORY_ROWS * ROW_BINS <= 65536, "vertex indices must fit 16 bits");

GLushort vertex_index(int row, int bin) { return static_cast<GLushort>(row * ROW_BINS + bin); }

void prepare_grid() {
    for (int r = 0; r < HISTORY_ROWS; ++r)
        for (int b = 0; b < ROW_BINS; ++b) {
            grid_vertices[r][b][0] = static_cast<float>((b - 50) * 5);
            grid_vertices[r][b][2] = static_cast<float>(15 * r - 600);
        }
    GLushort* index = segment_indices;
    for (int i = 0; i < HISTORY_ROWS - 1; ++i)
        for (int j = 0; j < ROW_BINS - 1; ++j) {
            *index++ = vertex_index(i, j);
            *index++ = vertex_index(i, j + 1);
            *index++ = vertex_index(i, j);
            *index++ = vertex_index(i + 1, j);
        }
    grid_prepared = true;
}

enum line_style { PLAIN, ROW_MARK, COLUMN_MARK };

void set_style(line_style style) {
    switch (style) {
        case ROW_MARK:
            glColor3f(1.0f, 0.0f, 0.0f);
            glLineWidth(4.0f);
            break;
        case COLUMN_MARK:
            glColor3f(0.0f, 1.0f, 0.0f);
            glLineWidth(4.0f);
            break;
        case PLAIN:
            glColor3f(1.0f, 1.0f, 0.0f);
            glLineWidth(1.0f);
            break;
    }
}

// Segment k of the grid: row k / GRID_SEGMENTS_PER_ROW, bin (k % GRID_SEGMENTS_PER_ROW) / 2,
// along time when k is odd.
line_style segment_style(int k) {
    const int within_row = k % GRID_SEGMENTS_PER_ROW;
    if (within_row % 2 == 0) return k / GRID_SEGMENTS_PER_ROW == cursor_time ? ROW_MARK : PLAIN;
    return within_row / 2 == cursor_bin ? COLUMN_MARK : PLAIN;
}

// Draws segments [first, end) of the grid in one batch. They use the
// vertices of rows first / GRID_SEGMENTS_PER_ROW to (end - 1) / GRID_SEGMENTS_PER_ROW + 1.
void draw_segments(int first, int end) {
    const int low = first / GRID_SEGMENTS_PER_ROW * ROW_BINS;
    const int high = ((end - 1) / GRID_SEGMENTS_PER_ROW + 2) * ROW_BINS - 1;
    glDrawRangeElements(GL_LINES, static_cast<GLuint>(low), static_cast<GLuint>(high),
                        2 * (end - first), GL_UNSIGNED_SHORT, segment_indices + 2 * first);
}

}  // namespace

void on_special_key(int key, int, int) {
    switch (key) {
        case GLUT_KEY_LEFT:
            if (cursor_bin > 0) --cursor_bin;
            break;
        case GLUT_KEY_UP:
            if (cursor_time > 0) --cursor_time;
            break;
        case GLUT_KEY_RIGHT:
            if (cursor_bin < ROW_BINS - 1) ++cursor_bin;
            break;
        case GLUT_KEY_DOWN:
            if (cursor_time < last_row) ++cursor_time;
            break;
        default:
            return;
    }
    draw_surface();
}

void draw_surface() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    apply_view_transform();

    // Consecutive segments of one colour and width share a batch: the picture
    // is the same as one batch per segment, at a fraction of the cost.
    const int segments = last_row > 1 ? (last_row - 1) * GRID_SEGMENTS_PER_ROW : 0;
    if (segments > 0) {
        if (!grid_prepared) prepare_grid();
        const int rows = last_row;  // time segments reach row last_row - 1
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < ROW_BINS; ++b) grid_vertices[r][b][1] = history[r][b];
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, grid_vertices);
        int first = 0;
        line_style style = segment_style(0);
        for (int k = 1; k < segments; ++k) {
            const line_style next = segment_style(k);
            if (next == style) continue;
            set_style(style);
            draw_segments(first, k);
            first = k;
            style = next;
        }
        set_style(style);
        draw_segments(first, segments);
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    draw_readout();
    present_frame();
}
