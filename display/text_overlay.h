// Text in window pixels over the 3D picture, and the cross-hair readout.
#pragma once

// Writes `text` with its lower left at (x, y) window pixels (origin lower
// left) with a one-pixel black shadow; a line break starts the next line 18
// pixels lower. Leaves the model-view matrix selected, the colour white and
// depth testing on.
void draw_text(int x, int y, const char* text);
// The time index, stored height and bin under the cross-hair, lower left.
void draw_readout();
