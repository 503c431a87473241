// The sound systems the program's library tries, in order.
#include <array>

#include "platform/backend.h"
#include "platform/pulse_backend.h"

std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&pulse_backend()};
    return list;
}
