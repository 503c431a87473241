// The shared call log of the test doubles.
#include "tests/doubles/sound/call_log.h"

#include <algorithm>
#include <utility>

namespace call_log {

std::vector<std::string>& entries() {
    // Built on the first call, so it can be used even while other files' globals are being
    // constructed.
    static std::vector<std::string> log;
    return log;
}

void clear() { entries().clear(); }

void add(std::string entry) { entries().push_back(std::move(entry)); }

int count(const std::string& entry) {
    // Whole entries must match, arguments included: "f(1)" does not count "f(1,2)".
    return static_cast<int>(std::count(entries().begin(), entries().end(), entry));
}

std::vector<std::string> starting_with(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : entries()) {
        // Copies each match, so the result outlives a later clear().
        if (e.starts_with(prefix)) found.push_back(e);
    }
    return found;
}

}  // namespace call_log
