// Scripted stand-in for the console services: the key test answers from a
// script, sleeping returns at once; both log into the shared call log as
// "console_key_waiting()" and "sleep_ms(N)". Linked in place of the real ones.
#pragma once

#include <vector>

#include "tests/support/call_log.h"

namespace console_double {

struct script_t {
    // console_key_waiting answers these in turn, then `then`.
    std::vector<bool> keys;
    bool then = false;
};

void reset();
script_t& script();
// Milliseconds slept so far, summed.
long long slept_ms();

}  // namespace console_double
