// The program under faults it must survive: no audio server at start, the
// server dying during a recording or a playback, and every signal that ends
// it. After each, the terminal it ran on is left as it was found.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

using audio_test::server_answers;

void kill_audio_server() { ASSERT_TRUE(audio_test::signal_server(SIGKILL)); }

void restart_audio_server() { ASSERT_TRUE(audio_test::restart_server()); }

// Whatever a test does to the audio server, the next test finds it running.
class FaultTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!server_answers()) restart_audio_server();
    }
    void start_on_terminal() {
        Program::Options options;
        options.on_terminal = true;
        program = std::make_unique<Program>(options);
        ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
        ASSERT_FALSE(program->wait_for_window(10s).empty());
    }
    // Presses an arrow key and waits for the surface view's readout: proof
    // that the event loop runs again.
    bool responds_by(std::chrono::steady_clock::time_point end) {
        program->key("Up");
        while (std::chrono::steady_clock::now() < end && program->running()) {
            e2e::Image img = program->screenshot();
            if (img.width > 0 &&
                img.count(e2e::is_white, 10, img.height - 110, 320, img.height - 30) > 100)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void quit_cleanly() {
        program->key("Escape");
        auto status = program->wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << "no exit on Esc";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(program->errors(), "");
        EXPECT_EQ(program->terminal_settings(), program->initial_terminal_settings());
    }
    std::unique_ptr<Program> program;
};

TEST_F(FaultTest, NoAudioServerAtStartPrintsTheErrorAndOpensNoWindow) {
    Program::Options options;
    options.on_terminal = true;
    options.env = {"PULSE_SERVER=unix:/nonexistent/waterfall/native"};
    program = std::make_unique<Program>(options);
    auto status = program->wait_exit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program->output(), "Error!\nError initializing output device.\n");
    EXPECT_EQ(program->errors(), "");
    EXPECT_EQ(e2e::run_command("xdotool search --name '^s = record,' 2>/dev/null"), "");
    EXPECT_EQ(program->terminal_settings(), program->initial_terminal_settings());
}

TEST_F(FaultTest, ServerDiesDuringARecording) {
    start_on_terminal();
    program->key("s");
    auto nominal_end = std::chrono::steady_clock::now() + 1s;
    ASSERT_TRUE(
        audio_test::wait_until_stream("source-outputs", program->pid(), e2e::RESPONSE_LIMIT))
        << "the recording never started";
    std::this_thread::sleep_for(300ms);  // the kill lands 0.3 s into the recording
    kill_audio_server();
    // The recording must return within two seconds of its nominal end.
    EXPECT_TRUE(responds_by(nominal_end + 2s));
    program->key("space");  // later keys still work
    EXPECT_TRUE(responds_by(std::chrono::steady_clock::now() + 3s));
    quit_cleanly();
}

TEST_F(FaultTest, ServerDiesDuringAPlayback) {
    start_on_terminal();
    // A tone recorded, so that the playback can be heard.
    ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), 1000.0), "");
    std::chrono::steady_clock::time_point pressed;
    ASSERT_EQ(e2e::start_playback(program->window(), 1000.0, &pressed), "");
    auto nominal_end = pressed + 1s;
    std::this_thread::sleep_for(300ms);  // the kill lands 0.3 s into the playback
    kill_audio_server();
    EXPECT_TRUE(responds_by(nominal_end + 2s));
    // A recording cannot start without a server, and that is fatal by design;
    // a playback just ends at once.
    program->key("space");
    EXPECT_TRUE(responds_by(std::chrono::steady_clock::now() + 3s));
    quit_cleanly();
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public FaultTest, public ::testing::WithParamInterface<SignalCase> {};

// Every signal whose default action ends the process: the terminal comes back
// first, then the signal's own default action ends it.
TEST_P(SignalTest, TerminalIsRestoredWhenTheProgramIsStopped) {
    Program::Options options;
    options.on_terminal = true;
    // Under AddressSanitizer its fault handlers would report and exit instead.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
    program = std::make_unique<Program>(options);
    ASSERT_TRUE(program->wait_for_output(PROMPT, 10s)) << program->output();
    ASSERT_FALSE(program->wait_for_window(10s).empty());
    // A recording has run: the program's mode holds from start-up.
    ASSERT_EQ(e2e::record_with_s(program->window(), program->pid()), "");
    EXPECT_EQ(program->terminal_mode().c_lflag & (ICANON | ECHO), 0u) << "no mode to restore";
    program->send_signal(GetParam().signal);
    auto status = program->wait_exit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, -GetParam().signal) << "not ended by the signal's default action";
    EXPECT_EQ(program->terminal_settings(), program->initial_terminal_settings());
    EXPECT_EQ(program->output(), PROMPT);
    EXPECT_EQ(program->errors(), "");
    EXPECT_EQ(audio_test::held_after_end(program->pid()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                      SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGQUIT", SIGQUIT},
                      SignalCase{"SIGABRT", SIGABRT}, SignalCase{"SIGPIPE", SIGPIPE},
                      SignalCase{"SIGUSR1", SIGUSR1}, SignalCase{"SIGUSR2", SIGUSR2},
                      SignalCase{"SIGALRM", SIGALRM}, SignalCase{"SIGXCPU", SIGXCPU},
                      SignalCase{"SIGVTALRM", SIGVTALRM}, SignalCase{"SIGSEGV", SIGSEGV},
                      SignalCase{"SIGBUS", SIGBUS}, SignalCase{"SIGRTMIN", SIGRTMIN}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
