// Stands in for the command keys where only the window and the display are
// under test, so the window links without the sound code.
#include "app/keys.h"

void on_key(unsigned char, int, int) {}
