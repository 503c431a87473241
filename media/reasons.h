// How this layer's functions fail: false, with a reason in the caller's
// room, and never an exception out of the layer.
#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

namespace media {

inline bool fail(char* reason, std::size_t size, const char* text) {
    std::snprintf(reason, size, "%s", text);
    return false;
}

// What `body` returns (true, or false with the reason given), or false with
// the reason for any exception it throws.
template <typename Body>
bool without_exceptions(char* reason, std::size_t size, const Body& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(reason, size, "not enough memory");
    } catch (const std::exception& e) {
        return fail(reason, size, e.what());
    } catch (...) {
        return fail(reason, size, "an unknown failure");
    }
}

}  // namespace media
