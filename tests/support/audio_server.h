// Test helpers around the private audio server that scripts/with-services
// starts: a tone played into its null sink, and control of the server itself
// for fault tests.
#pragma once

#include <sys/types.h>

#include <string>

namespace audio_test {

constexpr int TONE_RATE = 44100;

// A `pacat` child playing a 16-bit stereo sine of `hz` at `amplitude` (0..1
// of full scale) for `seconds` into the test sink; stopped with the object.
class TonePlayer {
public:
    TonePlayer(double hz, double amplitude, double seconds);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    bool running() const { return pid_ > 0; }

private:
    std::string path_;
    pid_t pid_ = -1;
};

// True when the server answers a request.
bool server_answers();
// The server's pid ($WATERFALL_AUDIO_PID_FILE, rewritten by every restart).
pid_t server_pid();
// Sends `signal` to the server; for SIGKILL waits until it is gone.
bool signal_server(int signal);
// Starts the server again ($WATERFALL_AUDIO_RESTART) and waits until it answers.
bool restart_server();

}  // namespace audio_test
