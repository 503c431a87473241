// Scripted stand-in for the console services: the key test answers from a
// script, sleeping returns at once; they, the discarding of keys and the
// notification log into the shared call log as "console_key_waiting()",
// "sleep_ms(N)", "console_discard_keys()" and "console_notify(summary|body)"
// (a line break in the body as \n). Linked in place of the real ones.
#pragma once

#include <vector>

#include "tests/support/call_log.h"

namespace console_double {

struct script_t {
    // console_key_waiting answers these in turn, then `then`.
    std::vector<bool> keys;
    bool then = false;
    // What console_present answers.
    bool present = false;
};

void reset();
script_t& script();
// Milliseconds slept so far, summed.
long long slept_ms();

}  // namespace console_double
