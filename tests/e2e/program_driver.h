// Drives the real program from outside, as a user would: starts it under the
// private X and audio servers, types into its window with xdotool, takes
// screenshots with ImageMagick and reads what it prints.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// `s` quoted for a shell command line.
std::string quote(const std::string& s);

// Runs a shell command and returns what it printed on stdout (trailing
// newline removed); `status` receives the exit status when given.
std::string run_command(const std::string& command, int* status = nullptr);

// An RGB picture, row 0 at the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    struct Pixel {
        int r, g, b;
    };
    Pixel at(int x, int y) const;
    // Pixels matching the predicate, inside the rectangle [x0,x1) x [y0,y1).
    template <typename Pred>
    int count(Pred pred, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (pred(at(x, y))) ++n;
        return n;
    }
    template <typename Pred>
    int count(Pred pred) const {
        return count(pred, 0, 0, width, height);
    }
    bool save_png(const std::string& path) const;
};

inline bool is_blue(Image::Pixel p) { return p.r < 40 && p.g < 40 && p.b > 200; }
inline bool is_yellow(Image::Pixel p) { return p.r > 200 && p.g > 200 && p.b < 60; }
inline bool is_red(Image::Pixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }
inline bool is_green(Image::Pixel p) { return p.r < 60 && p.g > 200 && p.b < 60; }
inline bool is_white(Image::Pixel p) { return p.r > 220 && p.g > 220 && p.b > 220; }

// The argument and environment vectors of a child about to exec, owning
// their strings. The environment is this process's, with the given NAME=VALUE
// entries in place of inherited ones of the same name.
class ExecArgs {
public:
    ExecArgs(std::vector<std::string> args, const std::vector<std::string>& env_entries);
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// The program's window, found by its title on $DISPLAY; its X id, or "" when
// none is mapped before the time-out.
std::string find_window(std::chrono::milliseconds timeout);
// Sends key names as xdotool knows them ("s", "space", "Left", "Escape").
void press_key(const std::string& window, const std::string& keysym);
Image screenshot_of(const std::string& window);
// The process's state letter from /proc ('R', 'S', 'T' stopped, 'Z'), or 0
// when it is gone.
char process_state(pid_t pid);

// The program as a child process.
class Program {
public:
    // Where its standard input, output and error lead.
    enum class Streams {
        files,        // output and errors to files read by output() and errors()
        null_device,  // all three on /dev/null
        closed,       // descriptors 0, 1 and 2 closed
    };
    struct Options {
        bool on_terminal = false;      // give it a pseudo-terminal as controlling terminal
        std::vector<std::string> env;  // extra NAME=VALUE entries
        std::vector<std::string> args;
        std::string program;  // the binary to start; empty: program_path()
        Streams streams = Streams::files;
    };
    explicit Program(const Options& options);
    Program() : Program(Options{}) {}
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // Everything the program wrote to stdout / stderr so far.
    std::string output() const;
    std::string errors() const;
    // Waits until stdout contains `text`.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);

    // Waits for the program's window to be mapped; returns its X id ("" if none).
    std::string wait_for_window(std::chrono::milliseconds timeout);
    const std::string& window() const { return window_; }

    // Sends key names as xdotool knows them ("s", "space", "Left", "Escape").
    void key(const std::string& keysym);
    void resize(int width, int height);
    Image screenshot();

    // Writes bytes to the controlling terminal, as if typed into the console.
    void type_on_terminal(const std::string& bytes);
    // The terminal's settings now, and as they were before the program started.
    std::string terminal_settings();
    termios terminal_mode();
    // Bytes typed into the terminal that nobody has read yet.
    int terminal_bytes_waiting();
    const std::string& initial_terminal_settings() const { return initial_terminal_settings_; }

    // Whether the window handles keys again within `limit`: an arrow key
    // (Left and Right by turns, so the cross-hair always moves) is answered
    // by a readout that differs from the picture before it.
    bool answers_within(std::chrono::milliseconds limit);
    // Waits until the audio server holds a stream of the program's of `kind`
    // ("sink-inputs": a playback, "source-outputs": a recording).
    bool wait_for_stream(const std::string& kind, std::chrono::milliseconds limit);
    // Waits until it holds none of `kind`: a rested output, a closed input.
    bool wait_for_no_stream(const std::string& kind, std::chrono::milliseconds limit);

