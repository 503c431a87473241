// The axes of the surface view: round frequencies along the grid's front
// edge and times in seconds along its side.
#pragma once

// Labels the grid the surface view has just drawn (rows 0 .. last_row - 1)
// for the frequency axis in force, each label at the projected point of the
// scene it names, with a tick there: so they stay with the surface, in the
// window's own text at any scale. Nothing while fewer than two rows are
// drawn. Needs the camera applied.
void draw_axes();
