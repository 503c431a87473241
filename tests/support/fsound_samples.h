// Helpers for the sound library's tests: tones, evidence files, and control
// of the private audio server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"

namespace fsound_test {

constexpr int RATE = 44100;
constexpr int BINS = 512;  // of the library's spectrum

// A caller-owned sample of `length` frames at RATE (16-bit stereo unless
// `mode` says otherwise).
FSOUND_SAMPLE* alloc(int length, unsigned mode = 0x50, int volume = 255, int pan = 128);
// The largest of the library's BINS magnitudes.
float max_of(const float* bins);

// Writes `amplitude` * sin(2 pi f t) into a 16-bit stereo sample (both
// channels), or a constant when `hz` is 0; 8-bit mono samples take
// 128 + 127 * the same value.
void fill_sample(FSOUND_SAMPLE* sample, double hz, double amplitude);
// Every frame set to raw values (8-bit samples: unsigned, mono uses `left`).
void fill_constant(FSOUND_SAMPLE* sample, int left, int right);
// Left and right values of frame `frame` of a 16-bit stereo sample.
std::pair<int, int> frame_at(FSOUND_SAMPLE* sample, int frame);

// Mono (channels averaged, full scale 1.0) copy of frames
// [first, first + count) of a sample.
std::vector<float> mono_frames(FSOUND_SAMPLE* sample, int first, int count);
// Magnitudes of the 1024 frames starting at `first`.
std::vector<float> spectrum_of(FSOUND_SAMPLE* sample, int first);
int peak_bin(const float* bins, int count);

// Plays `tone` (a 1 kHz sine) through the library and, once the sink's
// monitor hears it (the test sink's, or that of `sink` where the library
// plays and records there), records it back from there into `recording`:
// expects the recording full within 3 s and holding the tone at bin 23.
void expect_loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording, const std::string& sink = "");
// The same, for a child process: what happened, without test assertions.
struct Loopback {
    int channel = -1;    // of the playback
    bool heard = false;  // on the monitor, within LOOPBACK_LIMIT
    bool recording_started = false;
    bool full = false;  // within 3 s
    int peak = -1;      // bin of the recording's strongest component
    float level = 0;    // at bin 23
    bool holds_tone() const { return full && peak == 23 && level > 0.4f; }
};
Loopback loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording, const std::string& sink = "");
// Longest wait for the tone of a loopback to reach the sink (a new output
// stream may be held by an idle sink first).
constexpr std::chrono::milliseconds LOOPBACK_LIMIT{5000};

// What a child process did: its exit status (-1 unless it exited), what it
// wrote to standard output and standard error, and for how long it ran.
struct ChildRun {
    int status = -1;
    std::string printed;
    double seconds = 0;
};
// Runs `body` in a forked child whose standard output and error go to a
// pipe, and which ends through the ordinary exit (flushing whatever was
// buffered) with `body`'s result.
ChildRun run_in_child(const std::function<int()>& body);

// A child process that waits for go(), then runs `body` and exits with its
// result, and that the test can stop for a while (as a debugger or Ctrl-Z
// does). The body calls `begun()` once what the test is to stop (a playback,
// a recording) is under way, so that the stop never lands in its set-up.
class StoppedChild {
public:
    using Begun = std::function<void()>;
    explicit StoppedChild(const std::function<int(const Begun& begun)>& body);
    ~StoppedChild();
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    bool started() const { return pid_ > 0 && go_ >= 0 && begun_ >= 0; }
    void go();
    // True once the body has called begun(); false when it did not within
    // `limit` seconds, or ended first.
    bool wait_until_begun(double limit);
    void stop_for(std::chrono::milliseconds pause);
    // The child's exit status, or -1 when it did not end within `limit`.
    int wait(double limit);

private:
    pid_t pid_ = -1;
    int go_ = -1;
    int begun_ = -1;
    int status_ = -1;
};

// A stopped child's usual body: inits the library, plays `seconds` of a
// 1 kHz tone at half scale, calls `begun` once it plays, waits for its end
// (8 s at most) and closes the library. How long the tone sounded, or
// nothing when init or the playback failed.
std::optional<double> play_a_tone_to_its_end(double seconds, const StoppedChild::Begun& begun);

// Sets an environment variable for as long as the object lives (only while
// no library thread runs: nothing else may read the environment meanwhile).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// A file holding an ALSA configuration, removed with the object.
class AlsaConfigFile {
public:
    explicit AlsaConfigFile(const std::string& text);
    ~AlsaConfigFile();
    AlsaConfigFile(const AlsaConfigFile&) = delete;
    AlsaConfigFile& operator=(const AlsaConfigFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets each NAME=VALUE entry in this process's environment (a child's).
void set_environment(const std::vector<std::string>& entries);

// The names (media.name) of this process's streams on the server: playback
// ("sink-inputs") or recording ("source-outputs").
std::vector<std::string> streams_of_this_process(const std::string& kind);

// Evidence for a failed test, in the working directory.
void write_wav(const std::string& path, FSOUND_SAMPLE* sample);
void write_numbers(const std::string& path, const float* values, int count);

using audio_test::restart_server;
using audio_test::server_pid;
using audio_test::signal_server;
using audio_test::TonePlayer;

double seconds_since(double start);
double now_seconds();

}  // namespace fsound_test
