// Recording stand-in for GL, GLU, GLX and GLUT: each function the program
// calls appends a record to a log instead of drawing.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <GL/glut.h>
#include <GL/glx.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <type_traits>

#include "tests/doubles/gl/gl_log.h"

namespace {

// The three logs grow until gl_log_clear() or gl_reset(). `calls` holds the calls in order,
// `vertices` what they drew, and `errors` the misuse that was noticed, which does not stop a call
// from being logged.
std::vector<gl_call> calls;
std::vector<gl_vertex> vertices;
std::vector<std::string> errors;
// The current GL state. record() copies it into each log entry, so most functions change it first
// and log afterwards.
gl_state state;
gl_window_request window;
int window_width = 1280;
int window_height = 1024;
// Goes up with each glBegin and each array draw, so vertices of neighbouring primitives can be
// told apart even when their modes are equal.
int batch_number = 0;
std::string glx_extensions;
// Zeroed stand-in for the display structure GLX macros read (screen 0).
std::remove_pointer_t<_XPrivDisplay> fake_display{};
// Different from 0, which is the answer when no drawable is current.
constexpr GLXDrawable FAKE_DRAWABLE = 42;

// Client vertex array set by glVertexPointer.
const float* array_pointer = nullptr;
int array_size = 3;
// In bytes, as given to glVertexPointer; 0 means that the vertices are tightly packed.
int array_stride = 0;
bool array_enabled = false;

// Buffer objects by name, with their data; the names bound to the array and
// element array targets; the array buffer bound when glVertexPointer was
// called (its pointer is then an offset into that buffer).
std::map<GLuint, std::vector<unsigned char>> buffers;
// Starts at 1 because 0 stands for "no buffer bound".
GLuint next_buffer_name = 1;
GLuint bound_array_buffer = 0;
GLuint bound_element_buffer = 0;
GLuint vertex_pointer_buffer = 0;

// The model-view and projection matrix stacks, the current matrix last, each
// matrix column by column as GL keeps it; the viewport as glViewport set it.
using matrix = std::array<double, 16>;
// Column by column, so element 4 * c + r is column c, row r, and a translation sits in elements 12
// to 14.
constexpr matrix IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Neither stack ever becomes empty: glPopMatrix refuses to remove the first matrix, so back() is
// valid throughout.
std::vector<matrix> modelview_stack{IDENTITY};
std::vector<matrix> projection_stack{IDENTITY};
int viewport[4] = {0, 0, 1280, 1024};

// Any mode other than GL_PROJECTION means the model-view stack, the same rule by which push and
// pop choose their depth counter.
std::vector<matrix>& current_stack() {
    return state.matrix_mode == GL_PROJECTION ? projection_stack : modelview_stack;
}

// current = current * m, as every GL matrix operation does.
void multiply_current(const matrix& m) {
    matrix& current = current_stack().back();
    // Collected apart from `current`, whose elements are still being read. As `m` stands on the
    // right, the operation issued last acts on a vertex first.
    matrix product{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) product[4 * c + r] += current[4 * k + r] * m[4 * c + k];
    current = product;
}

// Start of `bytes` bytes at `offset` in buffer `name`, or null (and an error)
// when the buffer lacks them.
const unsigned char* buffer_bytes(GLuint name, size_t offset, size_t bytes, const char* what) {
    const auto found = buffers.find(name);
    // A range that ends exactly at the end of the buffer is accepted. The returned pointer holds
    // only until the buffer is given new data or deleted.
    if (found == buffers.end() || offset + bytes > found->second.size()) {
        errors.push_back(std::string(what) + ": outside its buffer object");
        return nullptr;
    }
    return found->second.data() + offset;
}

// Only vertices and colours may be given between glBegin and glEnd.
bool allowed_in_batch(const std::string& name) {
    return name == "glVertex3f" || name == "glVertex2i" || name == "glColor3f" ||
           name == "glColor3ub";
}

void record(const char* name, std::initializer_list<double> args, std::string text = {}) {
    // batch_mode is -1 outside a batch. A function that opens a batch must therefore log itself
    // before it sets the mode, or it would be reported here.
    if (state.batch_mode != -1 && !allowed_in_batch(name) && std::string(name) != "glEnd")
        errors.push_back(std::string(name) + ": inside glBegin/glEnd");
    calls.push_back(gl_call{name, std::vector<double>(args), std::move(text), state});
}

// Takes colour, line width and point size as they are now, so later changes do not reach vertices
// already logged. Outside a batch the mode is -1 turned unsigned, which matches no GL primitive.
void add_vertex(float x, float y, float z) {
    vertices.push_back(gl_vertex{x,
                                 y,
                                 z,
                                 {state.color[0], state.color[1], state.color[2]},
                                 state.line_width,
                                 state.point_size,
                                 static_cast<unsigned>(state.batch_mode),
                                 batch_number});
}

void add_array_vertex(int index) {
    // A null pointer is an error only without a buffer object; with one it is offset 0.
    if ((array_pointer == nullptr && vertex_pointer_buffer == 0) || !array_enabled) {
        errors.push_back("array draw: no vertex array enabled");
        return;
    }
    // Counted in floats: a stride of 24 bytes gives 6, and a stride of 0 gives the number of
    // components.
    const int step = array_stride ? array_stride / static_cast<int>(sizeof(float)) : array_size;
    if (vertex_pointer_buffer != 0) {
        // The pointer is an offset into the buffer object.
        const size_t offset =
            reinterpret_cast<size_t>(array_pointer) +
            static_cast<size_t>(index) * static_cast<size_t>(step) * sizeof(float);
        // At most three components are read, so a fourth is dropped; with two, z keeps the 0 it is
        // set to below.
        const size_t size = static_cast<size_t>(array_size > 3 ? 3 : array_size) * sizeof(float);
        const unsigned char* bytes =
            buffer_bytes(vertex_pointer_buffer, offset, size, "array draw");
        if (bytes == nullptr) return;
        float xyz[3] = {0, 0, 0};
        // Copied as bytes, since the offset into the buffer need not be aligned for a float.
        std::memcpy(xyz, bytes, size);
        add_vertex(xyz[0], xyz[1], xyz[2]);
        return;
    }
    // Client memory has no known length, so the index is not checked; the caller's array must
    // reach that far.
    const float* v = array_pointer + static_cast<long>(index) * step;
    add_vertex(v[0], v[1], array_size > 2 ? v[2] : 0.0f);
}

void set_color(float r, float g, float b) {
    state.color[0] = r;
    state.color[1] = g;
    state.color[2] = b;
}

}  // namespace

