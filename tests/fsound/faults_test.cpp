// The sound library when the audio server is missing, dies, stalls or
// restarts, and when the program itself is stopped: it fails with a code,
// prints nothing, never hangs, connects again by itself, and takes only the
// server's own silence for a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"
#include "tests/support/waiting.h"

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
    const ChildRun run = run_in_child([&c, &dir] {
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
        return code;
    });
    EXPECT_EQ(run.status, FSOUND_ERR_INIT);
    EXPECT_EQ(run.printed, "");
    EXPECT_LT(run.seconds, 1.0);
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
        recording = alloc(RATE);
        tone = alloc(5 * RATE);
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

    // Waits until the recording's first frames have arrived, then 0.3 s
    // more: the fault lands at that point inside the take, well before the
    // last 10000 frames whose silence expect_silent_tail() checks.
    void wait_inside_the_take() {
        ASSERT_TRUE(
            test_support::wait_until([] { return FSOUND_Record_GetPosition() > 0; }, 5s, 5ms))
            << "the recording's input never delivered";
        std::this_thread::sleep_for(300ms);
    }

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
    ASSERT_NO_FATAL_FAILURE(wait_inside_the_take());
    const double fault = now_seconds();
    ASSERT_TRUE(signal_server(SIGKILL));
    poll_until_ended(fault, 4.0);
    EXPECT_GT(filled, 0.0);
    EXPECT_LE(filled, 2.0);
    EXPECT_GE(stopped, 0.0);
    EXPECT_LE(stopped, 2.0);
    EXPECT_EQ(FSOUND_Record_GetPosition(), RATE);
    expect_silent_tail();

    // While it is away, later calls fail at once instead of hanging.
    FSOUND_SetOutput(2);
    const double trying = now_seconds();
    EXPECT_FALSE(FSOUND_Record_StartSample(recording, 0));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_RECORD);
    EXPECT_EQ(FSOUND_PlaySound(-1, tone), -1);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_PLAY);
    EXPECT_LT(seconds_since(trying), 0.5);
    const double closing = now_seconds();
    FSOUND_Close();
    EXPECT_LT(seconds_since(closing), 0.5);

    ASSERT_TRUE(restart_server());
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
}

TEST_F(FsoundServerFault, StalledServerEndsRecordingAndPlayback) {
    ASSERT_NO_FATAL_FAILURE(wait_inside_the_take());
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
    // Once it answers again (having caught up with what came meanwhile, which
    // under load can take longer than the library waits for a reply), the
    // library starts on it afresh.
    ASSERT_TRUE(test_support::wait_until(audio_test::server_answers, 10s, 50ms))
        << "the server never answered again after SIGCONT";
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
}

TEST_F(FsoundServerFault, AStalledServerThatGoesOnIsUsedAgain) {
    ASSERT_NO_FATAL_FAILURE(wait_inside_the_take());
    const double fault = now_seconds();
    ASSERT_TRUE(signal_server(SIGSTOP));
    poll_until_ended(fault, 4.0);
    ASSERT_TRUE(signal_server(SIGCONT));
    EXPECT_LE(filled, 2.0);
    EXPECT_LE(stopped, 2.0);
    expect_loopback(tone, recording);
}

// --- The server restarted while the library is in use: the next operation
// that needs it connects again, with the settings, samples and devices kept.

struct Restart {
    const char* name;
    bool recording;  // what runs when the server is killed
    bool playing;
};

void PrintTo(const Restart& c, std::ostream* os) { *os << c.name; }

// Whatever a test did to the server, the next one finds it running.
class FsoundServerRestarted : public testing::Test {
protected:
    void TearDown() override {
        FSOUND_Close();
        if (!audio_test::server_answers()) restart_server();
    }
};

class FsoundServerRestart : public FsoundServerRestarted,
                            public testing::WithParamInterface<Restart> {};

TEST_P(FsoundServerRestart, TheNextRecordingAndPlaybackWorkWithoutANewInit) {
    const Restart& c = GetParam();
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    ASSERT_TRUE(FSOUND_Record_SetDriver(0));
    FSOUND_SAMPLE* recording = alloc(RATE);
    FSOUND_SAMPLE* tone = alloc(3 * RATE);
    ASSERT_NE(tone, nullptr);
    fill_sample(tone, 1000, 0.5);
    const int channel = c.playing ? FSOUND_PlaySound(-1, tone) : -1;
    if (c.recording) {
        ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
    }
    const double start = now_seconds();
    // The kill lands 0.3 s into what runs (both started once their streams
    // ran), and well inside it; between uses, at once.
    if (c.playing || c.recording) std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(signal_server(SIGKILL));
    ASSERT_TRUE(restart_server());
    // What ran ends within its usual limits.
    while (seconds_since(start) < 3.0 && ((c.recording && FSOUND_Record_GetPosition() < RATE) ||
                                          (c.playing && FSOUND_IsPlaying(channel))))
        std::this_thread::sleep_for(50ms);
    EXPECT_LT(seconds_since(start), 3.0);
    expect_loopback(tone, recording);
}

