// Tone player and audio server control for the tests.
#include "tests/support/audio_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

extern char** environ;

namespace audio_test {

TonePlayer::TonePlayer(double hz, double amplitude, double seconds) {
    char name[] = "/tmp/waterfall-tone.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    path_ = name;
    const auto frames = static_cast<std::size_t>(seconds * TONE_RATE);
    std::vector<std::int16_t> pcm(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / TONE_RATE;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    const bool written =
        write(fd, pcm.data(), pcm.size() * 2) == static_cast<ssize_t>(pcm.size() * 2);
    close(fd);
    if (!written) return;
    const char* sink = std::getenv("WATERFALL_SINK");
    const std::string device = std::string("--device=") + (sink ? sink : "");
    const char* argv[] = {
        "pacat",        "--playback",         "--raw",        "--format=s16le", "--rate=44100",
        "--channels=2", "--latency-msec=100", device.c_str(), path_.c_str(),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pacat", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

TonePlayer::~TonePlayer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty()) unlink(path_.c_str());
}

namespace {

// Written by the script that starts the private server (scripts/with-services).
std::string pid_file() {
    const char* file = std::getenv("WATERFALL_AUDIO_PID_FILE");
    return file ? file : "";
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string field;
    stat >> field >> field >> field;  // pid, (name), state
    return field == "Z";
}

}  // namespace

bool server_answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

pid_t server_pid() {
    std::ifstream in(pid_file());
    pid_t pid = -1;
    in >> pid;
    return pid;
}

bool signal_server(int signal) {
    const pid_t pid = server_pid();
    if (pid <= 0 || kill(pid, signal) != 0) return false;
    if (signal != SIGKILL) return true;
    for (int i = 0; i < 200 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return process_gone(pid);
}

bool restart_server() {
    const char* script = std::getenv("WATERFALL_AUDIO_RESTART");
    if (script == nullptr) return false;
    if (std::system((std::string(script) + " >/dev/null").c_str()) != 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (server_answers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace audio_test
