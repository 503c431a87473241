// The shared call log of the test doubles.
#include "tests/support/call_log.h"

#include <algorithm>
#include <utility>

namespace call_log {

// Keeps one process-wide list of call entries and one optional observer, each a function-local
// static built on first use. The test doubles append through add(), and tests read the list back
// whole, by exact match or by prefix.
std::vector<std::string>& entries() {
    static std::vector<std::string> log;
    return log;
}

namespace {

std::function<void(const std::string&)>& observer() {
    static std::function<void(const std::string&)> f;
    return f;
}

}  // namespace

void clear() {
    entries().clear();
    observer() = nullptr;
}

void add(std::string entry) {
    // An observer that itself calls add() re-enters here, so its entry lands ahead of this one.
    if (observer()) observer()(entry);
    entries().push_back(std::move(entry));
}

void observe(std::function<void(const std::string&)> f) { observer() = std::move(f); }

int count(const std::string& entry) {
    return static_cast<int>(std::count(entries().begin(), entries().end(), entry));
}

std::vector<std::string> starting_with(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& e : entries()) {
        if (e.starts_with(prefix)) found.push_back(e);
    }
    return found;
}

}  // namespace call_log
