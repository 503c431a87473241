// The surface view of the captured grid and the arrow keys that move the
// cross-hair over it.
#include "display/surface_view.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glut.h>

#include <cstdint>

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

// The grid and its indices in buffer objects, so that the driver does not
// copy them again for every run. The vertex buffer is refreshed only where
// history no longer matches grid_vertices, i.e. after a capture.
GLuint vertex_buffer = 0;
GLuint index_buffer = 0;
// Leading rows of grid_vertices that the vertex buffer holds.
int buffered_rows = 0;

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

// Makes the buffer objects of the current GL context, with the indices in
// place. A new context (the window made again) has none of the old ones.
void prepare_buffers() {
    if (vertex_buffer != 0 && glIsBuffer(vertex_buffer) && glIsBuffer(index_buffer)) return;
    GLuint names[2];
    glGenBuffers(2, names);
    vertex_buffer = names[0];
    index_buffer = names[1];
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof grid_vertices, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof segment_indices, segment_indices, GL_STATIC_DRAW);
    buffered_rows = 0;
}

// Brings the heights of rows [0, rows) into grid_vertices and the vertex
// buffer (bound), sending them only when some differ.
void refresh_heights(int rows) {
    bool changed = rows > buffered_rows;
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < ROW_BINS; ++b)
            if (grid_vertices[r][b][1] != history[r][b]) {
                grid_vertices[r][b][1] = history[r][b];
                changed = true;
            }
    if (!changed) return;
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(sizeof grid_vertices[0]) * rows,
                    grid_vertices);
    if (rows > buffered_rows) buffered_rows = rows;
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
    const std::uintptr_t offset = 2 * static_cast<std::uintptr_t>(first) * sizeof(GLushort);
    // GL takes the position in the bound index buffer as a pointer.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* indices = reinterpret_cast<const GLvoid*>(offset);
    glDrawRangeElements(GL_LINES, static_cast<GLuint>(low), static_cast<GLuint>(high),
                        2 * (end - first), GL_UNSIGNED_SHORT, indices);
}

// Segments sent between flushes. A software rasteriser (Mesa's llvmpipe)
// starts on what it has been sent only at a flush; flushing every few rows
// lets it draw them while the later rows are still being sent.
constexpr int FLUSH_SEGMENTS = 20 * GRID_SEGMENTS_PER_ROW;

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
        prepare_buffers();
        glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
        refresh_heights(last_row);  // time segments reach row last_row - 1
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, nullptr);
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
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    draw_readout();
    present_frame();
}
