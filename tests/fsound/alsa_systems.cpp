// The sound systems of the library's ALSA tests: ALSA alone, so that
// whatever else runs, the library plays and records through ALSA (whose
// configuration for the tests leads to the private test server).
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "fsound/alsa/alsa_backend.h"
#include "fsound/backend.h"
#include "tests/support/audio_server.h"

std::span<fsound::Backend* const> fsound::backends() {
    static const std::array<Backend*, 1> list{&alsa_backend()};
    return list;
}

namespace {

// ALSA's pulse plugin stands in for a sound card here: keep the test sink at
// a card's pace for the whole run.
class CardPace : public testing::Environment {
public:
    void SetUp() override { pace_ = std::make_unique<audio_test::SinkAtCardPace>(); }
    void TearDown() override { pace_.reset(); }

private:
    std::unique_ptr<audio_test::SinkAtCardPace> pace_;
};

const testing::Environment* const card_pace = testing::AddGlobalTestEnvironment(new CardPace);

}  // namespace
