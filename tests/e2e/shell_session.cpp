// An interactive shell on a pseudo-terminal, for the job-control tests.
#include "tests/e2e/shell_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/e2e/program_driver.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The terminal by default ends each output line with "\r\n"; with the "\r" gone, callers can
// search for markers that end in a plain "\n".
std::string without_returns(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

}  // namespace

Shell::Shell(const std::string& shell) : name_(shell) {
    // O_CLOEXEC keeps the master side out of the shell and its jobs, which hold only the slave
    // side.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_name_ = ptsname(master_);

    // A plain prompt and no escape sequences of a line editor; nothing read
    // from the user's start-up files.
    std::vector<std::string> args{shell};
    if (shell == "bash") args.insert(args.end(), {"--norc", "--noprofile"});
    args.emplace_back("-i");
    // Built before the fork, so that the child only has to hand over ready pointers.
    ExecArgs exec_args(args,
                       {"TERM=dumb", "PS1=$ ", "ENV=", "INPUTRC=/dev/null", "HISTFILE=/dev/null"});

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A new session has no controlling terminal yet, which TIOCSCTTY requires; without one the
        // shell would have no job control.
        setsid();
        const int slave = open(slave_name_.c_str(), O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        // As from a login: nothing ignored, nothing blocked.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        // A blocked-signal mask survives exec, just as ignored signals do, so both are reset
        // before the shell starts.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvpe(exec_args.argv()[0], exec_args.argv(), exec_args.envp());
        // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied
        // from the test process.
        _exit(127);
    }
    // Started after the fork, so the child is not copied while this thread holds the mutex.
    reader_ = std::thread([this] { read_terminal(); });
}

Shell::~Shell() {
    // Jobs go first, while the shell still lives to reap them: a killed job stays listed as its
    // child until then. Each gets about a second (100 waits of 10 ms) before the loop gives up.
    for (pid_t job = child(0ms); job > 0; job = child(0ms)) {
        kill(job, SIGKILL);
        for (int i = 0; i < 100 && child(0ms) == job; ++i) std::this_thread::sleep_for(10ms);
        if (child(0ms) == job) break;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // The reader must have ended before the descriptor it polls is closed.
    stop_ = true;
    reader_.join();
    close(master_);
}

bool Shell::alive() {
    int status = 0;
    // With WNOHANG, 0 means the shell has not ended. The call that finds it ended also reaps it,
    // and later ones get -1, so the answer stays false.
    return waitpid(pid_, &status, WNOHANG) == 0;
}

void Shell::read_terminal() {
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit bounds how long the destructor waits for this thread to notice stop_.
        if (poll(&p, 1, 20) != 1) continue;
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            // The shell is gone (EIO) until the object is.
            std::this_thread::sleep_for(20ms);
            continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        transcript_.append(buf, static_cast<std::size_t>(n));
    }
}

void Shell::type(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string Shell::transcript() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return without_returns(transcript_);
}

// `from` counts characters of transcript(), without the returns. Text is only ever appended, so a
// position taken earlier stays valid.
bool Shell::wait_for(const std::string& text, std::size_t from, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string t = transcript();
        if (t.size() > from && t.find(text, from) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
}

std::optional<std::string> Shell::output_of(const std::string& command,
                                            std::chrono::milliseconds timeout) {
    // The markers as printed differ from the line as typed (and echoed).
    const std::string n = std::to_string(++marker_);
    const std::string begin = "<<B" + n + ">>\n";
    const std::string end = "<<E" + n + ">>\n";
    const std::size_t from = transcript().size();
    // For marker 3 the echoed line holds '<<B'3'>>' with its quotes, while the shell prints
    // <<B3>>. A fresh number per call keeps earlier output from matching.
    run("echo '<<B'" + n + "'>>'; " + command + "; echo '<<E'" + n + "'>>'");
    if (!wait_for(end, from, timeout)) return std::nullopt;
    const std::string t = transcript();
    const std::size_t b = t.find(begin, from);
    const std::size_t e = t.find(end, from);
    if (b == std::string::npos || e < b) return std::nullopt;
    std::string out = t.substr(b + begin.size(), e - b - begin.size());
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::optional<std::string> Shell::last_status(std::chrono::milliseconds timeout) {
    // Printed as <<S7=1>>, typed (and echoed) as <<S'7'=...: only the
    // shell's answer matches.
    const std::string n = std::to_string(++marker_);
    const std::string mark = "<<S" + n + "=";
    const std::size_t from = transcript().size();
    run("echo '<<S'" + n + "'='$?'>>'");
    if (!wait_for(mark, from, timeout)) return std::nullopt;
    const std::size_t at = transcript().find(mark, from) + mark.size();
    // The status may arrive in pieces, so the closing >> is awaited too: <<S7=148>> yields "148".
    if (!wait_for(">>", at, timeout)) return std::nullopt;
    const std::string t = transcript();
    return t.substr(at, t.find(">>", at) - at);
}

termios Shell::settings() {
    termios t{};
    // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal. If
    // the open fails, the settings come back all zero.
    const int fd = open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        tcgetattr(fd, &t);
        close(fd);
    }
    return t;
}

pid_t Shell::child(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    const std::string path =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    for (;;) {
        // Opened afresh on each pass, since the kernel lists the children as they are at reading;
        // only the first is taken.
        std::ifstream children(path);
        pid_t pid = -1;
        if (children >> pid) return pid;
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(10ms);
    }
}

// Gives, for example, "icanon echo isig -tostop min=1 time=0", so two states compare as strings
// and a mismatch is readable.
std::string describe(const termios& t) {
    std::string s;
    s += (t.c_lflag & ICANON) != 0 ? "icanon" : "-icanon";
    s += (t.c_lflag & ECHO) != 0 ? " echo" : " -echo";
    s += (t.c_lflag & ISIG) != 0 ? " isig" : " -isig";
    s += (t.c_lflag & TOSTOP) != 0 ? " tostop" : " -tostop";
    s += " min=" + std::to_string(t.c_cc[VMIN]) + " time=" + std::to_string(t.c_cc[VTIME]);
    return s;
}

}  // namespace e2e
