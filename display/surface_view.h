// The surface view: the whole captured grid with the cross-hair, redrawn on
// every arrow key.
#pragma once

// Special-key callback: the arrow keys move the cross-hair within the
// captured rows and bins and redraw; other keys do nothing.
void on_special_key(int key, int x, int y);
// Clears, draws the grid with the cross-hair's row in red and its column in
// green, the readout, and presents the frame.
void draw_surface();
