// The window's keyboard callback: record, play back, quit.
#pragma once

void on_key(unsigned char key, int x, int y);
