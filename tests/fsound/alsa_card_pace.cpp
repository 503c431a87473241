// ALSA's pulse plugin stands in for a sound card in the library's ALSA tests
// against the server: the test sink is kept at a card's pace for the whole
// run.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/audio_server.h"

namespace {

class CardPace : public testing::Environment {
public:
    void SetUp() override { pace_ = std::make_unique<audio_test::SinkAtCardPace>(); }
    void TearDown() override { pace_.reset(); }

private:
    std::unique_ptr<audio_test::SinkAtCardPace> pace_;
};

const testing::Environment* const card_pace = testing::AddGlobalTestEnvironment(new CardPace);

}  // namespace
