// Waiting for an event in a test: asked again and again until it has
// happened, up to a deadline, so that a slow machine only makes a test
// slower, never wrong.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Asks `happened` every `step` until it answers true or `limit` has passed;
// its last answer. It is asked once more after the deadline.
template <typename Happened>
bool wait_until(Happened&& happened, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!happened()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace test_support