// --- what tests read and set

const std::vector<gl_call>& gl_log() { return calls; }
const std::vector<gl_vertex>& gl_vertices() { return vertices; }
const gl_state& gl_current_state() { return state; }

const std::vector<std::string>& gl_errors() { return errors; }

// Empties the logs but keeps the GL state, matrices, buffers and window, so a test can set up
// first and then look only at what follows.
void gl_log_clear() {
    calls.clear();
    vertices.clear();
    errors.clear();
}

// Puts back the starting values by hand, variable by variable; a new global in this file needs its
// line here or it carries over into the next test.
void gl_reset() {
    gl_log_clear();
    state = gl_state{};
    window = gl_window_request{};
    window_width = 1280;
    window_height = 1024;
    modelview_stack.assign(1, IDENTITY);
    projection_stack.assign(1, IDENTITY);
    // A context made current on the window starts with a viewport of its size.
    viewport[0] = 0;
    viewport[1] = 0;
    // Reads the window size, so it has to come after that has been put back.
    viewport[2] = window_width;
    viewport[3] = window_height;
    batch_number = 0;
    glx_extensions.clear();
    array_pointer = nullptr;
    array_size = 3;
    array_stride = 0;
    array_enabled = false;
    buffers.clear();
    next_buffer_name = 1;
    bound_array_buffer = 0;
    bound_element_buffer = 0;
    vertex_pointer_buffer = 0;
}

// Returns copies, which stay valid after the log is cleared.
std::vector<gl_call> gl_calls_named(const std::string& name) {
    std::vector<gl_call> found;
    for (const auto& c : calls)
        if (c.name == name) found.push_back(c);
    return found;
}

int gl_count(const std::string& name) {
    int n = 0;
    for (const auto& c : calls)
        if (c.name == name) ++n;
    return n;
}

std::vector<std::string> gl_call_names() {
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const auto& c : calls) names.push_back(c.name);
    return names;
}

