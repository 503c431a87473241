// Process, window and screenshot plumbing for the black-box tests.
#include "tests/e2e/program_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"
#include "tests/support/waiting.h"

// Starts the tested program as a child process, then drives and watches it from outside through
// temporary files, a pseudo-terminal, /proc and shell tools. The Program constructor forks the
// child with its output going to files, which output() and errors() read afresh on each call.
// running() also reaps the child and stores its exit status, and the waiting calls and the
// destructor build on that. Window calls act on the id stored by wait_for_window, so that call has
// to succeed first. The free functions at the end press a key, wait for a stream, a sound or a
// picture, and report a missing step as text or an empty picture.
extern char** environ;

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened reads as "", so output() is simply empty while the child has not
// yet created its file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// mkdtemp replaces the template's ending in place, hence the writable local string, which then
// holds the real path.
std::string temp_dir() {
    std::string folder = test_support::temp_template("waterfall-e2e");
    if (!mkdtemp(folder.data())) throw std::runtime_error("mkdtemp failed");
    return folder;
}

}  // namespace

// Inside single quotes the shell interprets nothing, so only the quote itself needs care: it
// closes the string, adds an escaped quote and reopens it. it's becomes 'it'\''s', and an empty
// string becomes '', which is still one argument.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The status is -1 both when the shell could not be started and when it ended by a signal;
// otherwise it is the shell's exit code, which for a pipeline is that of its last command. Output
// is appended by byte count, so pictures with zero bytes pass through.
std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Rows are stored one after another, three bytes a pixel: in a picture 1600 wide, (2, 1) starts at
// byte (1600 + 2) * 3 = 4806. Nothing is checked here, so x and y must lie inside the picture.
Image::Pixel Image::at(int x, int y) const {
    size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool Image::save_png(const std::string& path) const {
    std::string ppm = path + ".ppm";
    {
        // The enclosing block ends this stream before convert runs, so the whole picture has been
        // flushed to the file by then.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<long>(rgb.size()));
    }
    int status = 0;
    run_command("convert " + quote(ppm) + " " + quote(path) + " 2>/dev/null", &status);
    std::remove(ppm.c_str());
    return status == 0;
}

ExecArgs::ExecArgs(std::vector<std::string> args, const std::vector<std::string>& env_entries)
    : args_(std::move(args)) {
    // An entry without '=' counts as a name in full, since substr then takes the whole string.
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& o : env_entries) replaced = replaced || name_of(o) == name_of(entry);
        if (!replaced) env_.push_back(entry);
    }
    env_.insert(env_.end(), env_entries.begin(), env_entries.end());
    // The pointers lead into the strings of args_ and env_, so they are taken only once both
    // vectors are complete: a later push_back could move the strings and leave the pointers
    // dangling. execve needs the null pointer at the end of each list.
    for (auto& a : args_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

DefaultsOnASecondSink::DefaultsOnASecondSink() {
    int status = 0;
    const std::string module =
        run_command("pactl load-module module-null-sink sink_name=waterfall_second", &status);
    if (status != 0 || module.empty()) return;
    // pactl prints the index of the loaded module. It is kept before the wait below, so the
    // destructor unloads the sink even if the defaults never took effect.
    module_ = std::stoi(module);
    // pipewire-pulse lists a new sink a moment after loading it.
    const auto end = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        // Setting a default fails while the sink is not yet listed, so both are set again on each
        // round until pactl info confirms them.
        run_command(
            "pactl set-default-sink waterfall_second 2>/dev/null; "
            "pactl set-default-source waterfall_second.monitor 2>/dev/null");
        const std::string info = run_command("pactl info");
        // The line break after the sink's name keeps a longer name with the same beginning from
        // matching.
        in_force_ = info.find("Default Sink: waterfall_second\n") != std::string::npos &&
                    info.find("Default Source: waterfall_second.monitor") != std::string::npos;
        if (in_force_ || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(50ms);
    }
}

std::string test_sink_name() {
    const char* sink = std::getenv("WATERFALL_SINK");
    return sink != nullptr ? sink : "";
}

// The defaults go back to the test sink before the second sink is unloaded, so they do not point
// at a sink that is disappearing. Without a test sink name only the unloading is done.
DefaultsOnASecondSink::~DefaultsOnASecondSink() {
    const std::string sink = test_sink_name();
    if (!sink.empty()) {
        run_command("pactl set-default-sink " + quote(sink) + "; pactl set-default-source " +
                    quote(sink + ".monitor"));
    }
    if (module_ >= 0) run_command("pactl unload-module " + std::to_string(module_));
}

std::string program_path() { return WATERFALL_PROGRAM; }

// mkdir's result is ignored because the directory usually exists already; only the last component
// of the path is created.
std::string evidence_dir() {
    std::string dir = std::string(WATERFALL_EVIDENCE_DIR);
    mkdir(dir.c_str(), 0755);
    return dir;
}

// Returns right after the fork, without waiting for the program to start. A program that could not
// be executed therefore shows up later, as exit status 127 from wait_exit.
Program::Program(const Options& options) {
    std::string dir = temp_dir();
    out_path_ = dir + "/stdout";
    err_path_ = dir + "/stderr";

    if (options.on_terminal) {
        // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal, and
        // O_CLOEXEC keeps the master end out of the program. The other end can be opened only
        // after grantpt and unlockpt.
        terminal_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_master_ < 0 || grantpt(terminal_master_) != 0 ||
            unlockpt(terminal_master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        terminal_name_ = ptsname(terminal_master_);
        // Read before the fork, so the program cannot have changed anything yet.
        initial_terminal_settings_ = terminal_settings();
    }

    std::vector<std::string> args{options.program.empty() ? program_path() : options.program};
    args.insert(args.end(), options.args.begin(), options.args.end());
    // Built before the fork, so the child only has to pass finished pointers to execve.
    ExecArgs exec_args(args, options.env);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setsid();  // no controlling terminal unless we give it one
        // The signal cases end it with signals that would dump core.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        int in = open("/dev/null", O_RDONLY);
        if (options.on_terminal) {
            int slave = open(terminal_name_.c_str(), O_RDWR);
            // Only a session leader without a controlling terminal can take one this way, which
            // the setsid above provides.
            ioctl(slave, TIOCSCTTY, 0);
            in = slave;
        }
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The two files have been created by now but stay empty, so output() and errors() return
        // "" in this mode.
        if (options.streams == Streams::null_device) {
            in = open("/dev/null", O_RDONLY);
            out = err = open("/dev/null", O_WRONLY);
        }
        // A child that could not open its streams runs nothing, rather than
        // writing into the test's own.
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Closed only after the streams were set up, so the program starts with 0, 1 and 2 free
        // and the first file it opens gets descriptor 0.
        if (options.streams == Streams::closed) {
            close(0);
            close(1);
            close(2);
        }
        execve(exec_args.argv()[0], exec_args.argv(), exec_args.envp());
        // Reached only if execve failed. _exit skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
}

// running() reaps a child that has already ended, so the kill reaches only a process not yet
// waited for, whose pid cannot have been reused. SIGKILL also ends a stopped program. The files go
// before the directory because rmdir removes only an empty one.
Program::~Program() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_master_ >= 0) close(terminal_master_);
    std::string dir = out_path_.substr(0, out_path_.rfind('/'));
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
    rmdir(dir.c_str());
}