    void send_signal(int signal);
    // Waits for the exit; returns the exit status, or -signal when killed by a
    // signal, or nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    bool running();

private:
    bool read_terminal_mode(termios& t);

    pid_t pid_ = -1;
    int terminal_master_ = -1;
    std::string terminal_name_;
    std::string out_path_;
    std::string err_path_;
    std::string window_;
    std::string initial_terminal_settings_;
    std::optional<int> exit_status_;
    bool next_arrow_left_ = true;
};

// Waits until the audio server holds a recording stream of process `pid`:
// its recording is under way. False when none came within the time-out.
bool wait_for_recording_stream(pid_t pid, std::chrono::milliseconds timeout);

// Records the null sink's monitor for `seconds` and returns the frequency of
// the strongest tone in it (Hz), its peak amplitude (0..1) and for how long
// it was more than faintly loud.
struct Heard {
    double peak_hz = 0;
    double amplitude = 0;
    double loud_seconds = 0;  // in 20 ms blocks whose RMS is above 0.05
    std::string missed;       // what never happened on the way, "" when all did
};
Heard listen_to_sink(double seconds);
// The same of recorded samples.
Heard heard_in(const std::vector<double>& samples);

// Longest wait for what the program does after a key (a stream started or
// ended, a sound heard, a picture drawn), which a sanitizer or a loaded
// machine slows down.
constexpr std::chrono::milliseconds RESPONSE_LIMIT{10000};

// Presses s in `window` and waits until the program's recording (process
// `pid`) has started and ended, as the audio server shows its stream; what
// never happened, or "".
std::string record_with_s(const std::string& window, pid_t pid);
// The same while a `hz` tone plays into the sink, heard there first.
std::string record_tone_with_s(const std::string& window, pid_t pid, double hz);
// Presses Space in `window` (at `pressed`, when given) and waits until the
// sink plays the `hz` tone of the recording: the playback is under way; what
// never happened, or "".
std::string start_playback(const std::string& window, double hz,
                           std::chrono::steady_clock::time_point* pressed = nullptr);
// Presses Space in `window` and returns what the sink carried over `seconds`
// from the first block of the `hz` tone played back, once the sink is quiet
// again (the playback ended); `missed` names what never came.
Heard play_back_and_listen(const std::string& window, double hz, double seconds);

// Records a second of a `hz` tone played into the sink with the s key, then
// plays it back with Space and returns what the sink carried over 0.8 s of
// it, once it has ended.
Heard record_and_play_back_tone(Program& program, double hz);

// `output` without the lines with which the program says that a take was
// completed with silence ("Recording incomplete: ..."); `count` receives how
// many there were.
std::string without_incomplete_takes(const std::string& output, int* count = nullptr);

// The test sink's name ($WATERFALL_SINK, scripts/with-services), or "".
std::string test_sink_name();

// For as long as it lives, the audio server's default sink and source are
// those of a second null sink (its monitor), which nothing plays into and
// no test listens to; the test sink is then reached only by name. Set back
// to the test sink and removed afterwards.
class DefaultsOnASecondSink {
public:
    DefaultsOnASecondSink();
    ~DefaultsOnASecondSink();
    DefaultsOnASecondSink(const DefaultsOnASecondSink&) = delete;
    DefaultsOnASecondSink& operator=(const DefaultsOnASecondSink&) = delete;
    bool in_force() const { return in_force_; }

private:
    int module_ = -1;
    bool in_force_ = false;
};
// Waits until `window` shows a picture other than `before`: what a key
// changed. An empty picture when none came within RESPONSE_LIMIT.
Image next_picture(const std::string& window, const Image& before);
// Waits until `window` shows a picture for which `shows` holds; an empty
// picture when none came within RESPONSE_LIMIT.
Image wait_for_picture(const std::string& window, const std::function<bool(const Image&)>& shows);

// Path of the program binary under test.
std::string program_path();
// Where a failing test leaves its evidence.
std::string evidence_dir();

}  // namespace e2e
