// The scripted console used by the tests.
#include "tests/doubles/console/console_double.h"

#include <string>

#include "console/console.h"

namespace console_double {
namespace {

struct state_t {
    script_t script;
    std::size_t polls = 0;
    long long slept = 0;
};

// Built on first use, so it is ready whenever a caller first needs it.
state_t& state() {
    static state_t s;
    return s;
}

}  // namespace

void reset() { state() = state_t{}; }

script_t& script() { return state().script; }

long long slept_ms() { return state().slept; }

}  // namespace console_double

bool console_key_waiting() {
    call_log::add("console_key_waiting()");
    auto& s = console_double::state();
    const auto& keys = s.script.keys;
    // With keys {false, true} and `then` false the answers are false, true, false, false and so
    // on; `polls` keeps counting past the end.
    const bool answer = s.polls < keys.size() ? keys[s.polls] : s.script.then;
    ++s.polls;
    return answer;
}

void console_discard_keys() { call_log::add("console_discard_keys()"); }

bool console_present() { return console_double::state().script.present; }

void console_notify(const char* summary, const char* body) {
    // One entry a line: line breaks as \n.
    std::string text = std::string("console_notify(") + summary + "|";
    for (const char* c = body; *c != '\0'; ++c)
        text += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    call_log::add(text + ")");
}

void sleep_ms(int ms) {
    call_log::add("sleep_ms(" + std::to_string(ms) + ")");
    // Adds up the requested time instead of waiting.
    console_double::state().slept += ms;
}
