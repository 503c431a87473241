// The mouse over the window, after a playback: dragging with the left button
// turns the surface about its centre, the wheel moves the camera closer or
// farther, the pointer over the surface marks and reads the cell under it,
// and a click puts the cross-hair there. Before any playback it does
// nothing, and while a playback or recording runs the window takes no input.
#pragma once

// The window toolkit's mouse callbacks: a button pressed or released, the
// pointer moved with a button held, and without.
void on_mouse_button(int button, int state, int x, int y);
void on_mouse_drag(int x, int y);
void on_mouse_move(int x, int y);
