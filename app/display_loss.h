// The end of the program when its display or its window goes away.
#pragma once

// From here on the loss of the connection to the X server (the server ends,
// or another client kills the connection) and the destruction of the window
// by another client end the program at once through one path: the terminal's
// settings restored, the sound library closed, standard output flushed, exit
// status 0. No GL call and no display close run after the loss. The lost
// connection is reported in one line; a lost window, like a window closed
// from its frame, in none. Call after create_window.
void watch_for_display_loss();
