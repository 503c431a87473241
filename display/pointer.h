// The cell of the grid under the mouse's pointer: found through the same
// projection the surface view draws with, marked there and read in a line
// beside the pointer.
#pragma once

// The cell (row, column) of the grid the surface view draws (rows 0 ..
// last_row - 1) whose projected point lies nearest to window point (x, y)
// (pixels from the lower left corner), within POINTER_REACH pixels (that
// many times display_scale); false where none does (outside the grid, or
// before two rows are captured). Needs the model-view matrix selected.
constexpr int POINTER_REACH = 8;
bool cell_under(int x, int y, int* row, int* column);

// The cell the pointer rests over, which the surface view marks with a line
// reading it (its time, level and frequency, as the units block says them)
// beside the pointer at window point (pointer_x, pointer_y); pointer_row
// is -1 for none (the start value). Set by the mouse's handlers
// (app/mouse.cpp); read by draw_pointer_cell.
extern int pointer_row;
extern int pointer_column;
extern int pointer_x;
extern int pointer_y;

// For the surface view, after its grid: the pointer's cell marked, and its
// line. Nothing while there is none.
void draw_pointer_cell();