// Pairs up the vertices of GL_LINES batches; line strips and loops are left out. With three
// vertices in batch 1 and two in batch 2, the first two form a segment, the third finds its
// neighbour in another batch and is skipped, and the last two form the second segment.
std::vector<gl_segment> gl_segments() {
    std::vector<gl_segment> segments;
    for (size_t i = 0; i + 1 < vertices.size();) {
        const gl_vertex& a = vertices[i];
        const gl_vertex& b = vertices[i + 1];
        if (a.mode != GL_LINES || b.batch != a.batch) {
            ++i;
            continue;
        }
        // Colour and width come from the first end; a colour change between the two ends does not
        // show.
        segments.push_back(gl_segment{{a.x, a.y, a.z},
                                      {b.x, b.y, b.z},
                                      {a.color[0], a.color[1], a.color[2]},
                                      a.line_width,
                                      a.batch});
        i += 2;
    }
    return segments;
}

// Works for the four functions alike because each logs its mode as the first argument. A draw
// counts even if it produced no vertices.
int gl_batch_count(unsigned mode) {
    int n = 0;
    for (const auto& c : calls)
        if ((c.name == "glBegin" || c.name == "glDrawArrays" || c.name == "glDrawElements" ||
             c.name == "glDrawRangeElements") &&
            !c.args.empty() && static_cast<unsigned>(c.args[0]) == mode)
            ++n;
    return n;
}

// Reads the character from the first logged argument of glutBitmapCharacter; glyphs drawn with
// glBitmap are not part of the text.
std::string gl_glyphs() {
    std::string text;
    for (const auto& c : calls)
        if (c.name == "glutBitmapCharacter") text += static_cast<char>(c.args[0]);
    return text;
}

// Changes only what glutGet answers. The viewport stays and no reshape callback runs; a test that
// wants one calls it through gl_window().
void gl_set_window_size(int width, int height) {
    window_width = width;
    window_height = height;
}

const gl_window_request& gl_window() { return window; }

void gl_set_glx_extensions(const std::string& extensions) { glx_extensions = extensions; }

// --- GL

