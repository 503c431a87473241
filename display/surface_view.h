// The surface view: the whole captured grid with the cross-hair, redrawn on
// every arrow key.
#pragma once

// Clears, draws the grid with the cross-hair's row in red and its column in
// green, the readout, and presents the frame.
void draw_surface();
