// One log of calls shared by the test doubles, so a test sees the library
// calls and the console calls in the order the program made them.
#pragma once

#include <string>
#include <vector>

namespace call_log {

// Every call so far, as "name(arg,arg,...)".
std::vector<std::string>& entries();
void clear();
void add(std::string entry);
// Entries equal to `entry`.
int count(const std::string& entry);
// Entries starting with `prefix` (e.g. "FSOUND_"), in order.
std::vector<std::string> starting_with(const std::string& prefix);

}  // namespace call_log
