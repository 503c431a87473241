// A minimal program that uses the key test and ends by returning from main:
// reports 'R' on fd 3 once the terminal is set up, then returns when a byte
// arrives on fd 4.
#include <unistd.h>

#include "console/console.h"

int main() {
    console_key_waiting();
    const char ready = 'R';
    if (write(3, &ready, 1) != 1) return 1;
    char go = 0;
    if (read(4, &go, 1) != 1) return 1;
    return 0;
}
