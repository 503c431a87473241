// Asks the GL driver to synchronise buffer swaps with the display.
#pragma once

// Requests a swap interval of 1 for the current window through whichever
// GLX swap-control extension the driver offers; does nothing without one.
// Call after the window exists.
void request_swap_interval();
