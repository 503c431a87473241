// Helpers for the sound library's tests.
#include "tests/platform/support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "platform/fsound_pulse_access.h"
#include "platform/spectrum.h"

// POSIX leaves this declaration to the program. TonePlayer hands it to posix_spawnp so that pacat
// inherits the test's environment, including any server address set there.
extern char** environ;

namespace fsound_test {

namespace {

std::size_t frame_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.length);
}

std::size_t channel_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.channels);
}

}  // namespace

// Values are raw sample units, not amplitudes: 16-bit samples are signed with silence at 0, 8-bit
// ones unsigned with silence at 128. A mono sample takes left and ignores right.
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

// Time is counted at RATE. An amplitude of 0.5 peaks at 16384 in 16 bits and at 128 + 64 = 192 in
// 8 bits; keep it within -1 to 1, since larger values do not fit the sample type.
void fill_sample(FSOUND_SAMPLE* sample, double hz, double amplitude) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    for (std::size_t i = 0; i < frame_count(data); ++i) {
        const double t = static_cast<double>(i) / RATE;
        // A frequency of 0 means a constant level; the sine would give silence there.
        const double v = hz == 0 ? amplitude : amplitude * std::sin(2 * std::numbers::pi * hz * t);
        for (std::size_t c = 0; c < step; ++c) {
            if (data.bits == 16) {
                static_cast<std::int16_t*>(data.frames)[i * step + c] =
                    static_cast<std::int16_t>(std::lround(v * 32767));
            } else {
                static_cast<std::uint8_t*>(data.frames)[i * step + c] =
                    static_cast<std::uint8_t>(128 + std::lround(v * 127));
            }
        }
    }
}

// For 16-bit stereo samples only: frame 5 is read from values 10 and 11, with no check of format
// or range.
std::pair<int, int> frame_at(FSOUND_SAMPLE* sample, int frame) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    const auto at = 2 * static_cast<std::size_t>(frame);
    return {frames[at], frames[at + 1]};
}

// Averages the channels and scales to about -1 to 1; an 8-bit 192 becomes 64 / 128 = 0.5. The
// caller must keep first + count within the sample's length.
std::vector<float> mono_frames(FSOUND_SAMPLE* sample, int first, int count) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    std::vector<float> mono(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::size_t at = (static_cast<std::size_t>(first) + i) * step;
        float sum = 0;
        for (std::size_t c = 0; c < step; ++c) {
            // Both views of the buffer are formed, but only the one that matches data.bits is
            // read.
            const auto* wide = static_cast<const std::int16_t*>(data.frames);
            const auto* narrow = static_cast<const std::uint8_t*>(data.frames);
            sum += data.bits == 16 ? static_cast<float>(wide[at + c]) / 32768.0f
                                   : static_cast<float>(narrow[at + c] - 128) / 128.0f;
        }
        mono[i] = sum / static_cast<float>(step);
    }
    return mono;
}

// Needs a full window of Spectrum::SIZE frames from first onwards.
std::vector<float> spectrum_of(FSOUND_SAMPLE* sample, int first) {
    const std::vector<float> mono = mono_frames(sample, first, fsound::Spectrum::SIZE);
    std::vector<float> bins(fsound::Spectrum::BINS);
    fsound::Spectrum spectrum;
    spectrum.compute(mono.data(), bins.data());
    return bins;
}

// The strict comparison below gives the lowest bin on a tie; a count of 0 or 1 returns 0 without
// reading the array.
int peak_bin(const float* bins, int count) {
    int best = 0;
    for (int k = 1; k < count; ++k)
        if (bins[k] > bins[best]) best = k;
    return best;
}