void glBegin(GLenum mode) {
    // Logged before the mode is set, because record() would otherwise report glBegin as being
    // inside its own batch.
    record("glBegin", {double(mode)});
    state.batch_mode = static_cast<int>(mode);
    ++batch_number;
    // The entry was copied before the change, so it is given the new state to show the mode it
    // starts.
    calls.back().state = state;
}
void glEnd() {
    if (state.batch_mode == -1) errors.push_back("glEnd: without glBegin");
    // Cleared before logging, so the entry for glEnd already shows the state outside the batch.
    state.batch_mode = -1;
    record("glEnd", {});
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    add_vertex(x, y, z);
    record("glVertex3f", {x, y, z});
}
void glVertex2i(GLint x, GLint y) {
    add_vertex(float(x), float(y), 0.0f);
    record("glVertex2i", {double(x), double(y)});
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    set_color(r, g, b);
    record("glColor3f", {r, g, b});
}
void glColor3ub(GLubyte r, GLubyte g, GLubyte b) {
    // Scales bytes to the 0 to 1 range of glColor3f: 255 becomes 1 and 51 becomes 0.2.
    set_color(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f);
    record("glColor3ub", {double(r), double(g), double(b)});
}
void glLineWidth(GLfloat width) {
    state.line_width = width;
    record("glLineWidth", {width});
}
void glPointSize(GLfloat size) {
    state.point_size = size;
    record("glPointSize", {size});
}
void glClear(GLbitfield mask) { record("glClear", {double(mask)}); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) {
    record("glClearColor", {r, g, b, a});
}
void glLoadIdentity() {
    // Replaces just the top matrix; those pushed below it are kept.
    current_stack().back() = IDENTITY;
    record("glLoadIdentity", {});
}
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) {
    const double length = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    // An axis of length zero has no direction; skipping it avoids a division by zero and leaves
    // the matrix as it is, though the call is still logged.
    if (length > 0) {
        // The angle comes in degrees. For 90 about the z axis c is 0 and s is 1, so the first
        // column becomes (0, 1, 0): x turns into y.
        const double a = double(angle) * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
        const double u = x / length, v = y / length, w = z / length;
        multiply_current({u * u * (1 - c) + c, v * u * (1 - c) + w * s, u * w * (1 - c) - v * s, 0,
                          u * v * (1 - c) - w * s, v * v * (1 - c) + c, v * w * (1 - c) + u * s, 0,
                          u * w * (1 - c) + v * s, v * w * (1 - c) - u * s, w * w * (1 - c) + c, 0,
                          0, 0, 0, 1});
    }
    record("glRotatef", {angle, x, y, z});
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    // The offsets fill the fourth column, which comes last in this layout.
    multiply_current({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
    record("glTranslatef", {x, y, z});
}
void glMatrixMode(GLenum mode) {
    state.matrix_mode = mode;
    record("glMatrixMode", {double(mode)});
}
void glPushMatrix() {
    (state.matrix_mode == GL_PROJECTION ? state.projection_depth : state.modelview_depth)++;
    // The copy is taken from the top, so the current matrix is unchanged by a push. The depth
    // counts matrices beyond the first: depth 0 goes with a stack of one.
    current_stack().push_back(current_stack().back());
    record("glPushMatrix", {});
}
void glPopMatrix() {
    int& depth =
        state.matrix_mode == GL_PROJECTION ? state.projection_depth : state.modelview_depth;
    // Only the first matrix is left at depth 0, so the pop is reported instead of carried out.
    if (depth == 0) {
        errors.push_back("glPopMatrix: stack empty");
    } else {
        --depth;
        current_stack().pop_back();
    }
    record("glPopMatrix", {});
}
void glOrtho(GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble near_val,
             GLdouble far_val) {
    // Each pair of bounds must differ, as their distance is a divisor. With left 0 and right 1280,
    // x is scaled by 2 / 1280 and moved by -1, so 0 maps to -1 and 1280 to 1.
    const double w = right - left, h = top - bottom, d = far_val - near_val;
    multiply_current({2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, -2 / d, 0, -(right + left) / w,
                      -(top + bottom) / h, -(far_val + near_val) / d, 1});
    record("glOrtho", {left, right, bottom, top, near_val, far_val});
}
void glRasterPos2i(GLint x, GLint y) {
    // Kept as given, not transformed by the matrices, so tests compare with the arguments of the
    // call.
    state.raster_x = x;
    state.raster_y = y;
    record("glRasterPos2i", {double(x), double(y)});
}
// A scaled desktop's glyphs: recorded, with the glyph's size and advance.
void glBitmap(GLsizei width, GLsizei height, GLfloat x_origin, GLfloat y_origin, GLfloat x_move,
              GLfloat y_move, const GLubyte*) {
    record("glBitmap", {double(width), double(height), x_origin, y_origin, x_move, y_move});
}
void glPixelStorei(GLenum name, GLint value) {
    record("glPixelStorei", {double(name), double(value)});
}
// Push and pop are logged and nothing more; the vertex array settings and buffer bindings kept
// here stay as they are.
void glPushClientAttrib(GLbitfield mask) { record("glPushClientAttrib", {double(mask)}); }
void glPopClientAttrib() { record("glPopClientAttrib", {}); }
void glEnable(GLenum cap) {
    if (cap == GL_DEPTH_TEST) state.depth_test = true;
    // Accepted here as well as in glEnableClientState; both switch the same flag.
    if (cap == GL_VERTEX_ARRAY) array_enabled = true;
    record("glEnable", {double(cap)});
}
void glDisable(GLenum cap) {
    if (cap == GL_DEPTH_TEST) state.depth_test = false;
    if (cap == GL_VERTEX_ARRAY) array_enabled = false;
    record("glDisable", {double(cap)});
}
void glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    record("glViewport", {double(x), double(y), double(width), double(height)});
}
void glDepthFunc(GLenum func) { record("glDepthFunc", {double(func)}); }
void glShadeModel(GLenum mode) { record("glShadeModel", {double(mode)}); }
void glDrawBuffer(GLenum mode) { record("glDrawBuffer", {double(mode)}); }
void glReadBuffer(GLenum mode) { record("glReadBuffer", {double(mode)}); }
void glFlush() { record("glFlush", {}); }
void glFinish() { record("glFinish", {}); }
// No pixels: the copy reads as black.
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                  GLvoid* pixels) {
    record("glReadPixels",
           {double(x), double(y), double(width), double(height), double(format), double(type)});
    // Three bytes per pixel. For any other format or type the caller's memory is left untouched.
    if (format == GL_RGB && type == GL_UNSIGNED_BYTE)
        std::memset(pixels, 0, static_cast<std::size_t>(width) * height * 3);
}
GLenum glGetError() { return GL_NO_ERROR; }
void glGetFloatv(GLenum pname, GLfloat* params) {
    record("glGetFloatv", {double(pname)});
    // An unanswered query leaves `params` unwritten and shows up as an error.
    if (pname != GL_MODELVIEW_MATRIX && pname != GL_PROJECTION_MATRIX) {
        errors.push_back("glGetFloatv: not answered by the stand-in");
        return;
    }
    // The stack follows from the query, not from the current matrix mode.
    const matrix& m = (pname == GL_PROJECTION_MATRIX ? projection_stack : modelview_stack).back();
    for (int i = 0; i < 16; ++i) params[i] = static_cast<GLfloat>(m[i]);
}
void glGetIntegerv(GLenum pname, GLint* params) {
    record("glGetIntegerv", {double(pname)});
    if (pname != GL_VIEWPORT) {
        errors.push_back("glGetIntegerv: not answered by the stand-in");
        return;
    }
    for (int i = 0; i < 4; ++i) params[i] = viewport[i];
}
void glEnableClientState(GLenum array) {
    if (array == GL_VERTEX_ARRAY) array_enabled = true;
    record("glEnableClientState", {double(array)});
}
void glDisableClientState(GLenum array) {
    if (array == GL_VERTEX_ARRAY) array_enabled = false;
    record("glDisableClientState", {double(array)});
}
void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) {
    // Only float vertices are understood. Any other type leaves a null pointer, which an array
    // draw without a buffer object then reports.
    array_pointer = type == GL_FLOAT ? static_cast<const float*>(pointer) : nullptr;
    array_size = size;
    array_stride = stride;
    // Remembered at this moment, as GL does: binding another array buffer later does not move the
    // vertex pointer.
    vertex_pointer_buffer = bound_array_buffer;
    record("glVertexPointer", {double(size), double(type), double(stride)});
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    record("glDrawArrays", {double(mode), double(first), double(count)});
    // Set after the call is logged, so it is not taken for one inside glBegin, and before the
    // vertices, which copy the mode and batch number.
    state.batch_mode = static_cast<int>(mode);
    ++batch_number;
    for (int i = 0; i < count; ++i) add_array_vertex(first + i);
    state.batch_mode = -1;
}
namespace {

// Shared by both indexed draws. The callers log themselves first, because batch_mode is set for
// the length of the loop.
void draw_indexed(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices, int low,
                  int high) {
    state.batch_mode = static_cast<int>(mode);
    ++batch_number;
    if (bound_element_buffer != 0) {
        // The indices pointer is an offset into the element array buffer.
        const size_t size = type == GL_UNSIGNED_INT ? 4 : type == GL_UNSIGNED_SHORT ? 2 : 1;
        // From here on `indices` is a real address in both cases, so the loop need not know where
        // the indices came from.
        indices = buffer_bytes(bound_element_buffer, reinterpret_cast<size_t>(indices),
                               size * static_cast<size_t>(count), "indexed draw");
        // Drops the vertices but still lets the function reach its end, where batch_mode is put
        // back to -1.
        if (indices == nullptr) count = 0;
    }
    for (int i = 0; i < count; ++i) {
        int index = 0;
        if (type == GL_UNSIGNED_INT) index = int(static_cast<const GLuint*>(indices)[i]);
        if (type == GL_UNSIGNED_SHORT) index = static_cast<const GLushort*>(indices)[i];
        if (type == GL_UNSIGNED_BYTE) index = static_cast<const GLubyte*>(indices)[i];
        // An index outside the range is reported and still drawn. Both limits are inclusive.
        if (index < low || index > high)
            errors.push_back("glDrawRangeElements: index outside its range");
        add_array_vertex(index);
    }
    state.batch_mode = -1;
}

}  // namespace

void glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid* indices) {
    record("glDrawElements", {double(mode), double(count), double(type)});
    // This call declares no range, so limits wide enough for ordinary indices are passed.
    draw_indexed(mode, count, type, indices, 0, 1 << 30);
}
void glDrawRangeElements(GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type,
                         const GLvoid* indices) {
    record("glDrawRangeElements",
           {double(mode), double(start), double(end), double(count), double(type)});
    draw_indexed(mode, count, type, indices, int(start), int(end));
}

void glGenBuffers(GLsizei n, GLuint* names) {
    record("glGenBuffers", {double(n)});
    // A name is reserved here and becomes a buffer object when first bound.
    for (GLsizei i = 0; i < n; ++i) names[i] = next_buffer_name++;
}
void glDeleteBuffers(GLsizei n, const GLuint* names) {
    record("glDeleteBuffers", {double(n)});
    for (GLsizei i = 0; i < n; ++i) {
        // Unknown names are ignored by erase(). A vertex pointer set while the buffer was bound
        // keeps its name, so a later draw through it is reported as outside its buffer object.
        buffers.erase(names[i]);
        if (bound_array_buffer == names[i]) bound_array_buffer = 0;
        if (bound_element_buffer == names[i]) bound_element_buffer = 0;
    }
}
// False for a name that glGenBuffers has reserved but that was never bound. This query is not
// logged.
GLboolean glIsBuffer(GLuint name) { return buffers.count(name) ? GL_TRUE : GL_FALSE; }
void glBindBuffer(GLenum target, GLuint name) {
    record("glBindBuffer", {double(target), double(name)});
    // Creates an empty buffer on the first binding and leaves the data of an existing one alone.
    // Name 0 only unbinds.
    if (name != 0) buffers[name];
    if (target == GL_ARRAY_BUFFER) bound_array_buffer = name;
    if (target == GL_ELEMENT_ARRAY_BUFFER) bound_element_buffer = name;
}
namespace {
// Other targets answer 0, which the callers treat as no buffer bound.
GLuint bound_buffer(GLenum target) {
    if (target == GL_ARRAY_BUFFER) return bound_array_buffer;
    if (target == GL_ELEMENT_ARRAY_BUFFER) return bound_element_buffer;
    return 0;
}
}  // namespace
void glBufferData(GLenum target, GLsizeiptr size, const GLvoid* data, GLenum usage) {
    record("glBufferData", {double(target), double(size), double(usage)});
    const GLuint name = bound_buffer(target);
    if (name == 0) {
        errors.push_back("glBufferData: no buffer bound");
        return;
    }
    auto& store = buffers[name];
    // Replaces the old contents and size altogether; with null data the new bytes stay zero.
    store.assign(static_cast<size_t>(size), 0);
    if (data != nullptr) std::memcpy(store.data(), data, static_cast<size_t>(size));
}
void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const GLvoid* data) {
    record("glBufferSubData", {double(target), double(offset), double(size)});
    const GLuint name = bound_buffer(target);
    const auto found = buffers.find(name);
    // The range must fit the size set by glBufferData, since this call overwrites in place and
    // never grows the buffer.
    if (name == 0 || found == buffers.end() ||
        static_cast<size_t>(offset + size) > found->second.size()) {
        errors.push_back("glBufferSubData: outside its buffer object");
        return;
    }
    std::memcpy(found->second.data() + offset, data, static_cast<size_t>(size));
}

