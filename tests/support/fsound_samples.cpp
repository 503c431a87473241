// Helpers for the sound library's tests.
#include "tests/support/fsound_samples.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

#include "fsound/core/access.h"
#include "fsound/core/spectrum.h"
#include "tests/support/temp_files.h"

namespace fsound_test {

namespace {

// Builds, inspects and plays samples for the sound library's tests, and runs code in forked
// children. Most sample helpers take a `fsound::SampleData` view of the sample and work on its
// frames directly, stepping by channel count and branching on 16-bit or 8-bit storage. The
// loopback helpers chain these: play a tone, hear it on the sink's monitor, record it, then take a
// spectrum of the recording. The child helpers pair a fork with pipes that carry output or start
// signals, and timeouts throughout are measured with `now_seconds()`.
std::size_t frame_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.length);
}

std::size_t channel_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.channels);
}

}  // namespace

FSOUND_SAMPLE* alloc(int length, unsigned mode, int volume, int pan) {
    return FSOUND_Sample_Alloc(-2, length, mode, RATE, volume, pan, 255);
}

float max_of(const float* bins) { return *std::max_element(bins, bins + BINS); }

// `left` and `right` are raw stored values, so silence is 0 in a 16-bit sample but 128 in an 8-bit
// one. A mono sample takes `left` alone.
void fill_constant(FSOUND_SAMPLE* sample, int left, int right) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    for (std::size_t i = 0; i < frame_count(data); ++i) {
        if (data.bits == 16) {
            auto* frames = static_cast<std::int16_t*>(data.frames) + i * step;
            frames[0] = static_cast<std::int16_t>(left);
            if (step == 2) frames[1] = static_cast<std::int16_t>(right);
        } else {
            auto* frames = static_cast<std::uint8_t*>(data.frames) + i * step;
            frames[0] = static_cast<std::uint8_t>(left);
            if (step == 2) frames[1] = static_cast<std::uint8_t>(right);
        }
    }
}

void fill_sample(FSOUND_SAMPLE* sample, double hz, double amplitude) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    for (std::size_t i = 0; i < frame_count(data); ++i) {
        const double t = static_cast<double>(i) / RATE;
        // At `hz` 0 a sine would be zero throughout, so the sample gets the constant level
        // `amplitude` instead.
        const double v = hz == 0 ? amplitude : amplitude * std::sin(2 * std::numbers::pi * hz * t);
        for (std::size_t c = 0; c < step; ++c) {
            if (data.bits == 16) {
                static_cast<std::int16_t*>(data.frames)[i * step + c] =
                    static_cast<std::int16_t>(std::lround(v * 32767));
            } else {
                // Unsigned 8-bit audio is centred on 128: a `v` of 0.5 gives 128 + 64 = 192, and a
                // `v` of -1 gives 1. `amplitude` has to stay within 0..1 for the result to fit.
                static_cast<std::uint8_t*>(data.frames)[i * step + c] =
                    static_cast<std::uint8_t>(128 + std::lround(v * 127));
            }
        }
    }
}

// Reads 16-bit stereo only, with no check of format or range: frame 3 is the values at 6 and 7.
std::pair<int, int> frame_at(FSOUND_SAMPLE* sample, int frame) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    const auto at = 2 * static_cast<std::size_t>(frame);
    return {frames[at], frames[at + 1]};
}

// Averages the channels into floats of full scale 1: a 16-bit stereo frame of 16384 and 0 gives
// (0.5 + 0) / 2 = 0.25. `first + count` must not pass the sample's length, as nothing here checks
// it.
std::vector<float> mono_frames(FSOUND_SAMPLE* sample, int first, int count) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    std::vector<float> mono(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::size_t at = (static_cast<std::size_t>(first) + i) * step;
        float sum = 0;
        for (std::size_t c = 0; c < step; ++c) {
            // Both views point at the same memory; only the one that matches `data.bits` is read.
            const auto* wide = static_cast<const std::int16_t*>(data.frames);
            const auto* narrow = static_cast<const std::uint8_t*>(data.frames);
            sum += data.bits == 16 ? static_cast<float>(wide[at + c]) / 32768.0f
                                   : static_cast<float>(narrow[at + c] - 128) / 128.0f;
        }
        mono[i] = sum / static_cast<float>(step);
    }
    return mono;
}

