// A seeded storm of faults of the audio server under the real program: the
// server killed and started again at once, killed and started again a
// moment later, or stopped for one to three seconds, while the program is
// idle, recording or playing, its output stream warm or rested (a round
// begins within a second of the last take, or after the output's rest).
// After each fault the window answers again and a later take (a recording
// of a tone, played back) holds the tone. The run is a fixed number of
// rounds from a fixed seed, so it takes a bounded time in the suite;
// WATERFALL_CHAOS_SEED and WATERFALL_CHAOS_ROUNDS replay or widen it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

enum class Phase { idle, recording, playing };
enum class Fault { kill_and_restart, kill_then_restart_later, stop };

struct Round {
    Phase phase;
    Fault fault;
    std::chrono::milliseconds before;  // from the last take's end to the phase
    std::chrono::milliseconds into;    // from the stream's start to the fault
    std::chrono::milliseconds pause;   // the server's absence or stop
    bool rested = false;               // the phase waits for the output's rest first
};

std::string describe(const Round& r) {
    std::ostringstream s;
    s << r.before.count() << " ms after the last take" << (r.rested ? "'s output rested, " : ", ");
    s << (r.fault == Fault::stop ? "stop for " : "kill, restart after ");
    s << r.pause.count() << " ms, ";
    if (r.phase == Phase::idle) {
        s << "while idle";
    } else {
        s << (r.phase == Phase::recording ? "into a recording" : "into a playback");
        s << " by " << r.into.count() << " ms";
    }
    return s.str();
}

// The output rests 4 s after the last sound: a rested round waits for its
// stream to go (with some time to spare), then for the round's own delay.
constexpr auto REST_LIMIT = 6s;

Round pick(std::mt19937& rng) {
    std::uniform_int_distribution<int> phase(0, 2), fault(0, 2), coin(0, 1), within(0, 1000),
        into(0, 800), stop(1000, 3000), later(200, 1000);
    Round r{static_cast<Phase>(phase(rng)), static_cast<Fault>(fault(rng)), 0ms, 0ms, 0ms};
    r.rested = coin(rng) == 1;
    r.before = std::chrono::milliseconds(within(rng));
    r.into = std::chrono::milliseconds(into(rng));
    if (r.fault == Fault::stop) r.pause = std::chrono::milliseconds(stop(rng));
    if (r.fault == Fault::kill_then_restart_later) r.pause = std::chrono::milliseconds(later(rng));
    return r;
}

// What the sink carried, as a WAV file beside the other tests' evidence.
void keep_evidence(const std::vector<double>& heard, const std::string& name) {
    std::vector<std::int16_t> frames(heard.size());
    for (std::size_t i = 0; i < heard.size(); ++i)
        frames[i] = static_cast<std::int16_t>(std::clamp(heard[i], -1.0, 1.0) * 32767);
    audio_test::write_wav(e2e::evidence_dir() + "/" + name, frames.data(),
                          static_cast<int>(frames.size()), 1, 16);
}

unsigned from_environment(const char* name, unsigned otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : otherwise;
}

TEST(ChaosTest, AfterEveryFaultTheWindowAnswersAndALaterTakeHoldsItsTone) {
    // Its eight rounds try eight of the nine pairs of phase and fault (all
    // but a stop while idle), among them two kills during a recording on a
    // rested output and a connection made again after an earlier loss.
    const unsigned seed = from_environment("WATERFALL_CHAOS_SEED", 4608);
    const unsigned rounds = from_environment("WATERFALL_CHAOS_ROUNDS", 8);
    std::cout << "chaos seed: " << seed << ", " << rounds
              << " rounds (replay with WATERFALL_CHAOS_SEED=" << seed << ")" << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    Program program;
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());
    int faulted_takes = 0;  // recordings under way when a fault came
    for (unsigned n = 1; n <= rounds; ++n) {
        const Round round = pick(rng);
        const std::string where = "round " + std::to_string(n) + " (" + describe(round) +
                                  "), seed " + std::to_string(seed);
        std::cout << where << std::endl;
        // How long the program idles first is what this round tries.
        if (round.rested) {
            ASSERT_TRUE(program.wait_for_no_stream("sink-inputs", REST_LIMIT))
                << "the output never rested; " << where;
        }
        std::this_thread::sleep_for(round.before);
        if (round.phase != Phase::idle) {
            const bool recording = round.phase == Phase::recording;
            if (recording) ++faulted_takes;
            program.key(recording ? "s" : "space");
            ASSERT_TRUE(program.wait_for_stream(recording ? "source-outputs" : "sink-inputs", 5s))
                << "the take never started; " << where;
            std::this_thread::sleep_for(round.into);
        }
        // How long the server stays away or frozen is what it tries too.
        if (round.fault == Fault::stop) {
            ASSERT_TRUE(audio_test::signal_server(SIGSTOP)) << where;
            std::this_thread::sleep_for(round.pause);
            ASSERT_TRUE(audio_test::signal_server(SIGCONT)) << where;
        } else {
            ASSERT_TRUE(audio_test::signal_server(SIGKILL)) << where;
            std::this_thread::sleep_for(round.pause);
            ASSERT_TRUE(audio_test::restart_server()) << where;
        }
        // A take lasts a second and ends within two of a fault.
        ASSERT_TRUE(program.answers_within(3s)) << "the window never answered; " << where;
        {
            audio_test::TonePlayer tone(1000.0, 0.5, 3.0);
            program.key("s");
            ASSERT_TRUE(program.answers_within(4s))
                << "the take's recording never ended; " << where;
        }
        // Listened to from before the key: the output the recording opened
        // plays at once. A server may hold a new stream for its sink's
        // latency first.
        audio_test::SinkListener listener(8s);
        ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing; " << where;
        program.key("space");
        if (listener.wait_until(audio_test::tone_of(1000.0, 0.25), 0, 4s))
            listener.wait_until(audio_test::silence(), listener.heard_frames(), 3s);
        const std::vector<double> heard = listener.finish();
        const double tone = audio_test::seconds_of_tone(heard, 1000.0);
        if (tone <= 0.9) keep_evidence(heard, "chaos_round_" + std::to_string(n) + ".wav");
        ASSERT_GT(tone, 0.9) << "the take did not hold its tone; " << where;
        ASSERT_TRUE(program.running()) << where << "\n" << program.output() << program.errors();
    }
    program.key("Escape");
    const auto status = program.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "no exit after Esc; seed " << seed;
    EXPECT_EQ(*status, 0);
    // A take that a fault cut off says how much of it is silence; nothing
    // else is printed.
    int incomplete = 0;
    EXPECT_EQ(e2e::without_incomplete_takes(program.output(), &incomplete), PROMPT);
    EXPECT_LE(incomplete, faulted_takes) << "a take that no fault touched said it was incomplete";
    EXPECT_EQ(program.errors(), "");
}

}  // namespace