// --- GLU

void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble z_near, GLdouble z_far) {
    // `fovy` is the full angle in degrees, so pi / 360 yields half of it in radians: 90 gives
    // tan(45 degrees) = 1 and f = 1, and an aspect of 2 then halves the x scale.
    const double f = 1.0 / std::tan(fovy * M_PI / 360.0), d = z_near - z_far;
    multiply_current({f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (z_far + z_near) / d, -1, 0, 0,
                      2 * z_far * z_near / d, 0});
    record("gluPerspective", {fovy, aspect, z_near, z_far});
}

// --- GLUT

void* glutBitmapHelvetica18 = nullptr;

// The arguments are neither parsed nor changed; a null `argcp` is logged as 0.
void glutInit(int* argcp, char** argv) {
    (void)argv;
    record("glutInit", {double(argcp ? *argcp : 0)});
}
void glutInitDisplayMode(unsigned int mode) {
    window.display_mode = mode;
    record("glutInitDisplayMode", {double(mode)});
}
void glutInitWindowPosition(int x, int y) {
    window.x = x;
    window.y = y;
    record("glutInitWindowPosition", {double(x), double(y)});
}
void glutInitWindowSize(int width, int height) {
    window.width = width;
    window.height = height;
    record("glutInitWindowSize", {double(width), double(height)});
}
int glutCreateWindow(const char* title) {
    window.title = title;
    record("glutCreateWindow", {}, title);
    // The same window number for each call; `window` describes the latest request.
    return 1;
}
void glutSetWindowTitle(const char* title) {
    window.title = title;
    record("glutSetWindowTitle", {}, title);
}
void glutReshapeFunc(void (*callback)(int, int)) {
    // Stored, not called: the registered callbacks are for tests to invoke through gl_window(), in
    // whatever order they need.
    window.reshape = callback;
    record("glutReshapeFunc", {});
}
void glutKeyboardFunc(void (*callback)(unsigned char, int, int)) {
    window.keyboard = callback;
    record("glutKeyboardFunc", {});
}
void glutSpecialFunc(void (*callback)(int, int, int)) {
    window.special = callback;
    record("glutSpecialFunc", {});
}
void glutDisplayFunc(void (*callback)()) {
    window.display = callback;
    record("glutDisplayFunc", {});
}
void glutMouseFunc(void (*callback)(int, int, int, int)) {
    window.mouse = callback;
    record("glutMouseFunc", {});
}
void glutMotionFunc(void (*callback)(int, int)) {
    window.drag = callback;
    record("glutMotionFunc", {});
}
void glutPassiveMotionFunc(void (*callback)(int, int)) {
    window.move = callback;
    record("glutPassiveMotionFunc", {});
}
// Returns at once and dispatches nothing, so the code after it in the program runs on.
void glutMainLoop() { record("glutMainLoop", {}); }
void glutMainLoopEvent() { record("glutMainLoopEvent", {}); }
void glutPostRedisplay() { record("glutPostRedisplay", {}); }
void glutSwapBuffers() { record("glutSwapBuffers", {}); }
// Logged only: glutGet goes on answering the old size until gl_set_window_size() is called.
void glutReshapeWindow(int width, int height) {
    record("glutReshapeWindow", {double(width), double(height)});
}
int glutGet(GLenum query) {
    record("glutGet", {double(query)});
    if (query == GLUT_WINDOW_WIDTH) return window_width;
    if (query == GLUT_WINDOW_HEIGHT) return window_height;
    // Any other query answers 0 and is not treated as an error.
    return 0;
}
void glutBitmapCharacter(void* font, int character) {
    record("glutBitmapCharacter",
           {double(character), font == GLUT_BITMAP_HELVETICA_18 ? 18.0 : 0.0});
}
// Ten pixels a character: the stand-in has no font of its own.
int glutBitmapLength(void* font, const unsigned char* text) {
    record("glutBitmapLength", {font == GLUT_BITMAP_HELVETICA_18 ? 18.0 : 0.0});
    // Counts bytes up to the terminator: "abc" is 30 wide, and a character encoded in two bytes
    // counts as 20.
    return 10 * static_cast<int>(std::strlen(reinterpret_cast<const char*>(text)));
}

