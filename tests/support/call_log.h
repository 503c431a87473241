// One log of calls shared by the test doubles, so a test sees the library
// calls and the console calls in the order the program made them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace call_log {

// Every call so far, as "name(arg,arg,...)".
std::vector<std::string>& entries();
// Also forgets the observer.
void clear();
void add(std::string entry);
// Called with each new entry just before it is added, e.g. to interleave
// another double's calls into one timeline; empty to stop.
void observe(std::function<void(const std::string&)> observer);
// Entries equal to `entry`.
int count(const std::string& entry);
// Entries starting with `prefix` (e.g. "FSOUND_"), in order.
std::vector<std::string> starting_with(const std::string& prefix);

}  // namespace call_log