std::string Program::output() const { return read_file(out_path_); }
std::string Program::errors() const { return read_file(err_path_); }

bool Program::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    // A last look after the deadline catches text that arrived during the final sleep, and gives a
    // zero time-out one check.
    return output().find(text) != std::string::npos;
}

// Searches at least once, so a time-out of 0 ms is a single look; wait_for_window uses it that
// way.
std::string find_window(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string id = run_command(
            "xdotool search --onlyvisible --name '^s = record,' 2>/dev/null | head -n1");
        if (!id.empty() || std::chrono::steady_clock::now() >= end) return id;
        std::this_thread::sleep_for(50ms);
    }
}

// Focus and key go in one xdotool call, because the key is sent to whichever window has the focus.
// The five-second limit keeps a hanging X server from blocking the test.
void press_key(const std::string& window, const std::string& keysym) {
    run_command("timeout 5 xdotool windowfocus " + window + " key " + quote(keysym) +
                " 2>/dev/null");
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    // pid (name) state ...: the name may hold blanks and parentheses.
    const auto close = line.rfind(')');
    // The state letter stands two places after the last parenthesis: in "7 (a b) S 1" that
    // parenthesis is at index 6 and the S at 8. A child that has ended but is not yet reaped still
    // has its entry and gives 'Z'.
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '\0';
}

