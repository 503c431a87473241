// A linger of a tenth of the program's, for the tests of the output's rest
// on a real back-end, which wait for it many times over.
#include "fsound/core/linger.h"

namespace fsound::core {

const std::int64_t OUTPUT_LINGER = 400'000'000;  // 400 ms

}  // namespace fsound::core
