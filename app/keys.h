// The window's keyboard callback: record, play back, quit, and the three
// inspection keys (units, peak, decibels), and w, which saves.
#pragma once

void on_key(unsigned char key, int x, int y);
