// Recording stand-in for the GL, GLU, GLX and GLUT functions the program
// calls. Linked in place of the real libraries, it keeps a log of every call
// with its numeric arguments and the GL state at that moment, so tests can
// check the exact content of a frame without a window.
#pragma once

#include <string>
#include <vector>

// The GL state the stand-in tracks (GL's initial values after gl_reset()).
struct gl_state {
    float color[3] = {1, 1, 1};  // current colour (bytes are stored / 255)
    float line_width = 1;
    float point_size = 1;
    unsigned matrix_mode = 0x1700;  // GL_MODELVIEW
    bool depth_test = false;
    int modelview_depth = 0;  // pushes not yet popped
    int projection_depth = 0;
    int raster_x = 0, raster_y = 0;  // last glRasterPos2i
    int batch_mode = -1;             // primitive mode inside glBegin/glEnd, else -1
};

struct gl_call {
    std::string name;          // "glVertex3f", "glutSwapBuffers", ...
    std::vector<double> args;  // numeric arguments in order (enums as numbers)
    std::string text;          // string argument (window title), else empty
    gl_state state;            // state after the call took effect
};

// One vertex sent inside a batch, by glVertex3f or by an array draw.
struct gl_vertex {
    float x, y, z;
    float color[3];
    float line_width;
    float point_size;
    unsigned mode;  // primitive mode of its batch (GL_LINES = 1)
    int batch;      // running number of the batch it belongs to
};

// One GL_LINES segment: two consecutive vertices of a batch.
struct gl_segment {
    float from[3];
    float to[3];
    float color[3];
    float line_width;
    int batch;
};

// Everything recorded since the last gl_log_clear() / gl_reset().
const std::vector<gl_call>& gl_log();
const std::vector<gl_vertex>& gl_vertices();
// Clears the log and the vertices; keeps the GL state.
void gl_log_clear();
// Clears the log and returns the state to GL's initial values.
void gl_reset();
const gl_state& gl_current_state();

// Calls of one name, in order; how many there were.
std::vector<gl_call> gl_calls_named(const std::string& name);
int gl_count(const std::string& name);
// Names of all calls in order (handy for order checks and failure messages).
std::vector<std::string> gl_call_names();
// The GL_LINES segments drawn, in order.
std::vector<gl_segment> gl_segments();
// Buffer objects (glGenBuffers, glBindBuffer, glBufferData, glBufferSubData)
// hold their data; array draws read vertices and indices from the bound
// buffers. gl_reset() drops them all, as a new GL context would.
// The model-view and projection matrices follow the matrix calls (load,
// rotate, translate, ortho, perspective, push, pop) and the viewport follows
// glViewport, as in GL; glGetFloatv answers GL_MODELVIEW_MATRIX and
// GL_PROJECTION_MATRIX, glGetIntegerv GL_VIEWPORT (other queries are errors).
// After gl_reset() both matrices are the identity and the viewport is the
// window's 1280 x 1024.

// Number of batches begun (glBegin, glDrawArrays, glDrawElements,
// glDrawRangeElements) of a mode.
int gl_batch_count(unsigned mode);
// Characters passed to glutBitmapCharacter, in order.
std::string gl_glyphs();
// Calls real GL would reject: state changes, clears, matrix operations or a
// nested glBegin between glBegin and glEnd, glEnd without glBegin, a pop of
// an empty matrix stack, an array draw without an enabled vertex array or
// with an index outside the range it names, a draw or buffer update reaching
// outside its buffer object. Each as "<name>: <why>".
const std::vector<std::string>& gl_errors();

// What glutGet(GLUT_WINDOW_WIDTH / GLUT_WINDOW_HEIGHT) returns (1280 x 1024
// unless set).
void gl_set_window_size(int width, int height);

// GLX extensions the current display offers. Empty (the default): there is
// no current display at all. Otherwise a stand-in display and drawable are
// current, and glXGetProcAddressARB hands out recording glXSwapIntervalEXT,
// glXSwapIntervalMESA and glXSwapIntervalSGI (logged under those names with
// the interval as argument).
void gl_set_glx_extensions(const std::string& extensions);

// Callbacks handed to GLUT and the window requested, for start-up tests.
struct gl_window_request {
    std::string title;
    unsigned display_mode = 0;
    int x = -1, y = -1, width = -1, height = -1;
    void (*reshape)(int, int) = nullptr;
    void (*keyboard)(unsigned char, int, int) = nullptr;
    void (*special)(int, int, int) = nullptr;
    void (*display)() = nullptr;
    void (*mouse)(int, int, int, int) = nullptr;
    void (*drag)(int, int) = nullptr;
    void (*move)(int, int) = nullptr;
};
const gl_window_request& gl_window();
