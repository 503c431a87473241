// libFuzzer's entry to the sound file fuzzer (scripts/fuzz).
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/sound_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_as_sound_file(data, size);
    return 0;
}
