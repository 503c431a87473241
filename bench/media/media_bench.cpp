// What opening a sound file costs, in time and memory, each measurement in
// a fresh process of its own:
//   - the reader alone: media_read_sound as the program calls it (its rate,
//     one take) in a child started for that one read; the read's time, and
//     the child's peak resident memory as the kernel counts it (ru_maxrss),
//     next to a child that reads nothing;
//   - the program: started with the file and no display (it reads its FILE
//     and sets up its sound, prints its prompt, and ends where it would open
//     its window), its time to the prompt and its peak resident memory, next
//     to the program started without a file. Run under scripts/with-services
//     for an audio server of its own.
// The files: 10 minutes of 48 kHz stereo FLAC, opened at its start and one
// second before its end; a 4 GB WAV (48 kHz stereo 16-bit, a hole but for
// its last 10 s), opened 5 s before its end; one second of 44.1 kHz mono WAV,
// which needs no converting; and two headers from mutated files that once
// made the reader ask for 46 GB (1,024 channels at 11.29 MHz) and take 2 GB
// (536,915,012 Hz). Medians of five; --smoke makes smaller files, measures
// each once, and leaves the program out.
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "media/media.h"
#include "tests/support/media_files.h"
#include "tests/support/temp_files.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// The process's own peak resident memory (kB) as the kernel counts it. Not
// ru_maxrss of a child: that also holds what the process that started it
// had resident when it began its new program.
long own_peak_kb() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// The child's side: one read; its time in seconds and its peak memory on
// standard output.
int read_once(const char* path, double offset) {
    static short frames[SAMPLE_FRAMES];
    media_sound found{};
    char reason[MEDIA_REASON_SIZE] = "";
    const auto began = clock_type::now();
    const bool read =
        path[0] != '\0' && media_read_sound(path, offset, MIX_RATE, frames, SAMPLE_FRAMES, &found,
                                            reason, sizeof reason);
    const double seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    std::printf("%.9f %ld %s\n", seconds, own_peak_kb(), read || path[0] == '\0' ? "read" : reason);
    return 0;
}

// A fresh process: its output, exit status and peak resident memory (kB).
struct run {
    std::string output;
    int status = -1;
    long peak_kb = 0;
    double prompt_seconds = -1;  // from its start to `until` in its output
};

run spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& until, bool quiet) {
    run r;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const auto began = clock_type::now();
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (error != 0) {
        close(pipe_fds[0]);
        return r;
    }
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        r.output.append(buffer, static_cast<std::size_t>(got));
        if (r.prompt_seconds < 0 && !until.empty() && r.output.find(until) != std::string::npos)
            r.prompt_seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    }
    close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.peak_kb = usage.ru_maxrss;
    }
    return r;
}

std::vector<std::string> environment_without_display() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            env.emplace_back(*e);
    return env;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Writes `seconds` of a 1005 Hz tone at half scale, 48 kHz stereo FLAC,
// block by block.
std::string write_long_flac(const std::string& path, int seconds) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return sf_strerror(nullptr);
    constexpr std::size_t RATE = 48000;
    std::vector<short> block(2 * RATE);
    for (int s = 0; s < seconds; ++s) {
        for (std::size_t i = 0; i < RATE; ++i)
            block[2 * i] = block[2 * i + 1] = static_cast<short>(std::lround(
                16384 * std::sin(2 * std::numbers::pi * 1005.0 * static_cast<double>(i) / RATE)));
        if (sf_writef_short(file, block.data(), 48000) != 48000) {
            sf_close(file);
            return "short write to " + path;
        }
    }
    sf_close(file);
    return "";
}

