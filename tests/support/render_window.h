// The program's window under a real X server with Mesa, for rendering tests
// and benchmarks, and reading back what it shows.
#pragma once

#include <string>
#include <vector>

// Creates the window exactly as the program does, waits until it is mapped,
// applies its 1280 x 1024 reshape and turns frame pacing off. Ends the
// process with a message when no X display is available.
void open_program_window();

// Resizes the window, waits until the X server has applied the new size and
// applies the program's reshape for it. False when the size did not come.
bool resize_program_window(int width, int height);

// Destroys the window and closes the toolkit, so that the GL driver frees
// what it holds for the window before the process ends.
void close_program_window();

struct rgb_image {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // RGB rows, bottom row first (GL order)
    const unsigned char* at(int x, int y) const { return &pixels[3 * (size_t(y) * width + x)]; }
};

// What the X server says of the window.
struct window_facts {
    int width = 0, height = 0;
    int root_x = -1, root_y = -1;  // position of its client area on the screen
    bool viewable = false;
    std::string title;
};
window_facts query_window();

// The frame last drawn and presented, the whole window.
rgb_image read_frame();
// Writes `image` as a binary PPM (top row first), as evidence of a failure.
void write_ppm(const std::string& path, const rgb_image& image);