void write_wav(const std::string& path, FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    std::ofstream out(path, std::ios::binary);
    const std::uint32_t bytes = data.length * data.channels * data.bits / 8;
    // Numbers go out in the host's byte order, and WAV wants little-endian, so this relies on a
    // little-endian host.
    auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the frames.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // A format chunk of 16 bytes, then format 1, which is plain PCM.
    u32(16);
    u16(1);
    u16(static_cast<std::uint16_t>(data.channels));
    u32(RATE);
    u32(RATE * data.channels * data.bits / 8);
    u16(static_cast<std::uint16_t>(data.channels * data.bits / 8));
    u16(static_cast<std::uint16_t>(data.bits));
    out.write("data", 4);
    u32(bytes);
    out.write(static_cast<const char*>(data.frames), bytes);
}

void write_numbers(const std::string& path, const float* values, int count) {
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) out << i << ' ' << values[i] << '\n';
}

// Writes the whole tone to a temporary file and lets a separate pacat process play it. Each
// failure returns with pid_ not set by this constructor, so the destructor has no process to stop.
TonePlayer::TonePlayer(double hz, double amplitude, double seconds) {
    char name[] = "/tmp/waterfall-tone.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    // Stored before the file is filled, so the destructor removes it even when writing fails.
    path_ = name;
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    std::vector<std::int16_t> pcm(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / RATE;
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * t)));
    }
    // A short write counts as a failure, since the tone would end early.
    const bool written =
        write(fd, pcm.data(), pcm.size() * 2) == static_cast<ssize_t>(pcm.size() * 2);
    close(fd);
    if (!written) return;
    const char* sink = std::getenv("WATERFALL_SINK");
    const std::string device = std::string("--device=") + (sink ? sink : "");
    // Format, rate and channels must match the frames written above, because a raw file has no
    // header to tell them. The list must end in a null pointer.
    const char* argv[] = {
        "pacat",        "--playback",         "--raw",        "--format=s16le", "--rate=44100",
        "--channels=2", "--latency-msec=100", device.c_str(), path_.c_str(),    nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The player's output and errors are discarded so that they do not mix with the test's own.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Returns an error number rather than setting errno; pid_ is taken over only on success.
    if (posix_spawnp(&pid, "pacat", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

TonePlayer::~TonePlayer() {
    // The check matters because kill with 0 or -1 would signal a whole group of processes. Waiting
    // reaps the child, and the file is unlinked only after the player has ended.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!path_.empty()) unlink(path_.c_str());
}

namespace {

// Written by the script that starts the private server (scripts/with-services).
std::string pid_file() {
    const char* file = std::getenv("WATERFALL_PULSE_PID_FILE");
    return file ? file : "";
}

// A killed process keeps its /proc entry as a zombie until its parent reaps it, so state Z counts
// as gone too. Reading word by word relies on a process name without spaces.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string field;
    stat >> field >> field >> field;  // pid, (name), state
    return field == "Z";
}

bool server_answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

}  // namespace

pid_t server_pid() {
    std::ifstream in(pid_file());
    // Stays -1 when the file cannot be opened or is empty; signal_server rejects it along with 0.
    pid_t pid = -1;
    in >> pid;
    return pid;
}

// For SIGKILL, success means the process has ended, waiting up to 200 * 10 ms = 2 s; for other
// signals it means only that the signal was sent.
bool signal_server(int signal) {
    const pid_t pid = server_pid();
    if (pid <= 0 || kill(pid, signal) != 0) return false;
    if (signal != SIGKILL) return true;
    for (int i = 0; i < 200 && !process_gone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked again because the loop also ends when its tries run out.
    return process_gone(pid);
}

// The script's success does not yet mean that the server takes connections, so pactl is tried up
// to 100 times, 100 ms apart. False also when the variable naming the script is unset.
bool restart_server() {
    const char* script = std::getenv("WATERFALL_PULSE_CONFIG");
    if (script == nullptr) return false;
    if (std::system((std::string(script) + " >/dev/null").c_str()) != 0) return false;
    for (int i = 0; i < 100; ++i) {
        if (server_answers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The steady clock is unaffected by changes to the system time, but its zero point is arbitrary:
// only differences between two readings mean anything.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_since(double start) { return now_seconds() - start; }

}  // namespace fsound_test