// Gives up as soon as the program ends, rather than waiting out the time. The old id is cleared
// first, so window() is "" after a failed wait.
std::string Program::wait_for_window(std::chrono::milliseconds timeout) {
    window_ = "";
    auto end = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < end) {
        window_ = find_window(0ms);
        if (!window_.empty()) break;
        std::this_thread::sleep_for(50ms);
    }
    return window_;
}

void Program::key(const std::string& keysym) { press_key(window_, keysym); }

void Program::resize(int width, int height) {
    run_command("timeout 5 xdotool windowsize " + window_ + " " + std::to_string(width) + " " +
                std::to_string(height) + " 2>/dev/null");
}

Image screenshot_of(const std::string& window) {
    Image img;
    std::string ppm =
        run_command("timeout 5 import -silent -window " + window + " -depth 8 ppm:- 2>/dev/null");
    // P6 <width> <height> <max> <data>
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    in >> magic >> img.width >> img.height >> max;
    // Exactly one blank separates the header from the pixels. It is read as a single character
    // because the first pixel bytes may themselves look like white space, which >> would skip.
    in.get();
    // When import fails its output is empty and the magic stays blank, so callers recognise a
    // failed screenshot by a width of 0.
    if (magic != "P6" || img.width <= 0 || img.height <= 0) return Image{};
    img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
    in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<long>(img.rgb.size()));
    return img;
}

Image Program::screenshot() { return screenshot_of(window_); }

void Program::type_on_terminal(const std::string& bytes) {
    if (terminal_master_ >= 0) {
        ssize_t n = write(terminal_master_, bytes.data(), bytes.size());
        (void)n;
    }
}

termios Program::terminal_mode() {
    termios t{};
    read_terminal_mode(t);
    return t;
}

