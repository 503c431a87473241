// An interactive shell with job control on a pseudo-terminal of its own,
// driven by typing into the terminal as a user does: commands, Ctrl-Z, fg, bg.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace e2e {

class Shell {
public:
    // `shell` is "bash" (with its line editor) or "dash" (Debian's sh), started
    // interactive (-i) with no start-up files; the environment is the test's.
    explicit Shell(const std::string& shell);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    bool alive();

    // Bytes as if typed on the keyboard ("\x1a" is Ctrl-Z).
    void type(const std::string& bytes);
    // A command line, then Enter.
    void run(const std::string& line) { type(line + "\n"); }
    // Runs `command` and returns what it printed, line breaks as "\n"; nullopt
    // when it does not finish within the time-out.
    std::optional<std::string> output_of(const std::string& command,
                                         std::chrono::milliseconds timeout);
    // The exit status of the command line before, as the shell has it in $?
    // (output_of cannot show it: its own marker's echo comes first).
    std::optional<std::string> last_status(std::chrono::milliseconds timeout);

    // Everything the terminal showed so far (the typed lines echoed, the
    // shell's prompts and reports, what its jobs printed).
    std::string transcript();
    // Waits until the transcript, from position `from` on, holds `text`.
    bool wait_for(const std::string& text, std::size_t from, std::chrono::milliseconds timeout);

    // The terminal's settings now, read directly.
    termios settings();
    // The shell's only child (the job it started), or -1 when there is none
    // within the time-out.
    pid_t child(std::chrono::milliseconds timeout);

private:
    void read_terminal();

    std::string name_;
    int master_ = -1;
    std::string slave_name_;
    pid_t pid_ = -1;
    int marker_ = 0;
    std::mutex mutex_;
    std::string transcript_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The settings that matter to a shell and a user: line editing, echo,
// signals, and when a read returns.
std::string describe(const termios& t);

}  // namespace e2e
