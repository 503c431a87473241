// The sound library when the audio server is missing, dies or stalls: it
// fails with a code, prints nothing, and never hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/fsound_pulse_access.h"
#include "sound/fsound.h"
#include "tests/platform/support.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

struct NoServer {
    const char* name;
    bool point_at_missing_socket;  // else: an empty runtime directory, nothing configured
};

void PrintTo(const NoServer& c, std::ostream* os) { *os << c.name; }

class FsoundNoServer : public testing::TestWithParam<NoServer> {};

// In a child whose output goes to a pipe: init fails with code 3, quickly,
// printing nothing, and no server gets started behind the program's back.
TEST_P(FsoundNoServer, InitFailsQuietlyWithCode3) {
    const NoServer& c = GetParam();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("waterfall-noserver-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const double start = now_seconds();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        if (c.point_at_missing_socket) {
            setenv("PULSE_SERVER", (dir / "run/no-such-socket").c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
            setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            setenv("HOME", dir.c_str(), 1);
        }
        const bool ok = FSOUND_Init(44100, 64, 8);
        const int code = ok ? 100 : FSOUND_GetError();
        FSOUND_Close();
        std::exit(code);  // the ordinary exit, flushing whatever was buffered
    }
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const double took = seconds_since(start);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), FSOUND_ERR_INIT);
    EXPECT_EQ(printed, "");
    EXPECT_LT(took, 1.0);
    // No autospawned daemon made a socket in the empty runtime directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "run/pulse/native"));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundNoServer,
                         testing::Values(NoServer{"MissingSocket", true},
                                         NoServer{"NothingRunning", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// While a recording runs and a long sound plays, the server goes away.
class FsoundServerFault : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
        recording = FSOUND_Sample_Alloc(-2, RATE, 0x50, RATE, 255, 128, 255);
        tone = FSOUND_Sample_Alloc(-2, 5 * RATE, 0x50, RATE, 255, 128, 255);
        ASSERT_NE(recording, nullptr);
        ASSERT_NE(tone, nullptr);
        fill_sample(tone, 1000, 0.5);
        fill_constant(recording, 1234, 1234);  // any silence later was written by the library
        channel = FSOUND_PlaySound(-1, tone);
        ASSERT_GE(channel, 0);
        ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
        start = now_seconds();
    }
    void TearDown() override { FSOUND_Close(); }

    // Polls as the program does; returns when both the recording has filled
    // and the sound has stopped, or after `limit` seconds.
    void poll_until_ended(double fault_time, double limit) {
        while (seconds_since(start) < limit && (filled < 0 || stopped < 0)) {
            std::this_thread::sleep_for(50ms);
            if (filled < 0 && FSOUND_Record_GetPosition() >= RATE) filled = seconds_since(start);
            if (stopped < 0 && !FSOUND_IsPlaying(channel)) stopped = now_seconds() - fault_time;
        }
    }

    void expect_silent_tail() {
        int loud = 0;
        for (int i = RATE - 10000; i < RATE; ++i) {
            const auto [l, r] = frame_at(recording, i);
            if (l != 0 || r != 0) ++loud;
        }
        EXPECT_EQ(loud, 0) << "the part the input never delivered is silence";
        if (loud != 0) write_wav("fault_recording.wav", recording);
    }

    FSOUND_SAMPLE* recording = nullptr;
    FSOUND_SAMPLE* tone = nullptr;
    int channel = -1;
    double start = 0;
    double filled = -1;   // seconds from the recording's start
    double stopped = -1;  // seconds from the fault
};

TEST_F(FsoundServerFault, ServerDeathEndsRecordingAndPlayback) {
    std::this_thread::sleep_for(300ms);
    const double fault = now_seconds();
    ASSERT_TRUE(signal_server(SIGKILL));
    poll_until_ended(fault, 4.0);
    EXPECT_GT(filled, 0.0);
    EXPECT_LE(filled, 2.0);
    EXPECT_GE(stopped, 0.0);
    EXPECT_LE(stopped, 2.0);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    expect_silent_tail();

    // Later calls fail or report nothing playing instead of hanging.
    FSOUND_SetOutput(2);
    EXPECT_FALSE(FSOUND_Record_StartSample(recording, 0));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    const int again = FSOUND_PlaySound(-1, tone);
    EXPECT_FALSE(again >= 0 && FSOUND_IsPlaying(again));
    const double closing = now_seconds();
    FSOUND_Close();
    EXPECT_LT(seconds_since(closing), 0.5);

    ASSERT_TRUE(restart_server());
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
}

TEST_F(FsoundServerFault, StalledServerEndsRecordingAndPlayback) {
    std::this_thread::sleep_for(300ms);
    const double fault = now_seconds();
    ASSERT_TRUE(signal_server(SIGSTOP));
    poll_until_ended(fault, 4.0);
    const double closing = now_seconds();
    FSOUND_Close();
    const double close_took = seconds_since(closing);
    signal_server(SIGCONT);
    EXPECT_GT(filled, 0.0);
    EXPECT_LE(filled, 2.0);
    EXPECT_GE(stopped, 0.0);
    EXPECT_LE(stopped, 2.0);
    EXPECT_LT(close_took, 0.5);
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
}

}  // namespace