// Polls the running take as the program does until it has filled, or for
// `limit` seconds; the seconds from `start` it took, or -1.
double filled_after(double start, double limit) {
    while (FSOUND_Record_GetPosition() < RATE) {
        if (seconds_since(start) >= limit) return -1;
        std::this_thread::sleep_for(50ms);
    }
    return seconds_since(start);
}

// A take after the reconnect is as prompt as one before the restart: from s
// (its start, with the connection made again) it holds its whole second,
// nothing of it missing, by the time the take before had filled, and half
// a second more. After a restart takes once lasted 2 s against 1.05 s.
TEST_P(FsoundServerRestart, ATakeAfterTheReconnectIsAsPromptAsOneBefore) {
    const Restart& c = GetParam();
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* take = alloc(RATE);
    FSOUND_SAMPLE* tone = alloc(3 * RATE);
    ASSERT_NE(take, nullptr);
    ASSERT_NE(tone, nullptr);
    fill_sample(tone, 1000, 0.5);
    double start = now_seconds();
    ASSERT_TRUE(FSOUND_Record_StartSample(take, 0)) << FSOUND_GetError();
    const double before = filled_after(start, 5.0);
    ASSERT_GT(before, 0) << "the take before the restart never filled";
    const int channel = c.playing ? FSOUND_PlaySound(-1, tone) : -1;
    if (c.recording) {
        ASSERT_TRUE(FSOUND_Record_StartSample(take, 0)) << FSOUND_GetError();
    }
    if (c.playing || c.recording) std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(signal_server(SIGKILL));
    ASSERT_TRUE(restart_server());
    start = now_seconds();
    while (seconds_since(start) < 3.0 && ((c.recording && FSOUND_Record_GetPosition() < RATE) ||
                                          (c.playing && FSOUND_IsPlaying(channel))))
        std::this_thread::sleep_for(50ms);
    start = now_seconds();
    ASSERT_TRUE(FSOUND_Record_StartSample(take, 0)) << FSOUND_GetError();
    const double limit = before + 0.5;
    EXPECT_GT(filled_after(start, limit), 0)
        << "the take after the restart held " << FSOUND_Record_GetPosition() << " of " << RATE
        << " frames " << limit << " s after its start; the one before had filled in " << before
        << " s";
    EXPECT_EQ(FSOUND_Record_GetMissing(), 0) << "the take after the restart missed frames";
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundServerRestart,
                         testing::Values(Restart{"between_uses", false, false},
                                         Restart{"during_a_recording", true, false},
                                         Restart{"during_a_playback", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The server lost twice: the connection made again after the first loss
// is lost in its turn, in the middle of a recording or a playback. What runs
// ends within its usual limits (a recording full within 2 s of its start,
// silent from the loss on; a playback over within 2 s of the loss), and the
// next recording and playback connect once more.

enum class Phase { idle, recording, playback };

struct TwoLosses {
    const char* name;
    Phase first;
    Phase second;
};

void PrintTo(const TwoLosses& c, std::ostream* os) { *os << c.name; }

class FsoundServerLostTwice : public FsoundServerRestarted,
                              public testing::WithParamInterface<TwoLosses> {
protected:
    void SetUp() override {
        ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
        recording = alloc(RATE);
        tone = alloc(3 * RATE);
        ASSERT_NE(tone, nullptr);
        fill_sample(tone, 1000, 0.5);
    }
    // Kills the server 0.4 s into `phase`, polls what runs as the program
    // does until it has ended (or for 4 s), and starts the server again.
    void lose_server_during(Phase phase) {
        fill_constant(recording, 1234, 1234);  // silence found later was written by the library
        int channel = -1;
        if (phase == Phase::recording) {
            ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0));
        } else if (phase == Phase::playback) {
            channel = FSOUND_PlaySound(-1, tone);
            ASSERT_GE(channel, 0);
        }
        const double start = now_seconds();
        std::this_thread::sleep_for(400ms);
        const double loss = now_seconds();
        ASSERT_TRUE(signal_server(SIGKILL));
        double filled = -1, stopped = -1;
        while (seconds_since(start) < 4.0 && (filled < 0 || stopped < 0)) {
            std::this_thread::sleep_for(50ms);
            if (filled < 0 && (phase != Phase::recording || FSOUND_Record_GetPosition() >= RATE))
                filled = seconds_since(start);
            if (stopped < 0 && (phase != Phase::playback || !FSOUND_IsPlaying(channel)))
                stopped = seconds_since(loss);
        }
        ASSERT_TRUE(restart_server());
        if (phase == Phase::recording) {
            EXPECT_GT(filled, 0.0) << "the recording never filled";
            EXPECT_LE(filled, 2.0);
            int loud = 0;
            for (int i = RATE - 10000; i < RATE; ++i)
                if (frame_at(recording, i) != std::pair(0, 0)) ++loud;
            EXPECT_EQ(loud, 0) << "the part the input never delivered is silence";
        }
        if (phase == Phase::playback) {
            EXPECT_GE(stopped, 0.0) << "the playback never ended";
            EXPECT_LE(stopped, 2.0);
        }
    }
    FSOUND_SAMPLE* recording = nullptr;
    FSOUND_SAMPLE* tone = nullptr;
};

TEST_P(FsoundServerLostTwice, WhatRunsEndsAndTheNextTakeConnectsAgain) {
    const TwoLosses& c = GetParam();
    if (c.first == Phase::idle) {
        ASSERT_TRUE(signal_server(SIGKILL));
        ASSERT_TRUE(restart_server());
    } else {
        lose_server_during(c.first);
    }
    lose_server_during(c.second);
    expect_loopback(tone, recording);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsoundServerLostTwice,
    testing::Values(TwoLosses{"idle_then_recording", Phase::idle, Phase::recording},
                    TwoLosses{"recording_then_recording", Phase::recording, Phase::recording},
                    TwoLosses{"playback_then_recording", Phase::playback, Phase::recording},
                    TwoLosses{"idle_then_playback", Phase::idle, Phase::playback}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The program itself stopped (as a debugger or Ctrl-Z does) in the middle
// of a recording or a playback: a child process uses the library, the test
// stops it for three seconds and lets it go on.

// The stop lands 0.3 s into what the child reported under way: well inside
// the one second it lasts, whatever its set-up took.
constexpr auto INTO_THE_TAKE = 300ms;
// Longest wait for the child's set-up (init, the stream's start), which a
// sanitizer and a loaded machine slow down.
constexpr double SET_UP_LIMIT = 10.0;

TEST(FsoundProgramStopped, APlaybackPlaysOnAfterTheStop) {
    // The child plays one second of a tone and reports how long it sounded.
    StoppedChild child([](const StoppedChild::Begun& begun) {
        const std::optional<double> sounded = play_a_tone_to_its_end(1.0, begun);
        return sounded && *sounded > 3.8 && *sounded < 5.0 ? 0 : 3;
    });
    ASSERT_TRUE(child.started());
    // Meanwhile this process records the sink's monitor, long enough for the
    // child's set-up, the second of tone and the three seconds of the stop.
    constexpr int HEARD = 8 * RATE;
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* heard = alloc(HEARD);
    ASSERT_TRUE(FSOUND_Record_StartSample(heard, 0));
    child.go();
    ASSERT_TRUE(child.wait_until_begun(SET_UP_LIMIT)) << "the child's playback never started";
    std::this_thread::sleep_for(INTO_THE_TAKE);
    child.stop_for(3000ms);
    EXPECT_EQ(child.wait(6.0), 0) << "the playback was cut short or ran on";
    while (FSOUND_Record_GetPosition() < HEARD) std::this_thread::sleep_for(50ms);
    // The whole second of the tone was heard.
    int tone_blocks = 0;
    for (int first = 0; first + 1024 <= HEARD; first += 1024) {
        const std::vector<float> bins = spectrum_of(heard, first);
        if (peak_bin(bins.data(), 512) == 23 && bins[23] > 0.3f) ++tone_blocks;
    }
    const double tone_seconds = tone_blocks * 1024.0 / RATE;
    EXPECT_GT(tone_seconds, 0.9);
    EXPECT_LT(tone_seconds, 1.1);
    if (tone_seconds <= 0.9 || tone_seconds >= 1.1) write_wav("stopped_playback.wav", heard);
    FSOUND_Close();
}

TEST(FsoundProgramStopped, ARecordingKeepsWhatTheServerBufferedMeanwhile) {
    StoppedChild child([](const StoppedChild::Begun& begun) {
        if (!FSOUND_Init(RATE, 64, 8)) return 2;
        FSOUND_SAMPLE* sample = alloc(RATE);
        if (!FSOUND_Record_StartSample(sample, 0)) return 3;
        const double start = now_seconds();
        bool reported = false;
        while (FSOUND_Record_GetPosition() < RATE && seconds_since(start) < 8.0) {
            if (!reported && FSOUND_Record_GetPosition() > 0) {
                begun();  // the first frames have arrived
                reported = true;
            }
            std::this_thread::sleep_for(reported ? 50ms : 5ms);
        }
        int wrong = 0;
        for (int first : {2000, 11025, 22050, 33075, 43000}) {
            const std::vector<float> bins = spectrum_of(sample, first);
            if (peak_bin(bins.data(), 512) != 23 || bins[23] < 0.4f) ++wrong;
        }
        if (wrong != 0) write_wav("stopped_recording.wav", sample);
        FSOUND_Close();
        return wrong == 0 ? 0 : 4;
    });
    ASSERT_TRUE(child.started());
    // Heard on the sink's monitor by the time the player returns; it lasts
    // for the child's set-up, the recording and the stop.
    TonePlayer tone(1000, 0.5, 8.0 + SET_UP_LIMIT);
    ASSERT_TRUE(tone.running());
    ASSERT_TRUE(tone.heard()) << "the tone never reached the sink's monitor";
    child.go();
    ASSERT_TRUE(child.wait_until_begun(SET_UP_LIMIT)) << "the child's recording never started";
    std::this_thread::sleep_for(INTO_THE_TAKE);
    child.stop_for(3000ms);
    EXPECT_EQ(child.wait(5.0), 0) << "the recording lost what was buffered";
}

}  // namespace