// --- GLX: a display and the swap-control extensions only when a test asks.

namespace {

// The three functions below are reached through the pointers that glXGetProcAddressARB hands out,
// so their signatures must match those the program casts to.
void swap_interval_ext(Display*, GLXDrawable drawable, int interval) {
    record("glXSwapIntervalEXT", {double(drawable), double(interval)});
}
int swap_interval_mesa(unsigned int interval) {
    record("glXSwapIntervalMESA", {double(interval)});
    return 0;
}
int swap_interval_sgi(int interval) {
    record("glXSwapIntervalSGI", {double(interval)});
    return 0;
}

}  // namespace

Display* glXGetCurrentDisplay() {
    record("glXGetCurrentDisplay", {});
    // The extension string doubles as the switch: while it is empty there is no current display or
    // drawable.
    return glx_extensions.empty() ? nullptr : reinterpret_cast<Display*>(&fake_display);
}
GLXDrawable glXGetCurrentDrawable() {
    record("glXGetCurrentDrawable", {});
    return glx_extensions.empty() ? 0 : FAKE_DRAWABLE;
}
const char* glXQueryExtensionsString(Display*, int screen) {
    record("glXQueryExtensionsString", {double(screen)});
    // Points into the string itself, so it is good only until the extensions are set again or
    // reset.
    return glx_extensions.c_str();
}
__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* name) {
    const char* text = reinterpret_cast<const char*>(name);
    record("glXGetProcAddressARB", {}, text);
    // Matched by name alone, whatever the extension string says; a name not listed here gives
    // null.
    if (std::strcmp(text, "glXSwapIntervalEXT") == 0)
        return reinterpret_cast<__GLXextFuncPtr>(&swap_interval_ext);
    if (std::strcmp(text, "glXSwapIntervalMESA") == 0)
        return reinterpret_cast<__GLXextFuncPtr>(&swap_interval_mesa);
    if (std::strcmp(text, "glXSwapIntervalSGI") == 0)
        return reinterpret_cast<__GLXextFuncPtr>(&swap_interval_sgi);
    return nullptr;
}