// Opens the program's end of the terminal by name for each reading, again without making it the
// test's controlling terminal. On false, t is left as the caller set it.
bool Program::read_terminal_mode(termios& t) {
    const int fd = open(terminal_name_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    tcgetattr(fd, &t);
    close(fd);
    return true;
}

// Gives -1 when the terminal cannot be asked, so that a failure differs from 0, an empty queue.
int Program::terminal_bytes_waiting() {
    const int fd = open(terminal_name_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    int waiting = -1;
    if (ioctl(fd, FIONREAD, &waiting) != 0) waiting = -1;
    close(fd);
    return waiting;
}

// Flags and control characters become one line of hexadecimal fields, so two states can be
// compared as strings and a difference read in a failure message. It is "" if the terminal cannot
// be opened.
std::string Program::terminal_settings() {
    termios t{};
    if (!read_terminal_mode(t)) return "";
    std::ostringstream s;
    s << std::hex << t.c_iflag << ":" << t.c_oflag << ":" << t.c_cflag << ":" << t.c_lflag;
    for (cc_t c : t.c_cc) s << ":" << static_cast<int>(c);
    return s.str();
}

bool Program::answers_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The readout's three lines, in the lower-left corner.
    const auto readout = [](const Image& img) {
        std::vector<std::uint8_t> area;
        // A smaller or failed picture gives an empty area, which keeps at() inside the picture and
        // is not taken for an answer below.
        if (img.width < 320 || img.height < 110) return area;
        for (int y = img.height - 110; y < img.height - 30; ++y)
            for (int x = 10; x < 320; ++x) {
                const Image::Pixel p = img.at(x, y);
                area.push_back(is_white(p) ? 1 : 0);
            }
        return area;
    };
    const std::vector<std::uint8_t> before = readout(screenshot());
    // The direction flips after each press, even if no answer comes, so the next call moves the
    // other way.
    key(next_arrow_left_ ? "Left" : "Right");
    next_arrow_left_ = !next_arrow_left_;
    while (running()) {
        const std::vector<std::uint8_t> now = readout(screenshot());
        // A change alone is not enough: more than 100 of the area's 310 * 80 = 24800 pixels must
        // be white, so a frame with the readout wiped but not yet redrawn does not count.
        if (!now.empty() && now != before && std::count(now.begin(), now.end(), 1) > 100)
            return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool Program::wait_for_stream(const std::string& kind, std::chrono::milliseconds limit) {
    return test_support::wait_until([&] { return !audio_test::server_objects(kind, pid_).empty(); },
                                    limit, 20ms);
}

bool Program::wait_for_no_stream(const std::string& kind, std::chrono::milliseconds limit) {
    return test_support::wait_until([&] { return audio_test::server_objects(kind, pid_).empty(); },
                                    limit, 20ms);
}

void Program::send_signal(int signal) { kill(pid_, signal); }

// Asks without blocking and stores the status when the child has ended; later calls then answer
// from it, since a child can be reaped only once. Exit code 3 is stored as 3, an end by SIGTERM as
// -15. A stopped child still counts as running.
bool Program::running() {
    if (exit_status_ || pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return false;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return exit_status_;
}

bool wait_for_recording_stream(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (audio_test::server_objects("source-outputs", pid).empty()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

Heard listen_to_sink(double seconds) { return heard_in(audio_test::record_sink(seconds)); }

Heard heard_in(const std::vector<double>& x) {
    Heard heard;
    for (double v : x) heard.amplitude = std::max(heard.amplitude, std::abs(v));
    // 882 samples are 20 ms at 44100 a second. A full-scale 0.1 sine has an RMS of about 0.07 and
    // so counts as loud; an incomplete block at the end is left out.
    constexpr size_t BLOCK = 882;  // 20 ms
    for (size_t start = 0; start + BLOCK <= x.size(); start += BLOCK) {
        double energy = 0;
        for (size_t i = start; i < start + BLOCK; ++i) energy += x[i] * x[i];
        if (std::sqrt(energy / BLOCK) > 0.05) heard.loud_seconds += 0.02;
    }
    // Goertzel power over 10 Hz steps finds the strongest tone cheaply,
    // summed over 0.1 s pieces: a piece's main lobe spans its neighbouring
    // steps, whereas over the whole of a long sound a tone between two steps
    // (1005 Hz) would fall between their main lobes, and the strongest step
    // would be a side lobe's.
    constexpr size_t PIECE = 4410;
    double best = 0;
    // The result is a multiple of 10 Hz, so compare it with a tolerance. Silence, or fewer samples
    // than one piece, gives no power at any step and leaves peak_hz at 0.
    for (int hz = 100; hz <= 5000; hz += 10) {
        double power = 0;
        for (size_t start = 0; start + PIECE <= x.size(); start += PIECE)
            power += audio_test::tone_power(x.data() + start, PIECE, hz);
        if (power > best) {
            best = power;
            heard.peak_hz = hz;
        }
    }
    return heard;
}

std::string record_with_s(const std::string& window, pid_t pid) {
    press_key(window, "s");
    // The start has to be seen first: right after the key press no stream exists yet, and waiting
    // only for its absence would succeed at once.
    if (!audio_test::wait_until_stream("source-outputs", pid, RESPONSE_LIMIT))
        return "the program's recording never started";
    if (!audio_test::wait_until_no_stream("source-outputs", pid, RESPONSE_LIMIT))
        return "the program's recording never ended";
    return "";
}

std::string without_incomplete_takes(const std::string& output, int* count) {
    static const std::regex INCOMPLETE(
        "Recording incomplete: the input stopped delivering, the last [0-9]\\.[0-9]{2} s are "
        "silence\\.");
    std::string kept;
    int dropped = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The whole line must match, so a line that merely contains the message is kept.
        if (std::regex_match(line, INCOMPLETE)) {
            ++dropped;
            continue;
        }
        kept += line;
        // getline reaches the end of the input only on a last line without a line break, so that
        // one gets none either: "a\nb" comes back unchanged, and so does "a\n".
        if (!lines.eof()) kept += '\n';
    }
    if (count != nullptr) *count = dropped;
    return kept;
}

std::string record_tone_with_s(const std::string& window, pid_t pid, double hz) {
    // Long enough for the program's slowest start of the recording; stopped
    // once it has ended.
    const audio_test::TonePlayer tone(hz, 0.5, 2.0 + RESPONSE_LIMIT.count() / 1000.0);
    // Checked before the key is pressed, so the tone is already in the sink's monitor when the
    // recording begins.
    if (!tone.heard()) return "the tone never reached the sink's monitor";
    return record_with_s(window, pid);
}

std::string start_playback(const std::string& window, double hz,
                           std::chrono::steady_clock::time_point* pressed) {
    // Listening starts before the key press, so the beginning of the playback cannot be missed.
    audio_test::SinkListener listener(RESPONSE_LIMIT);
    if (!listener.started()) return "the sink's monitor delivered nothing";
    // Taken before xdotool runs, so a delay measured from it includes the time to deliver the key.
    if (pressed != nullptr) *pressed = std::chrono::steady_clock::now();
    press_key(window, "space");
    if (!listener.wait_until(audio_test::tone_of(hz, 0.25), 0, RESPONSE_LIMIT))
        return "the playback was never heard";
    return "";
}

Heard play_back_and_listen(const std::string& window, double hz, double seconds) {
    press_key(window, "space");
    const std::vector<double> samples = audio_test::record_sound(hz, seconds, RESPONSE_LIMIT);
    Heard heard = heard_in(samples);
    if (samples.empty())
        heard.missed = "the playback was never heard";
    else if (!audio_test::wait_until_quiet(RESPONSE_LIMIT))
        heard.missed = "the sink never fell quiet after the playback";
    return heard;
}

// A failed recording is returned at once in `missed`, without pressing Space. The program's window
// must have been found beforehand.
Heard record_and_play_back_tone(Program& program, double hz) {
    const std::string recording = record_tone_with_s(program.window(), program.pid(), hz);
    if (!recording.empty()) {
        Heard heard;
        heard.missed = recording;
        return heard;
    }
    return play_back_and_listen(program.window(), hz, 0.8);
}

Image wait_for_picture(const std::string& window, const std::function<bool(const Image&)>& shows) {
    Image picture;
    const bool shown = test_support::wait_until(
        [&] {
            // Each try overwrites the picture, so the one returned is the very one that `shows`
            // accepted, not a later screenshot. Failed screenshots are not passed to `shows`.
            picture = screenshot_of(window);
            return picture.width > 0 && shows(picture);
        },
        RESPONSE_LIMIT, 0ms);
    return shown ? picture : Image{};
}

// Take `before` ahead of the key press; otherwise it may already show the change, and the wait
// would need a further one. An empty `before` is satisfied by the first successful screenshot.
Image next_picture(const std::string& window, const Image& before) {
    return wait_for_picture(window, [&before](const Image& now) {
        return now.width != before.width || now.height != before.height || now.rgb != before.rgb;
    });
}

}  // namespace e2e
