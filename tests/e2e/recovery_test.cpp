// The real program when the audio server restarts under it, and when the
// program itself is stopped for a while (as a debugger or Ctrl-Z does) in
// the middle of a recording or a playback: it goes on without a restart and
// loses nothing the server kept for it.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/program_fixture.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

class RecoveryTest : public e2e::ProgramFixture {
protected:
    void TearDown() override {
        ProgramFixture::TearDown();
        if (!audio_test::server_answers()) audio_test::restart_server();
    }
    // Records a second of a 1 kHz tone through the program's s key.
    void record_tone() {
        ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), 1000.0), "");
    }
    // Stops the whole program for three seconds, as a debugger or Ctrl-Z
    // would, and lets it go on.
    void stop_program() {
        program->send_signal(SIGSTOP);
        std::this_thread::sleep_for(3s);  // the length of the stop
        program->send_signal(SIGCONT);
    }
    // The server killed and started again, as a crash and its restart, or
    // `systemctl --user restart pipewire-pulse`, do.
    static void lose_server() {
        ASSERT_TRUE(audio_test::signal_server(SIGKILL));
        ASSERT_TRUE(audio_test::restart_server());
    }
    // The program's Space, and `seconds` of what the sink then plays from the
    // first of its tone on (a fresh server may hold the first stream for its
    // sink's latency); nothing when no tone came.
    std::vector<double> play_back(double seconds) {
        program->key("space");
        return audio_test::record_sound(1000.0, seconds, e2e::RESPONSE_LIMIT);
    }
};

TEST_F(RecoveryTest, AServerRestartedUnderTheProgramIsUsedAgain) {
    ASSERT_TRUE(audio_test::signal_server(SIGKILL));
    ASSERT_TRUE(audio_test::restart_server());
    ASSERT_NO_FATAL_FAILURE(record_tone());
    const std::vector<double> heard = play_back(1.5);
    EXPECT_GT(audio_test::seconds_of_tone(heard, 1000.0), 0.9);
}

TEST_F(RecoveryTest, StoppedDuringAPlaybackItPlaysTheWholeSoundAfterwards) {
    ASSERT_NO_FATAL_FAILURE(record_tone());
    audio_test::SinkListener listener(30s);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    program->key("space");
    ASSERT_TRUE(listener.wait_until(audio_test::tone_of(1000.0, 0.25), 0, e2e::RESPONSE_LIMIT))
        << "the playback was never heard";
    std::this_thread::sleep_for(300ms);  // the stop lands 0.3 s into the second of sound
    stop_program();
    // The rest of the sound after the resume, until the sink is quiet again
    // (a playback cut at the resume never sounds again: the checks tell),
    // then half a second over which nothing more of it may sound.
    if (listener.wait_until(audio_test::tone_of(1000.0, 0.25), listener.heard_frames(), 5s))
        listener.wait_until(audio_test::silence(), listener.heard_frames(), 5s);
    std::this_thread::sleep_for(500ms);
    const std::vector<double> heard = listener.finish();
    const double tone = audio_test::seconds_of_tone(heard, 1000.0);
    EXPECT_GT(tone, 0.9) << "the playback was cut at the resume";
    EXPECT_LT(tone, 1.1);
}

TEST_F(RecoveryTest, StoppedDuringARecordingItKeepsWhatWasBufferedMeanwhile) {
    {
        // It lasts for the recording and the stop; stopped once they are over.
        audio_test::TonePlayer tone(1000.0, 0.5, 6.0 + e2e::RESPONSE_LIMIT.count() / 1000.0);
        ASSERT_TRUE(tone.heard()) << "the tone never reached the sink's monitor";
        program->key("s");
        ASSERT_TRUE(
            audio_test::wait_until_stream("source-outputs", program->pid(), e2e::RESPONSE_LIMIT))
            << "the recording never started";
        std::this_thread::sleep_for(300ms);  // the stop lands 0.3 s into the recording
        stop_program();
        ASSERT_TRUE(
            audio_test::wait_until_no_stream("source-outputs", program->pid(), e2e::RESPONSE_LIMIT))
            << "the recording never ended";
    }
    const double tone = audio_test::seconds_of_tone(play_back(1.5), 1000.0);
    EXPECT_GT(tone, 0.9) << "the recording held silence where the server had buffered the tone";
}

// The server lost twice: first while the program is idle (the next s or
// Space connects again), then during a recording or a playback on that new
// connection. What runs ends within its usual limits, a recording completed
// with silence from the loss on, and the next s and Space work.
struct SecondLoss {
    const char* name;
    const char* key;     // what the second loss lands in
    const char* stream;  // the stream the server then holds for the program
};

void PrintTo(const SecondLoss& c, std::ostream* os) { *os << c.name; }

class RecoveryAfterTwoLosses : public RecoveryTest,
                               public ::testing::WithParamInterface<SecondLoss> {};

TEST_P(RecoveryAfterTwoLosses, WhatRunsEndsAndTheNextTakeWorks) {
    const SecondLoss& c = GetParam();
    lose_server();
    if (std::string(c.key) == "space") record_tone();  // on the new connection
    program->key(c.key);
    ASSERT_TRUE(program->wait_for_stream(c.stream, 5s)) << "the " << c.name << " never started";
    const auto nominal_end = std::chrono::steady_clock::now() + 1s;
    // Well inside the take, as in the sequence a user reported.
    std::this_thread::sleep_for(400ms);
    lose_server();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
        nominal_end + 2s - std::chrono::steady_clock::now());
    ASSERT_TRUE(program->answers_within(limit))
        << "the window never answered after the " << c.name << " lost its second connection";
    // The recording cut off says how much of it is silence, once.
    int incomplete = 0;
    EXPECT_EQ(e2e::without_incomplete_takes(program->output(), &incomplete), PROMPT);
    EXPECT_EQ(incomplete, std::string(c.key) == "s" ? 1 : 0) << program->output();
    printed_after_prompt = program->output().substr(std::string(PROMPT).size());
    record_tone();
    EXPECT_GT(audio_test::seconds_of_tone(play_back(4.0), 1000.0), 0.9);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryAfterTwoLosses,
                         ::testing::Values(SecondLoss{"recording", "s", "source-outputs"},
                                           SecondLoss{"playback", "space", "sink-inputs"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