// Needs `Spectrum::SIZE` frames from `first` on.
std::vector<float> spectrum_of(FSOUND_SAMPLE* sample, int first) {
    const std::vector<float> mono = mono_frames(sample, first, fsound::Spectrum::SIZE);
    std::vector<float> bins(fsound::Spectrum::BINS);
    fsound::Spectrum spectrum;
    spectrum.compute(mono.data(), bins.data());
    return bins;
}

// On a tie the lowest bin wins, and a `count` of 0 gives 0.
int peak_bin(const float* bins, int count) {
    int best = 0;
    for (int k = 1; k < count; ++k)
        if (bins[k] > bins[best]) best = k;
    return best;
}

void write_wav(const std::string& path, FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    audio_test::write_wav(path, data.frames, data.length, data.channels, data.bits);
}

// Each early return leaves the later fields of the result at their defaults, so they show how far
// the chain came. The tone is not stopped here.
Loopback loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording, const std::string& sink) {
    Loopback result;
    // Made before the tone is played, so that the search from frame 0 covers its beginning.
    audio_test::SinkListener listener(LOOPBACK_LIMIT, sink);
    result.channel = FSOUND_PlaySound(-1, tone);
    if (result.channel < 0) return result;
    // Recording starts only once the tone is audible, so the delay before a new stream sounds does
    // not end up in the recording.
    result.heard = listener.started() &&
                   listener.wait_until(audio_test::tone_of(1000, 0.25), 0, LOOPBACK_LIMIT);
    listener.finish();
    if (!result.heard) return result;
    result.recording_started = FSOUND_Record_StartSample(recording, 0) != 0;
    if (!result.recording_started) return result;
    const fsound::SampleData data = fsound::sample_data(recording);
    const double start = now_seconds();
    // A recording longer than about three seconds cannot fill within this limit and comes back as
    // not full.
    while (FSOUND_Record_GetPosition() < data.length && seconds_since(start) < 3.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    result.full = FSOUND_Record_GetPosition() == data.length;
    if (!result.full) return result;
    // Analysed from the middle, away from the start of the recording; half its length must
    // therefore hold a whole spectrum window.
    const std::vector<float> bins = spectrum_of(recording, data.length / 2);
    result.peak = peak_bin(bins.data(), static_cast<int>(bins.size()));
    result.level = bins[23];
    return result;
}

// Checks the stages in the order `loopback()` goes through them, so the first failure names the
// stage that broke. A failed ASSERT leaves only this function; the calling test runs on.
void expect_loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording, const std::string& sink) {
    const Loopback result = loopback(tone, recording, sink);
    ASSERT_GE(result.channel, 0) << FSOUND_GetError();
    ASSERT_TRUE(result.heard) << "the tone never reached the sink's monitor";
    ASSERT_TRUE(result.recording_started) << FSOUND_GetError();
    ASSERT_TRUE(result.full) << FSOUND_Record_GetPosition();
    EXPECT_EQ(result.peak, 23);
    EXPECT_GT(result.level, 0.4f);
    if (result.level <= 0.4f) write_wav("loopback_recording.wav", recording);
}

ChildRun run_in_child(const std::function<int()>& body) {
    ChildRun run;
    int out[2];
    if (pipe(out) != 0) return run;
    const double start = now_seconds();
    const pid_t child = fork();
    if (child < 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        // `exit` rather than `_exit`, so that buffered standard output is flushed into the pipe.
        std::exit(body());
    }
    // While the parent held a write end, the read loop below would never see the end of the
    // output.
    close(out[1]);
    char buffer[256];
    // Drained before `waitpid`: a child that prints more than the pipe holds would otherwise
    // block, and both would wait forever.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) run.printed.append(buffer, n);
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.seconds = seconds_since(start);
    return run;
}

