// Runs a piece of the program in a forked child whose standard output is a
// pipe (fully buffered, as when redirected to a file), so that tests can check
// what reaches a redirected output, the exit status, and the calls made before
// the process ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct child_result {
    bool returned = false;  // the body returned instead of ending the process
    bool exited = false;    // ended through exit with `status`
    int status = -1;
    int signal = 0;                  // killed by this signal, 0 if not
    std::string out;                 // everything written to standard output
    std::vector<std::string> calls;  // the shared call log at the end
};

child_result run_in_child(const std::function<void()>& body);
