// Which sound system the library uses: a server that speaks the PulseAudio
// protocol while one answers; else ALSA's default device; else neither, and
// init fails with code 3. Where the library must find no server of its own,
// it runs in a child process pointed at a missing or a silent one, whose
// ALSA configuration leads through ALSA's pulse plugin to the private
// server (tests/support/alsa/test_server.conf). The children print nothing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// A socket that takes connections and never answers them, as a stopped
// server's does.
class SilentServer {
public:
    SilentServer() {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                          ("waterfall-silent-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        path_ = (dir / "native").string();
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0)
            path_.clear();
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
        if (!path_.empty()) std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool ok() const { return !path_.empty(); }
    std::string address() const { return "unix:" + path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// What the child reports by its exit status.
enum Outcome : int { ALSA_PLAYS_AND_RECORDS = 0, INIT_FAILED, INIT_TIME_WRONG, NO_LOOPBACK };

struct Fallback {
    const char* name;
    bool silent;         // a server that does not answer; else none at all
    double least, most;  // seconds FSOUND_Init takes
};

void PrintTo(const Fallback& c, std::ostream* os) { *os << c.name; }

class FsoundFallback : public testing::TestWithParam<Fallback> {};

TEST_P(FsoundFallback, ALSAsDefaultDeviceWhenNoServerAnswers) {
    const Fallback& c = GetParam();
    const SilentServer silent;
    ASSERT_TRUE(silent.ok());
    // What is timed is the choice of sound system, not the start of ALSA's
    // stream on the sink: a faint tone far above the analysed bins keeps the
    // sink playing in real time (an idle null sink holds a new stream for the
    // silence it rendered ahead, up to two seconds on PulseAudio).
    const TonePlayer awake(15000, 0.01, 30.0);
    ASSERT_TRUE(awake.running());
    const ChildRun run = run_in_child([&c, &silent] {
        set_environment(audio_test::alsa_only_environment());
        if (c.silent) setenv("PULSE_SERVER", silent.address().c_str(), 1);
        const double start = now_seconds();
        if (!FSOUND_Init(RATE, 64, 8)) return INIT_FAILED;
        const double took = seconds_since(start);
        if (took < c.least || took > c.most) return INIT_TIME_WRONG;
        // The tone reaches the server's sink, and comes back from its
        // monitor, only through ALSA.
        FSOUND_SAMPLE* tone = alloc(2 * RATE);
        fill_sample(tone, 1000, 0.5);
        const bool heard = loopback(tone, alloc(RATE / 2)).holds_tone();
        FSOUND_Close();
        return heard ? ALSA_PLAYS_AND_RECORDS : NO_LOOPBACK;
    });
    EXPECT_EQ(run.status, ALSA_PLAYS_AND_RECORDS)
        << "1: init failed, 2: init took less than " << c.least << " s or more than " << c.most
        << " s, 3: the tone did not come back";
    EXPECT_EQ(run.printed, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FsoundFallback,
                         testing::Values(
                             // The PulseAudio back-end gives up at once...
                             Fallback{"NoServer", false, 0.0, 1.0},
                             // ... or after its two seconds' deadline.
                             Fallback{"SilentServer", true, 1.9, 3.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FsoundChoice, WithAServerRunningTheLibraryUsesItAlthoughALSACouldReachItToo) {
    const ScopedEnv alsa("ALSA_CONFIG_PATH", audio_test::alsa_test_config());
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(RATE);
    fill_sample(tone, 1000, 0.5);
    ASSERT_GE(FSOUND_PlaySound(-1, tone), 0);
    // The library's own stream, not ALSA's plugin's ("ALSA Playback").
    EXPECT_EQ(streams_of_this_process("sink-inputs"), std::vector<std::string>{"waterfall output"});
    FSOUND_Close();
}

TEST(FsoundChoice, AServerWithoutTheChosenDeviceFailsRatherThanPlayThroughALSA) {
    // ALSA would have a device 1 that opens, the server has one sink only.
    const AlsaConfigFile config(R"(
pcm.anything {
    type null
    hint { show on description "A device that always opens" }
}
)");
    const ScopedEnv alsa("ALSA_CONFIG_PATH", config.path());
    struct Restore {
        ~Restore() {
            FSOUND_Close();
            FSOUND_SetDriver(0);
        }
    } restore;
    ASSERT_TRUE(FSOUND_SetDriver(1));
    EXPECT_FALSE(FSOUND_Init(RATE, 64, 8));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
}

// Neither: no server, and an ALSA default device that cannot be opened.
struct Neither {
    const char* name;
    const char* alsa_config;
};

void PrintTo(const Neither& c, std::ostream* os) { *os << c.name; }

class FsoundNeither : public testing::TestWithParam<Neither> {};

TEST_P(FsoundNeither, InitFailsQuietlyWithCode3) {
    const Neither& c = GetParam();
    const AlsaConfigFile config(c.alsa_config);
    const ChildRun run = run_in_child([&config] {
        setenv("PULSE_SERVER", audio_test::MISSING_SERVER, 1);
        setenv("ALSA_CONFIG_PATH", config.path().c_str(), 1);
        const int code = FSOUND_Init(RATE, 64, 8) ? 100 : FSOUND_GetError();
        FSOUND_Close();
        return code;
    });
    EXPECT_EQ(run.status, FSOUND_ERR_INIT);
    EXPECT_EQ(run.printed, "");
    EXPECT_LT(run.seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FsoundNeither,
    testing::Values(Neither{"NoDefaultDevice", "pcm.other { type null }\n"},
                    Neither{"DefaultCardMissing", "pcm.!default { type hw card 9 }\n"},
                    Neither{"DefaultServerMissing",
                            "pcm.!default { type pulse server \"unix:/nonexistent/x\" }\n"},
                    Neither{"ConfigurationDoesNotParse", "pcm.!default { type\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