// A WAV file of `bytes` of 48 kHz stereo 16-bit data: a hole (silence that
// takes no disk), then a tone in its last 10 s.
std::string write_big_wav(const std::string& path, std::uint32_t bytes) {
    if (std::string error = test_support::write_raw_wav(path, 1, 2, 48000, 16, {}); !error.empty())
        return error;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    auto put32 = [fd](std::uint32_t value, off_t at) {
        const unsigned char le[4] = {
            static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
        return pwrite(fd, le, 4, at) == 4;
    };
    constexpr off_t HEADER = 44;
    bool ok = put32(bytes + 36, 4) && put32(bytes, 40) && ftruncate(fd, HEADER + bytes) == 0;
    std::vector<short> tail(std::size_t{10} * 48000 * 2);
    for (std::size_t i = 0; i < tail.size() / 2; ++i)
        tail[2 * i] = tail[2 * i + 1] = static_cast<short>(std::lround(
            16384 * std::sin(2 * std::numbers::pi * 1005.0 * static_cast<double>(i) / 48000)));
    const auto tail_bytes = static_cast<off_t>(tail.size() * sizeof(short));
    ok = ok && pwrite(fd, tail.data(), static_cast<std::size_t>(tail_bytes),
                      HEADER + bytes - tail_bytes) == tail_bytes;
    close(fd);
    return ok ? "" : "cannot write " + path;
}

struct file_case {
    std::string what;
    std::string path;
    double offset;
};

void print_row(const std::string& what, const std::string& reader, const std::string& program) {
    std::printf("%-46s %-26s %s\n", what.c_str(), reader.c_str(), program.c_str());
}

std::string figures(double seconds, long peak_kb, long own_kb, bool with_time) {
    char text[96];
    const double mb = static_cast<double>(peak_kb) / 1024;
    const double above = static_cast<double>(peak_kb - own_kb) / 1024;
    if (with_time)
        std::snprintf(text, sizeof text, "%7.1f ms %6.1f MB (%+.1f)", 1e3 * seconds, mb, above);
    else
        std::snprintf(text, sizeof text, "%6.1f MB", mb);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0)
        return read_once(argv[2], std::atof(argv[3]));
    const bool smoke = argc == 2 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke) {
        std::fprintf(stderr, "usage: media_bench [--smoke]\n");
        return 2;
    }
    const int repeats = smoke ? 1 : 5;
    const int flac_seconds = smoke ? 10 : 600;
    const std::uint32_t wav_bytes = smoke ? 100'000'000u : 4'000'000'000u;

    test_support::TempFolder folder("waterfall-media-bench");
    const std::string flac = folder.file("long.flac"), wav = folder.file("big.wav");
    const std::string short_wav = folder.file("second.wav");
    const std::string channels = folder.file("channels.wav"), rate = folder.file("rate.wav");
    std::string error = write_long_flac(flac, flac_seconds);
    if (error.empty()) error = write_big_wav(wav, wav_bytes);
    if (error.empty())
        error = test_support::write_tone_file(short_wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
                                              1005.0, 0.5, 1.0);
    if (error.empty())
        error = test_support::write_raw_wav(channels, 1, 1024, 11289600, 16,
                                            std::vector<unsigned char>(20480, 0x55));
    if (error.empty())
        error = test_support::write_raw_wav(rate, 1, 1, 536915012, 16,
                                            std::vector<unsigned char>(20480, 0x55));
    if (!error.empty()) {
        std::fprintf(stderr, "media_bench: %s\n", error.c_str());
        return 1;
    }
    const double wav_seconds = wav_bytes / 4.0 / 48000;
    char name[96];
    std::vector<file_case> cases = {{"nothing (the process's own)", "", 0.0},
                                    {"1 s of 44.1 kHz mono WAV, from 0 s", short_wav, 0.0}};
    std::snprintf(name, sizeof name, "%d min of 48 kHz stereo FLAC, from 0 s", flac_seconds / 60);
    cases.push_back(
        {flac_seconds >= 60 ? name : "10 s of 48 kHz stereo FLAC, from 0 s", flac, 0.0});
    std::snprintf(name, sizeof name, "the same from %d s", flac_seconds - 1);
    cases.push_back({name, flac, flac_seconds - 1.0});
    std::snprintf(name, sizeof name, "%.1f GB 48 kHz stereo WAV, from %.0f s", wav_bytes / 1e9,
                  wav_seconds - 5);
    cases.push_back({name, wav, wav_seconds - 5});
    cases.push_back({"header: 1,024 channels at 11.29 MHz", channels, 0.0});
    cases.push_back({"header: 536,915,012 Hz", rate, 0.0});

    const bool with_program = !smoke && std::getenv("PULSE_SERVER") != nullptr;
    const std::vector<std::string> env = environment_without_display();
    std::printf(
        "(medians of %d fresh processes; peak resident memory as the kernel counts it,\n"
        " and above the process that reads nothing)\n",
        repeats);
    print_row("", "the reader alone", with_program ? "the program to its prompt" : "");
    long reader_own = 0, program_own = 0;
    for (const file_case& c : cases) {
        std::vector<double> read_times, prompt_times, reader_peaks, program_peaks;
        std::string outcome;
        int program_status = 0;
        for (int i = 0; i < repeats; ++i) {
            const run reader = spawn({"/proc/self/exe", "--read", c.path, std::to_string(c.offset)},
                                     env, "", false);
            double seconds = 0;
            long peak_kb = 0;
            char result[MEDIA_REASON_SIZE] = "";
            if (reader.status != 0 || std::sscanf(reader.output.c_str(), "%lf %ld %159[^\n]",
                                                  &seconds, &peak_kb, result) < 3) {
                // A reader that fails so (a reader of the past) has only
                // the kernel's count of its end, and no time of its own.
                std::snprintf(result, sizeof result, "ended: the reader's process, status %d",
                              reader.status);
                peak_kb = reader.peak_kb;
                seconds = 0;
            }
            outcome = result;
            read_times.push_back(seconds);
            reader_peaks.push_back(static_cast<double>(peak_kb));
            if (!with_program) continue;
            std::vector<std::string> args = {WATERFALL_PROGRAM};
            if (!c.path.empty())
                args.insert(args.end(), {c.path, "--at", std::to_string(c.offset)});
            // Its complaint of no display, once past its prompt, is not shown.
            const run program = spawn(args, env, "press s to record sample", true);
            program_status = program.status;
            prompt_times.push_back(program.prompt_seconds);
            program_peaks.push_back(static_cast<double>(program.peak_kb));
        }
        const auto reader_kb = static_cast<long>(median(reader_peaks));
        const auto program_kb = static_cast<long>(median(program_peaks));
        if (c.path.empty()) {
            reader_own = reader_kb;
            program_own = program_kb;
        }
        const bool read = outcome == "read" || c.path.empty();
        std::string reader_text = figures(median(read_times), reader_kb, reader_own, true);
        std::string program_text;
        if (with_program)
            program_text = read ? figures(median(prompt_times), program_kb, program_own, true)
                           : program_status == 2 ? "refused, " + figures(0, program_kb, 0, false)
                                                 : "status " + std::to_string(program_status) +
                                                       ", " + figures(0, program_kb, 0, false);
        print_row(c.what, reader_text, program_text);
        if (!read)
            std::printf("%-46s   %s%s\n", "",
                        outcome.rfind("ended:", 0) == 0 ? "" : "refused: ", outcome.c_str());
    }
    return 0;
}
