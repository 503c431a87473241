// A seeded random storm of input against the real program: keys that mean
// something and keys that don't, resizes down to one pixel high and back,
// now and then a keystroke in the console, with real recordings and
// playbacks among them. It must end on Esc with status 0, having printed
// nothing but its own prompt. Replay a failure with WATERFALL_MONKEY_SEED.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#include "tests/e2e/program_driver.h"

namespace {

using namespace std::chrono_literals;

const char* const PROMPT = "press s to record sample  \n";

TEST(MonkeyTest, SurvivesAThousandRandomInputs) {
    unsigned seed = static_cast<unsigned>(std::random_device{}());
    if (const char* s = std::getenv("WATERFALL_MONKEY_SEED")) seed = std::strtoul(s, nullptr, 10);
    std::cout << "monkey seed: " << seed << " (replay with WATERFALL_MONKEY_SEED=" << seed << ")"
              << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    e2e::Program::Options options;
    options.on_terminal = true;
    e2e::Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    // Weighted choices: mostly cursor keys, harmless keys and the inspection
    // keys, a few recordings and playbacks (each blocks the program for
    // about a second).
    const std::vector<std::pair<const char*, int>> keys = {
        {"Left", 14},     {"Right", 14}, {"Up", 14},    {"Down", 14}, {"a", 4},
        {"S", 4},         {"q", 3},      {"Return", 3}, {"F1", 3},    {"Home", 3},
        {"Page_Down", 3}, {"Insert", 2}, {"s", 3},      {"space", 3}, {"shift+Left", 2},
        {"u", 2},         {"p", 3},      {"d", 2}};
    std::vector<int> weights(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) weights[i] = keys[i].second;
    std::discrete_distribution<int> pick_key(weights.begin(), weights.end());
    std::uniform_int_distribution<int> percent(0, 999);

    const int INPUTS = 1200;
    // Each recording and each playback holds the program for about a
    // second, and the keys queue behind them: a storm may leave well over a
    // minute of them to work through after the last key is sent.
    int holding = 0;
    std::string batch;
    auto flush = [&] {
        if (batch.empty()) return;
        e2e::run_command("xdotool windowfocus " + program.window() + " key --delay 2" + batch +
                         " 2>/dev/null");
        batch.clear();
    };
    for (int i = 0; i < INPUTS; ++i) {
        int p = percent(rng);
        if (p < 15) {
            flush();
            bool tiny = percent(rng) < 400;
            program.resize(tiny ? 640 : 1280, tiny ? 1 : 1024);
        } else if (p < 17) {
            flush();
            program.type_on_terminal("k");
        } else {
            const std::string key = keys[pick_key(rng)].first;
            if (key == "s" || key == "space") ++holding;
            batch += " ";
            batch += key;
            if (batch.size() > 300) flush();
        }
        ASSERT_TRUE(program.running())
            << "the program died after input " << i << "; seed " << seed << "\n"
            << program.errors();
    }
    flush();
    program.resize(1280, 1024);
    program.key("Escape");
    const auto limit = 60s + holding * 2s;
    auto status = program.wait_exit(limit);
    ASSERT_TRUE(status.has_value())
        << "no exit within " << limit.count() << " s after Esc (" << holding
        << " recordings and playbacks queued); seed " << seed;
    EXPECT_EQ(*status, 0) << "seed " << seed;
    EXPECT_EQ(program.output(), PROMPT) << "seed " << seed;
    EXPECT_EQ(program.errors(), "") << "seed " << seed;
    EXPECT_EQ(program.terminal_settings(), program.initial_terminal_settings());
}

}  // namespace
