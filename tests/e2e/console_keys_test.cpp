// The real program on a pseudo-terminal of its own, as started from a
// terminal in the foreground: the terminal's mode from start-up, and keys
// typed into the terminal, which cut short at most the one recording or
// playback under way when they are typed.
#include <gtest/gtest.h>
#include <termios.h>

#include <memory>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

// A waterfall of a whole playback has tens of thousands of yellow pixels; one
// cut short after its first step has none.
int yellow_pixels(Program& program) { return program.screenshot().count(e2e::is_yellow); }

class ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override {
        Program::Options options;
        options.on_terminal = true;
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
    }
    void TearDown() override {
        if (!program->running()) return;
        program->key("Escape");
        const auto status = program->wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(program->output(), PROMPT);
        EXPECT_EQ(program->terminal_settings(), program->initial_terminal_settings());
    }
    // Types `key` into the terminal and waits until it waits there.
    void type_and_wait(const char* key) {
        const int before = program->terminal_bytes_waiting();
        program->type_on_terminal(key);
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (program->terminal_bytes_waiting() == before &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_GT(program->terminal_bytes_waiting(), before) << "the typed key never arrived";
    }
    std::unique_ptr<Program> program;
};

TEST_F(ConsoleKeys, NoEchoAndNoEnterNeededFromStartUp) {
    const termios mode = program->terminal_mode();
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "the terminal echoes before the first take";
    EXPECT_NE(mode.c_lflag & ISIG, 0u) << "Ctrl-C must still end the program";
    EXPECT_EQ(mode.c_cc[VMIN], 1);
    EXPECT_EQ(mode.c_cc[VTIME], 0);
}

// Keys typed between takes are thrown away when the next take begins: the
// recording and the playback after them are whole.
TEST_F(ConsoleKeys, KeysTypedBeforeATakeCutNothingShort) {
    type_and_wait("x");
    ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), 1000.0), "");
    EXPECT_EQ(program->terminal_bytes_waiting(), 0) << "the recording left the key waiting";
    type_and_wait("y");
    const e2e::Heard heard = e2e::play_back_and_listen(program->window(), 1000.0, 0.8);
    ASSERT_EQ(heard.missed, "");
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.loud_seconds, 0.6) << "the recording was cut short";
    EXPECT_GT(yellow_pixels(*program), 2000) << "the playback was cut short";
    EXPECT_EQ(program->terminal_bytes_waiting(), 0);
}

// A key typed while the waterfall grows ends that capture; it is taken away,
// and the next playback captures the whole sound.
TEST_F(ConsoleKeys, KeyTypedDuringAPlaybackCutsThatPlaybackAlone) {
    ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), 1000.0), "");
    program->key("space");
    ASSERT_FALSE(e2e::wait_for_picture(
                     program->window(),
                     [](const e2e::Image& picture) { return picture.count(e2e::is_yellow) > 0; })
                     .rgb.empty())
        << "the playback never began";
    program->type_on_terminal("x");
    ASSERT_TRUE(audio_test::wait_until_quiet(e2e::RESPONSE_LIMIT)) << "the sound never ended";
    const int cut = yellow_pixels(*program);
    EXPECT_EQ(program->terminal_bytes_waiting(), 0) << "the key that cut it short still waits";

    const e2e::Heard heard = e2e::play_back_and_listen(program->window(), 1000.0, 0.8);
    ASSERT_EQ(heard.missed, "");
    const int whole = yellow_pixels(*program);
    EXPECT_GT(cut, 0) << "the playback never began";
    EXPECT_LT(cut, whole * 8 / 10) << "the key did not cut the first playback short";
    EXPECT_GT(whole, 2000) << "the next playback was cut short too";
}

// Takes in a row, as a user makes them: each one with a key typed into the
// terminal while it records is cut short, each one without is whole,
// whatever came before it (whole takes, a cut take, a playback, a stray key
// typed between takes). A take is judged by how long its recording ran and,
// where it is played back, by how long its playback sounds: a cut take holds
// nothing of the take before it.
TEST_F(ConsoleKeys, AKeyTypedIntoAnyTakeCutsThatTakeAlone) {
    struct take {
        bool stray_key_before;  // a key typed into the terminal before it
        bool key_typed;         // a key typed into the terminal while it records
        bool played_back;       // played back after it
    };
    const take takes[] = {
        {false, true, false}, {false, false, true}, {false, true, true}, {false, true, false},
        {true, true, true},   {true, false, true},  {false, true, true},
    };
    int number = 0;
    for (const take& t : takes) {
        ++number;
        SCOPED_TRACE(testing::Message()
                     << "take " << number << (t.stray_key_before ? ", a stray key before it" : "")
                     << (t.key_typed ? ", a key typed into it" : ", no key"));
        if (t.stray_key_before) type_and_wait("z");
        {
            const audio_test::TonePlayer tone(1000.0, 0.5,
                                              2.0 + e2e::RESPONSE_LIMIT.count() / 1000.0);
            ASSERT_TRUE(tone.heard()) << "the tone never reached the sink's monitor";
            program->key("s");
            ASSERT_TRUE(audio_test::wait_until_stream("source-outputs", program->pid(),
                                                      e2e::RESPONSE_LIMIT))
                << "the recording never started";
            const auto began = std::chrono::steady_clock::now();
            // Typed a while into the take, as a user does, so that the take
            // holds some of the tone.
            if (t.key_typed) {
                std::this_thread::sleep_for(300ms);
                program->type_on_terminal("x");
            }
            ASSERT_TRUE(audio_test::wait_until_no_stream("source-outputs", program->pid(),
                                                         e2e::RESPONSE_LIMIT))
                << "the recording never ended";
            const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - began;
            if (t.key_typed)
                EXPECT_LT(lasted.count(), 0.7) << "the key did not cut the recording short";
            else
                EXPECT_GT(lasted.count(), 0.85) << "a recording without a key was cut short";
        }
        EXPECT_EQ(program->terminal_bytes_waiting(), 0) << "a key was left waiting";
        if (!t.played_back) continue;
        ASSERT_TRUE(audio_test::wait_until_quiet(e2e::RESPONSE_LIMIT)) << "the tone never ended";
        const e2e::Heard heard = e2e::play_back_and_listen(program->window(), 1000.0, 1.2);
        ASSERT_EQ(heard.missed, "");
        if (t.key_typed)
            EXPECT_LT(heard.loud_seconds, 0.6) << "the take cut short plays back longer";
        else
            EXPECT_GT(heard.loud_seconds, 0.85) << "the whole take plays back shorter";
    }
}

}  // namespace
