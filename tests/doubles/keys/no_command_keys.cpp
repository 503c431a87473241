// Stands in for the command keys where only the window and the display are
// under test, so the window links without the sound code.
#include "app/keys.h"
#include "app/view_keys.h"

void on_key(unsigned char, int, int) {}
// Without a sound file every special key is one of the view keys.
void on_special_key(int key, int, int) { view_special_key(key); }
