// The program when its display goes away under it: the X server killed, its
// connection killed by another client, its window destroyed by another
// client; while idle, recording or playing back. It must end promptly with
// status 0, the terminal it ran on restored and nothing left on the audio
// server. The X server is killed only as a private one of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/private_x_server.h"
#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";
const char* const DISPLAY_LOST = "Lost the connection to the display.\n";

enum class loss { server_killed, connection_killed, window_destroyed };
enum class doing { idle, recording, playing };

struct LossCase {
    const char* name;
    loss how;
    doing when;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class DisplayLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(DisplayLossTest, EndsAtOnceThroughTheCleanPath) {
    const LossCase c = GetParam();
    std::unique_ptr<e2e::PrivateXServer> server;
    if (c.how == loss::server_killed) {
        server = std::make_unique<e2e::PrivateXServer>();
        ASSERT_TRUE(server->running()) << "no private X server";
    }
    Program::Options options;
    options.on_terminal = true;
    Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());

    // The loss lands 0.3 s into a recording or a playback under way, so that at
    // most 0.7 s of it remain.
    switch (c.when) {
        case doing::idle:
            ASSERT_EQ(e2e::record_with_s(program.window(), program.pid()), "");
            break;
        case doing::recording:
            program.key("s");
            ASSERT_TRUE(
                audio_test::wait_until_stream("source-outputs", program.pid(), e2e::RESPONSE_LIMIT))
                << "the recording never started";
            std::this_thread::sleep_for(300ms);
            break;
        case doing::playing:
            ASSERT_EQ(e2e::record_tone_with_s(program.window(), program.pid(), 1000.0), "");
            ASSERT_EQ(e2e::start_playback(program.window(), 1000.0), "");
            std::this_thread::sleep_for(300ms);
            break;
    }

    const auto lost = std::chrono::steady_clock::now();
    switch (c.how) {
        case loss::server_killed:
            server->kill_it();
            break;
        case loss::connection_killed:
            e2e::run_command("xdotool windowkill " + program.window() + " 2>/dev/null");
            break;
        case loss::window_destroyed:
            e2e::run_command("xdotool windowclose " + program.window() + " 2>/dev/null");
            break;
    }
    const auto status = program.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "still running without its display";
    // A recording under way runs to its end first (at most 700 ms here).
    EXPECT_LT(std::chrono::steady_clock::now() - lost, 1s);
    EXPECT_EQ(*status, 0) << "ended by signal " << -*status;
    EXPECT_EQ(program.output(),
              std::string(PROMPT) + (c.how == loss::window_destroyed ? "" : DISPLAY_LOST));
    EXPECT_EQ(program.errors(), "");
    EXPECT_EQ(program.terminal_settings(), program.initial_terminal_settings());
    EXPECT_EQ(audio_test::held_after_end(program.pid()), "");
}

const LossCase CASES[] = {
    {"server_killed_idle", loss::server_killed, doing::idle},
    {"server_killed_recording", loss::server_killed, doing::recording},
    {"server_killed_playing", loss::server_killed, doing::playing},
    {"connection_killed_idle", loss::connection_killed, doing::idle},
    {"connection_killed_recording", loss::connection_killed, doing::recording},
    {"connection_killed_playing", loss::connection_killed, doing::playing},
    {"window_destroyed_idle", loss::window_destroyed, doing::idle},
    {"window_destroyed_recording", loss::window_destroyed, doing::recording},
    {"window_destroyed_playing", loss::window_destroyed, doing::playing},
};

INSTANTIATE_TEST_SUITE_P(Losses, DisplayLossTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
