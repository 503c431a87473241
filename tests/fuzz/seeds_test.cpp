// The fuzzer's seed corpus through the fuzzer's own input, in every build
// (under the sanitizers with float-cast-overflow too): a file of each format
// and layout, and the headers and samples that once crashed or swamped the
// reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/sound_file_fuzz.h"

namespace {

TEST(SoundFileFuzz, EachSeedIsReadWithoutAReport) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(WATERFALL_FUZZ_SEEDS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        read_as_sound_file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++seeds;
    }
    EXPECT_GT(seeds, 0) << "no seeds in " << WATERFALL_FUZZ_SEEDS;
}

}  // namespace
