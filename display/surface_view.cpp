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

// Draws segments [first, end) of the grid in one batch. They use the
// vertices of rows first / GRID_SEGMENTS_PER_ROW to (end - 1) / GRID_SEGMENTS_PER_ROW + 1.
void draw_segments(int first, int end) {
    const int low = first / GRID_SEGMENTS_PER_ROW * ROW_BINS;
    const int high = ((end - 1) / GRID_SEGMENTS_PER_ROW + 2) * ROW_BINS - 1;
    glDrawRangeElements(GL_LINES, static_cast<GLuint>(low), static_cast<GLuint>(high),
                        2 * (end - first), GL_UNSIGNED_SHORT,
                        &segment_indices[2 * static_cast<size_t>(first)]);
}

// Segments sent between flushes. A software rasteriser (Mesa's llvmpipe)
// starts on what it has been sent only at a flush; flushing every few rows
// lets it draw them while the later rows are still being sent.
constexpr int FLUSH_SEGMENTS = 10 * GRID_SEGMENTS_PER_ROW;

// The run of segments of one style not yet drawn: [run_first, k) when
// segment k starts a new style.
int run_first = 0;
line_style run_style = PLAIN;
int unflushed = 0;

// Segment k has style `style`: ends the current run there if it differs.
void segment_has_style(int k, line_style style) {
    if (style == run_style) return;
    if (k > run_first) {
        set_style(run_style);
        draw_segments(run_first, k);
        unflushed += k - run_first;
        if (unflushed >= FLUSH_SEGMENTS) {
            glFlush();
            unflushed = 0;
        }
    }
    run_first = k;
    run_style = style;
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
        run_first = 0;
        run_style = PLAIN;
        unflushed = 0;
        for (int i = 0; i < last_row - 1; ++i) {
            const int row_first = i * GRID_SEGMENTS_PER_ROW;
            if (i == cursor_time) {
                for (int j = 0; j < ROW_BINS - 1; ++j) {
                    segment_has_style(row_first + 2 * j, ROW_MARK);
                    segment_has_style(row_first + 2 * j + 1, j == cursor_bin ? COLUMN_MARK : PLAIN);
                }
            } else {
                // Along frequency all plain; along time green at the cursor's bin only.
                segment_has_style(row_first, PLAIN);
                if (cursor_bin < ROW_BINS - 1) {
                    segment_has_style(row_first + 2 * cursor_bin + 1, COLUMN_MARK);
                    segment_has_style(row_first + 2 * cursor_bin + 2, PLAIN);
                }
            }
        }
        if (segments > run_first) {
            set_style(run_style);
            draw_segments(run_first, segments);
        }
        glDisableClientState(GL_VERTEX_ARRAY);
    }

    draw_readout();
    present_frame();
}