// Forks at once, but the child blocks on the first pipe until `go()` writes a byte. The second
// pipe carries the body's report that it has begun.
StoppedChild::StoppedChild(const std::function<int(const Begun& begun)>& body) {
    int go[2], begun[2];
    if (pipe2(go, O_CLOEXEC) != 0) return;
    if (pipe2(begun, O_CLOEXEC) != 0) {
        close(go[0]);
        close(go[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // With its own copy of this write end open, the child would not notice the parent closing
        // the pipe without a `go()`; as it is, the read returns 0 and the child exits with 90.
        close(go[1]);
        close(begun[0]);
        char c = 0;
        if (read(go[0], &c, 1) != 1) _exit(90);
        const int report = begun[1];
        // `_exit` skips the exit handlers and stdio buffers inherited from the test process.
        _exit(body([report] { (void)!write(report, "b", 1); }));
    }
    close(go[0]);
    close(begun[1]);
    go_ = go[1];
    begun_ = begun[0];
}

StoppedChild::~StoppedChild() {
    // A `status_` set by `wait()` means the child is already reaped, and its pid may belong to
    // another process by now.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (go_ >= 0) close(go_);
    if (begun_ >= 0) close(begun_);
}

void StoppedChild::go() { EXPECT_EQ(write(go_, "g", 1), 1); }

// `limit` is in seconds. If the child ends without reporting, `poll` wakes on the hang-up and
// `read` returns 0, so the answer is false without waiting out the limit.
bool StoppedChild::wait_until_begun(double limit) {
    pollfd p{begun_, POLLIN, 0};
    char c = 0;
    return poll(&p, 1, static_cast<int>(limit * 1000)) == 1 && read(begun_, &c, 1) == 1;
}

void StoppedChild::stop_for(std::chrono::milliseconds pause) {
    kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(pause);  // the length of the stop, which the test measures
    kill(pid_, SIGCONT);
}

// Returns the exit status, or 100 plus the signal that killed the child (SIGKILL, 9, gives 109).
// On a timeout it returns -1 and leaves the child running, so it can be called again.
int StoppedChild::wait(double limit) {
    const double start = now_seconds();
    while (seconds_since(start) < limit) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        // Copied, because the `setenv` below may invalidate the pointer from `getenv`.
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // The flag tells a variable that was set but empty from one that was not set at all.
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

AlsaConfigFile::AlsaConfigFile(const std::string& text) {
    std::string name = test_support::temp_template("waterfall-alsa");
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    // `mkstemp` has filled in the final name in place. It is kept before the write, so the
    // destructor removes the file even if the write falls short.
    path_ = name;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    EXPECT_TRUE(written) << path_;
}

AlsaConfigFile::~AlsaConfigFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

void set_environment(const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        // Splits at the first '=', so a value may contain more of them.
        const std::size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::vector<std::string> streams_of_this_process(const std::string& kind) {
    return audio_test::server_objects(kind, getpid(), "media.name");
}

void write_numbers(const std::string& path, const float* values, int count) {
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) out << i << ' ' << values[i] << '\n';
}

// Gives the seconds from the play call until the channel stopped, to within the 10 ms poll, and
// capped at about 8. Empty when the library does not start or no channel is given.
std::optional<double> play_a_tone_to_its_end(double seconds, const StoppedChild::Begun& begun) {
    if (!FSOUND_Init(RATE, 64, 8)) return std::nullopt;
    FSOUND_SAMPLE* tone = alloc(static_cast<int>(seconds * RATE));
    fill_sample(tone, 1000, 0.5);
    const double start = now_seconds();
    const int channel = FSOUND_PlaySound(-1, tone);
    if (channel >= 0) begun();
    while (FSOUND_IsPlaying(channel) && seconds_since(start) < 8.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before `FSOUND_Close`, so shutdown time is not counted.
    const double sounded = seconds_since(start);
    FSOUND_Close();
    if (channel < 0) return std::nullopt;
    return sounded;
}

// A steady clock, unaffected by changes of the system time; only differences between two readings
// mean anything.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_since(double start) { return now_seconds() - start; }

}  // namespace fsound_test
