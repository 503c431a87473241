// The program's linger (linger.h).
#include "fsound/core/linger.h"

#include "fsound/core/library.h"

namespace fsound::core {

const std::int64_t OUTPUT_LINGER = 4000 * MS;

}  // namespace fsound::core
