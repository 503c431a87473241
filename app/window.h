// The program's one window and its callbacks.
#pragma once

// Initialises the window toolkit with the command line, creates the
// double-buffered, depth-buffered RGB window at (0, 0) with the key help as
// its title, 1280 x 1024 where the screen's work area holds it with the
// window manager's frame (otherwise the largest size that fits there), or
// that many times the desktop's scale on a desktop scaled for a
// high-resolution screen (display_scale, display/window_services.h), gives
// it the class "waterfall" and the program's icon, sets the scene state, asks
// for display-synchronised swaps and registers the reshape, keyboard,
// special-key and display callbacks.
void create_window(int* argc, char** argv);
