// The surface view of the captured grid with the cross-hair.
#include "display/surface_view.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "display/axes.h"
#include "display/camera.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/pointer.h"
#include "display/readout.h"
#include "display/units.h"
#include "display/view_settings.h"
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
// the heights shown (display/columns.h) no longer match grid_vertices, i.e.
// after a capture or a change of the axis.
GLuint vertex_buffer = 0;
GLuint index_buffer = 0;
// Leading rows of grid_vertices that the vertex buffer holds.
int buffered_rows = 0;

// Lowest and highest height of each row, as of the last refresh_heights().
float row_low[HISTORY_ROWS];
float row_high[HISTORY_ROWS];

// The heights shown that grid_vertices' heights were made from, and the
// scale they were made on (decibel_heights_enabled then).
float grid_stored[HISTORY_ROWS][ROW_BINS];
int grid_in_decibels = 0;

static_assert(HISTORY_ROWS * ROW_BINS <= 65536, "vertex indices must fit 16 bits");

GLushort vertex_index(int row, int bin) { return static_cast<GLushort>(row * ROW_BINS + bin); }

void prepare_grid() {
    for (int r = 0; r < HISTORY_ROWS; ++r)
        for (int b = 0; b < ROW_BINS; ++b) {
            grid_vertices[r][b][0] = cell_x(b);
            grid_vertices[r][b][2] = cell_z(r);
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

// Brings the heights of rows [0, rows), on the scale shown, into
// grid_vertices, row_low and row_high, and into the vertex buffer (bound),
// sending them only when some differ. Only heights that the rows shown no
// longer hold, or all of them when the scale has changed, are mapped again.
void refresh_heights(int rows) {
    if (grid_in_decibels != decibel_heights_enabled) {
        grid_in_decibels = decibel_heights_enabled;
        for (int r = 0; r < HISTORY_ROWS; ++r)
            for (int b = 0; b < ROW_BINS; ++b)
                grid_vertices[r][b][1] = shown_height(grid_stored[r][b]);
        buffered_rows = 0;  // no row in the buffer is on this scale
    }
    bool changed = rows > buffered_rows;
    for (int r = 0; r < rows; ++r) {
        const float* row = shown_row(r);
        for (int b = 0; b < ROW_BINS; ++b) {
            const float stored = row[b];
            if (grid_stored[r][b] != stored) {
                grid_stored[r][b] = stored;
                grid_vertices[r][b][1] = shown_height(stored);
                changed = true;
            }
        }
        float low = grid_vertices[r][0][1];
        float high = low;
        for (int b = 0; b < ROW_BINS; ++b) {
            const float height = grid_vertices[r][b][1];
            if (height < low) low = height;
            if (height > high) high = height;
        }
        row_low[r] = low;
        row_high[r] = high;
    }
    if (!changed) return;
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(sizeof grid_vertices[0]) * rows,
                    grid_vertices);
    if (rows > buffered_rows) buffered_rows = rows;
}

// The cross-hair's lines are the widest drawn.
constexpr float MARK_WIDTH = 4.0f;

// --- leaving out rows that cannot reach the window
//
// In the program's window about five in six rows of a full grid lie behind
// the camera or below and beside the window; the renderer would transform and clip every one of
// their segments to find that nothing is left. A row is left out only when its bounding box (all
// bins, its depth to the next row's, the lowest to the highest height of both rows) lies wholly on
// the far side of one of the planes below, i.e. all eight corners outside that same plane. The
// planes are taken in homogeneous clip coordinates, where each is a half-space and the test holds
// for corners behind the eye (w <= 0) as well. Whatever the renderer draws of
// a segment lies within that region, so leaving the row out leaves the
// framebuffer as it was.

// The renderer may draw a wide line from its ends without clipping it to the
// window first (guard-band clipping), so a line beside the window reaches
// into it by up to half its width. The window's sides are moved out by more
// than that: the widest line plus a pixel.
// At a display_scale above 1 every width is that many times as wide.
double side_margin() {  // window pixels
    return static_cast<double>(MARK_WIDTH) * display_scale + 1.0;
}
// The near and far planes are moved out by this much in normalised depth
// (where they lie at -1 and 1), so that rounding here and in the renderer
// cannot put a corner on different sides of them.
constexpr double DEPTH_MARGIN = 1e-3;

// A half-space of world points: a point p is outside it where
// x * p.x + y * p.y + z * p.z + w > 0.
struct outside_plane {
    double x, y, z, w;
};
outside_plane view_bounds[6];

// The plane a_scale * a + b_scale * b, from two rows of clip or pixel
// coordinates.
outside_plane combine(const double* a, double a_scale, const double* b, double b_scale) {
    return {a_scale * a[0] + b_scale * b[0], a_scale * a[1] + b_scale * b[1],
            a_scale * a[2] + b_scale * b[2], a_scale * a[3] + b_scale * b[3]};
}

// The bounds of the region the current frame can draw into: the window, widened
// by side_margin(), seen through the current projection, model-view and viewport,
// between the near and the far plane widened by DEPTH_MARGIN.
void find_view_bounds() {
    // Rows of projection * model-view: clip coordinate k of world point p is
    // clip[k] . (p, 1).
    const window_projection through = current_projection();
    const auto& clip = through.to_clip;
    const double* viewport = through.viewport;
    // Window pixel coordinates times w: the viewport's offset and scale
    // applied to clip x and y.
    double pixel[2][4];
    for (int axis = 0; axis < 2; ++axis) {
        const double offset = viewport[axis];
        const double half_size = 0.5 * viewport[axis + 2];
        for (int c = 0; c < 4; ++c)
            pixel[axis][c] = half_size * (clip[axis][c] + clip[3][c]) + offset * clip[3][c];
    }
    // Pixels can land only in the window, whatever the viewport.
    const double width = window_width(), height = window_height();
    view_bounds[0] = combine(pixel[0], -1.0, clip[3], -side_margin());            // left of it
    view_bounds[1] = combine(pixel[0], 1.0, clip[3], -(width + side_margin()));   // right of it
    view_bounds[2] = combine(pixel[1], -1.0, clip[3], -side_margin());            // below it
    view_bounds[3] = combine(pixel[1], 1.0, clip[3], -(height + side_margin()));  // above it
    view_bounds[4] = combine(clip[2], -1.0, clip[3], -(1.0 + DEPTH_MARGIN));      // before near
    view_bounds[5] = combine(clip[2], 1.0, clip[3], -(1.0 + DEPTH_MARGIN));       // beyond far
}

// The lower of factor * a and factor * b.
double lowest(double factor, double a, double b) {
    return factor * a < factor * b ? factor * a : factor * b;
}

// False when grid row i (the segments from its vertices) cannot leave a
// pixel in the window.
bool row_may_show(int i) {
    const float* first = grid_vertices[i][0];
    const float* last = grid_vertices[i][ROW_BINS - 1];
    const double x_low = first[0], x_high = last[0];
    const double z_low = first[2], z_high = grid_vertices[i + 1][0][2];
    const double y_low = row_low[i] < row_low[i + 1] ? row_low[i] : row_low[i + 1];
    const double y_high = row_high[i] > row_high[i + 1] ? row_high[i] : row_high[i + 1];
    // The lowest value of a linear function over a box is at a corner, the
    // one that takes the lower end of each axis where its factor is positive.
    for (const outside_plane& p : view_bounds)
        if (p.w + lowest(p.x, x_low, x_high) + lowest(p.y, y_low, y_high) +
                lowest(p.z, z_low, z_high) >
            0.0)
            return false;
    return true;
}

enum line_style { PLAIN, ROW_MARK, COLUMN_MARK };

void set_style(line_style style) {
    switch (style) {
        case ROW_MARK:
            glColor3f(1.0f, 0.0f, 0.0f);
            glLineWidth(MARK_WIDTH * static_cast<float>(display_scale));
            break;
        case COLUMN_MARK:
            glColor3f(0.0f, 1.0f, 0.0f);
            glLineWidth(MARK_WIDTH * static_cast<float>(display_scale));
            break;
        case PLAIN:
            glColor3f(1.0f, 1.0f, 0.0f);
            glLineWidth(static_cast<float>(display_scale));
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
// segment k starts a new style or is left out.
int run_first = 0;
line_style run_style = PLAIN;
int unflushed = 0;

// Draws the current run up to segment k.
void end_run(int k) {
    if (k <= run_first) return;
    set_style(run_style);
    draw_segments(run_first, k);
    unflushed += k - run_first;
    if (unflushed >= FLUSH_SEGMENTS) {
        glFlush();
        unflushed = 0;
    }
}

// Segment k has style `style`: ends the current run there if it differs.
void segment_has_style(int k, line_style style) {
    if (style == run_style) return;
    end_run(k);
    run_first = k;
    run_style = style;
}

// Segments [k, end) are left out: the next run starts at end, with the style
// its row gives its first segment.
void leave_out_segments(int k, int end) {
    end_run(k);
    run_first = end;
}

}  // namespace

void draw_surface() {
    shown_view = SURFACE_SHOWN;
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
        find_view_bounds();
        run_first = 0;
        run_style = PLAIN;
        unflushed = 0;
        for (int i = 0; i < last_row - 1; ++i) {
            const int row_first = i * GRID_SEGMENTS_PER_ROW;
            if (!row_may_show(i)) {
                leave_out_segments(row_first, row_first + GRID_SEGMENTS_PER_ROW);
            } else if (i == cursor_time) {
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
        end_run(segments);
        glDisableClientState(GL_VERTEX_ARRAY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    if (frequency_axis != AXIS_BINS || units_enabled) draw_axes();
    draw_pointer_cell();
    draw_readout();
    present_frame();
}
