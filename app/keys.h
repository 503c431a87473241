// The window's keyboard callbacks: record, play back, quit, save, the keys
// that look at the grid, and the next or previous second of a sound file.
#pragma once

void on_key(unsigned char key, int x, int y);
// The window's special-key callback: Page Down and Page Up read the next and
// the previous second of the command line's sound file as the take; the
// others go to the view keys (app/view_keys.h).
void on_special_key(int key, int x, int y);
