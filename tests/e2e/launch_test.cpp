// The program as a desktop's application menu starts it: no terminal, and
// standard input, output and error on /dev/null or closed altogether. It
// must work as from a shell, and its prompt must not land in a descriptor
// that one of its libraries opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/e2e/program_driver.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

std::string target_of(pid_t pid, int fd) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    char target[256] = {};
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "(closed)";
}

struct Launch {
    const char* name;
    Program::Streams streams;
};

void PrintTo(const Launch& launch, std::ostream* out) { *out << launch.name; }

class LaunchTest : public ::testing::TestWithParam<Launch> {};

TEST_P(LaunchTest, RecordsAndPlaysBackWithoutATerminal) {
    Program::Options options;
    options.streams = GetParam().streams;
    Program program(options);
    ASSERT_FALSE(program.wait_for_window(10s).empty()) << "no window";
    for (int fd = 0; fd <= 2; ++fd) {
        EXPECT_EQ(target_of(program.pid(), fd), "/dev/null") << "descriptor " << fd;
    }

    // Without a terminal nothing cuts the recording short: the tone sounds
    // through all of the 0.8 s listened to, not just the first step of 50 ms.
    const e2e::Heard heard = e2e::record_and_play_back_tone(program, 1000.0);
    EXPECT_EQ(heard.missed, "");
    EXPECT_NEAR(heard.peak_hz, 1000.0, 30.0);
    EXPECT_GT(heard.loud_seconds, 0.6) << "the recording was cut short";

    program.key("Escape");
    const auto status = program.wait_exit(5s);
    ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
    EXPECT_EQ(*status, 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, LaunchTest,
                         ::testing::Values(Launch{"on_dev_null", Program::Streams::null_device},
                                           Launch{"closed", Program::Streams::closed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
