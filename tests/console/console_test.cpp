// The console key test on a real pseudo-terminal: a child process makes the
// terminal its controlling one (standard input redirected elsewhere), and the
// parent types into the master side and watches the terminal's settings.
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace {

constexpr int TIMEOUT_MS = 5000;

// Report bytes from the child; a go byte from the parent.
int report_fd = -1;
int go_fd = -1;
void report(char c) {
    if (write(report_fd, &c, 1) != 1) _exit(90);
}
void wait_for_go() {
    char c = 0;
    if (read(go_fd, &c, 1) != 1) _exit(94);
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_name_ = ptsname(master_);
        // Kept open by the parent so the terminal's settings can be read
        // before and after the child.
        slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave_, 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        reports_ = fds[0];
        report_write_ = fds[1];
        ASSERT_EQ(pipe(fds), 0);
        go_read_ = fds[0];
        go_ = fds[1];
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, reports_, report_write_, go_read_, go_})
            if (fd >= 0) close(fd);
    }

    // Forks a child whose controlling terminal is the pseudo-terminal (or none,
    // when `with_terminal` is false) and whose standard input is /dev/null.
    void start_child(const std::function<void()>& body, bool with_terminal = true) {
        std::fflush(stdout);
        std::fflush(stderr);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ != 0) {
            close(report_write_);
            report_write_ = -1;
            close(go_read_);
            go_read_ = -1;
            return;
        }
        close(reports_);
        close(go_);
        go_fd = go_read_;
        close(master_);
        close(slave_);
        report_fd = report_write_;
        if (setsid() < 0) _exit(91);
        if (with_terminal) {
            const int tty = open(slave_name_.c_str(), O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(92);
            close(tty);
        }
        // An inherited "ignore" (nohup) would keep the signal cases alive, and
        // a sanitizer's fault handlers would end them its own way.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0) _exit(93);
        body();
        std::exit(0);
    }

    // The next report byte of the child, or 0 after the timeout.
    char next_report() {
        pollfd p{reports_, POLLIN, 0};
        if (poll(&p, 1, TIMEOUT_MS) != 1) return 0;
        char c = 0;
        return read(reports_, &c, 1) == 1 ? c : '\0';
    }

    // Waits for the child to end; its wait status, or -1 after the timeout.
    int wait_child() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            usleep(5000);
        }
        return -1;
    }

    termios settings() {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return t;
    }

    void expect_restored() {
        const termios after = settings();
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_EQ(after.c_cflag, before_.c_cflag);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(std::memcmp(after.c_cc, before_.c_cc, sizeof after.c_cc), 0);
    }

    // For a mode applied by a signal handler of the child's.
    bool wait_for_console_mode() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        while (std::chrono::steady_clock::now() < deadline) {
            if ((settings().c_lflag & ICANON) == 0) return true;
            usleep(5000);
        }
        return false;
    }
    void expect_console_mode() {
        const termios t = settings();
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
        EXPECT_EQ(t.c_lflag & ECHO, 0u);
        EXPECT_NE(t.c_lflag & ISIG, 0u);
        // A shell left with the mode reads a byte, not an end-of-file.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
    termios before_{};
    int reports_ = -1;
    int report_write_ = -1;
    int go_read_ = -1;
    int go_ = -1;
    pid_t pid_ = -1;
};

TEST_F(Terminal, KeystrokeIsSeenAndStaysReadable) {
    start_child([] {
        report(console_key_waiting() ? 'T' : 'F');
        bool seen = false;
        for (int i = 0; i < 400 && !seen; ++i) {
            seen = console_key_waiting();
            if (!seen) usleep(5000);
        }
        report(seen ? 'T' : 'F');
        report(console_key_waiting() ? 'T' : 'F');  // asking again consumes nothing
        const int tty = open("/dev/tty", O_RDONLY);
        char c = 0;
        report(tty >= 0 && read(tty, &c, 1) == 1 ? c : '?');
        report(console_key_waiting() ? 'T' : 'F');
    });
    ASSERT_EQ(next_report(), 'F') << "nothing typed yet";
    expect_console_mode();
    ASSERT_EQ(write(master_, "k", 1), 1);
    EXPECT_EQ(next_report(), 'T') << "typed key not seen";
    EXPECT_EQ(next_report(), 'T') << "key gone after the test";
    EXPECT_EQ(next_report(), 'k') << "key not readable afterwards";
    EXPECT_EQ(next_report(), 'F') << "key still reported after it was read";
    // No echo: nothing came back on the master side.
    pollfd p{master_, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0);
    const int status = wait_child();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored();
}

struct ending {
    const char* name;
    int signal;                  // 0: std::exit; otherwise sent by kill
    const char* typed{nullptr};  // or typed into the terminal instead
};

void PrintTo(const ending& c, std::ostream* os) { *os << c.name; }

class TerminalEnding : public Terminal, public ::testing::WithParamInterface<ending> {};

TEST_P(TerminalEnding, SettingsRestored) {
    const ending e = GetParam();
    start_child([e] {
        console_key_waiting();
        report('R');
        if (e.signal == 0) {
            wait_for_go();
            std::exit(0);
        }
        for (;;) pause();
    });
    ASSERT_EQ(next_report(), 'R');
    expect_console_mode();
    if (e.signal == 0) {
        ASSERT_EQ(write(go_, "g", 1), 1);
    } else if (e.typed != nullptr) {
        ASSERT_EQ(write(master_, e.typed, 1), 1);
    } else {
        ASSERT_EQ(kill(pid_, e.signal), 0);
    }
    const int status = wait_child();
    ASSERT_NE(status, -1) << "child did not end";
    if (e.signal == 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
        // Ended by the signal's own default action, as without the handler.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal) << status;
    }
    expect_restored();
}

// Every signal whose default action ends the process.
const ending ENDINGS[] = {
    {"exit", 0},
    {"sighup", SIGHUP},
    {"sigint", SIGINT},
    {"typed_ctrl_c", SIGINT, "\x03"},
    {"sigquit", SIGQUIT},
    {"typed_ctrl_backslash", SIGQUIT, "\x1c"},
    {"sigill", SIGILL},
    {"sigtrap", SIGTRAP},
    {"sigabrt", SIGABRT},
    {"sigbus", SIGBUS},
    {"sigfpe", SIGFPE},
    {"sigusr1", SIGUSR1},
    {"sigsegv", SIGSEGV},
    {"sigusr2", SIGUSR2},
    {"sigpipe", SIGPIPE},
    {"sigalrm", SIGALRM},
    {"sigterm", SIGTERM},
    {"sigstkflt", SIGSTKFLT},
    {"sigxcpu", SIGXCPU},
    {"sigxfsz", SIGXFSZ},
    {"sigvtalrm", SIGVTALRM},
    {"sigprof", SIGPROF},
    {"sigio", SIGIO},
    {"sigpwr", SIGPWR},
    {"sigsys", SIGSYS},
    {"sigrtmin", SIGRTMIN},
    {"sigrtmax", SIGRTMAX},
};

INSTANTIATE_TEST_SUITE_P(Endings, TerminalEnding, ::testing::ValuesIn(ENDINGS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Terminal, ReturnFromMainRestores) {
    start_child([] {
        // The probe finds the report and go pipes at fds 3 and 4.
        const int report_copy = fcntl(report_fd, F_DUPFD, 10);
        const int go_copy = fcntl(go_fd, F_DUPFD, 10);
        if (dup2(report_copy, 3) < 0 || dup2(go_copy, 4) < 0) _exit(95);
        execl(CONSOLE_PROBE, CONSOLE_PROBE, static_cast<char*>(nullptr));
        _exit(96);
    });
    ASSERT_EQ(next_report(), 'R');
    expect_console_mode();
    ASSERT_EQ(write(go_, "g", 1), 1);
    const int status = wait_child();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored();
}

TEST_F(Terminal, NoControllingTerminalAnswersNo) {
    ASSERT_EQ(write(master_, "k", 1), 1);  // a key waits, but not on its terminal
    start_child(
        [] {
            report(console_key_waiting() ? 'T' : 'F');
            report(console_key_waiting() ? 'T' : 'F');
        },
        false);
    EXPECT_EQ(next_report(), 'F');
    EXPECT_EQ(next_report(), 'F');
    const int status = wait_child();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_restored();
}

// A handler installed before ours (a sanitizer's fault report) still runs,
// and finds the settings already given back. Should it return, the program
// runs on and has its mode again.
int earlier_tty = -1;
bool earlier_returns = false;
extern "C" void earlier_handler(int, siginfo_t*, void*) {
    termios now{};
    report(tcgetattr(earlier_tty, &now) == 0 && (now.c_lflag & ICANON) != 0 ? 'Y' : 'N');
    if (!earlier_returns) _exit(42);
}

class EarlierHandler : public Terminal, public ::testing::WithParamInterface<bool> {};

TEST_P(EarlierHandler, RunsAfterTheRestore) {
    const bool returns = GetParam();
    start_child([returns] {
        earlier_tty = open("/dev/tty", O_RDONLY);
        earlier_returns = returns;
        struct sigaction act = {};
        act.sa_sigaction = earlier_handler;
        act.sa_flags = SA_SIGINFO | SA_RESTART;  // the wait for go goes on
        sigemptyset(&act.sa_mask);
        sigaction(SIGUSR1, &act, nullptr);
        console_key_waiting();
        report('R');
        wait_for_go();
        std::exit(0);
    });
    ASSERT_EQ(next_report(), 'R');
    expect_console_mode();
    ASSERT_EQ(kill(pid_, SIGUSR1), 0);
    EXPECT_EQ(next_report(), 'Y') << "the earlier handler did not run, or before the restore";
    if (returns) {
        EXPECT_TRUE(wait_for_console_mode());
        expect_console_mode();
        ASSERT_EQ(write(go_, "g", 1), 1);
    }
    const int status = wait_child();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (returns ? 0 : 42)) << status;
    expect_restored();
}

INSTANTIATE_TEST_SUITE_P(EndsOrReturns, EarlierHandler, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "returns" : "ends"; });

// Job control in miniature: the child leads the session as a shell does and
// runs the grandchild as its job, in a process group of its own, in the
// foreground or the background. The parent tells the shell what to do (fg,
// bg, SIGSTOP, wait for the job) and the job what to do (the key test, exit).
class JobControl : public Terminal {
protected:
    void SetUp() override {
        Terminal::SetUp();
        ASSERT_EQ(pipe(shell_commands_), 0);
        ASSERT_EQ(pipe(job_commands_), 0);
    }
    void TearDown() override {
        // The job ends when its command pipe closes.
        for (int fd : {shell_commands_[0], shell_commands_[1], job_commands_[0], job_commands_[1]})
            if (fd >= 0) close(fd);
        Terminal::TearDown();
    }

    void start_job(bool foreground) {
        start_child([this, foreground] { run_shell(foreground); });
        close(shell_commands_[0]);
        close(job_commands_[0]);
        shell_commands_[0] = job_commands_[0] = -1;
        ASSERT_EQ(next_report(), 'R') << "the job did not start";
    }
    void tell_shell(char command) { ASSERT_EQ(write(shell_commands_[1], &command, 1), 1); }
    // The job's key test; 'T' or 'F', or 0 when the job does not answer.
    char key_test() {
        const char k = 'k';
        if (write(job_commands_[1], &k, 1) != 1) return 0;
        return next_report();
    }
    // Starts the job in the foreground and lets its key test take the terminal.
    void start_job_with_mode() {
        start_job(true);
        EXPECT_EQ(key_test(), 'F');
        expect_console_mode();
    }
    void stop_with_ctrl_z() {
        ASSERT_EQ(write(master_, "\x1a", 1), 1);
        EXPECT_EQ(wait_job(), std::make_pair('S', SIGTSTP)) << "not stopped by the Ctrl-Z";
    }
    // Ends the job; it must exit by itself, never stopped (SIGTTOU) on its way.
    void end_job_expect_restored() {
        const char x = 'x';
        ASSERT_EQ(write(job_commands_[1], &x, 1), 1);
        EXPECT_EQ(wait_job(), std::make_pair('X', 0)) << "not a plain exit";
        expect_restored();
    }
    // What the shell saw the job do: {'S', stop signal}, {'X', exit status}
    // or {'K', ending signal}.
    std::pair<char, int> wait_job() {
        tell_shell('w');
        const char what = next_report();
        return {what, static_cast<unsigned char>(next_report())};
    }
    int typed_bytes_waiting() {
        int n = 0;
        return ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
    }
    // Types into the terminal and waits until the bytes can be read on its
    // side (a pseudo-terminal passes them on a moment later).
    void type(const std::string& bytes) {
        const int before = typed_bytes_waiting();
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        for (int i = 0; i < 1000 && typed_bytes_waiting() == before; ++i) usleep(1000);
        ASSERT_GT(typed_bytes_waiting(), before);
    }

private:
    // In the child. Ignores SIGTTOU, as shells do to hand the terminal around.
    void run_shell(bool foreground) {
        signal(SIGTTOU, SIG_IGN);
        const int tty = open(slave_name_.c_str(), O_RDWR);
        int started[2];
        if (tty < 0 || pipe(started) != 0) _exit(97);
        const pid_t job = fork();
        if (job == 0) {
            close(started[1]);
            char c = 0;
            if (read(started[0], &c, 1) != 1) _exit(98);
            signal(SIGTTOU, SIG_DFL);
            run_job();
        }
        setpgid(job, job);
        if (foreground) tcsetpgrp(tty, job);
        if (write(started[1], "g", 1) != 1) _exit(99);
        char c = 0;
        while (read(shell_commands_[0], &c, 1) == 1) {
            if (c == 'f') tcsetpgrp(tty, job);
            if (c == 'f' || c == 'b') kill(-job, SIGCONT);
            if (c == 's') kill(-job, SIGSTOP);
            if (c != 'w') continue;
            int st = 0;
            if (waitpid(job, &st, WUNTRACED) != job) _exit(100);
            tcsetpgrp(tty, getpgrp());
            if (WIFSTOPPED(st)) {
                report('S');
                report(static_cast<char>(WSTOPSIG(st)));
            } else {
                report(WIFEXITED(st) ? 'X' : 'K');
                report(static_cast<char>(WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st)));
            }
        }
        _exit(0);
    }
    // In the grandchild.
    [[noreturn]] void run_job() {
        setpgid(0, 0);
        console_open();
        report('R');
        char c = 0;
        while (read(job_commands_[0], &c, 1) == 1) {
            if (c == 'k') report(console_key_waiting() ? 'T' : 'F');
            if (c == 'x') std::exit(0);
        }
        _exit(0);
    }

    int shell_commands_[2] = {-1, -1};
    int job_commands_[2] = {-1, -1};
};

TEST_F(JobControl, StartedInTheBackgroundLeavesTheTerminalAlone) {
    start_job(false);
    type("q\n");  // a line: the terminal stays canonical
    EXPECT_EQ(key_test(), 'F') << "a key typed for the foreground job counted, or the job stopped";
    expect_restored();
    EXPECT_EQ(typed_bytes_waiting(), 2) << "the line is the foreground job's";
    end_job_expect_restored();
}

TEST_F(JobControl, CtrlZGivesTheSettingsBackAndFgTakesThemAgain) {
    start_job_with_mode();
    stop_with_ctrl_z();
    expect_restored();
    tell_shell('f');
    EXPECT_TRUE(wait_for_console_mode()) << "the mode did not come back on SIGCONT";
    expect_console_mode();
    type("q");
    EXPECT_EQ(key_test(), 'T');
    end_job_expect_restored();
}

TEST_F(JobControl, CtrlZThenBgLeavesTheTerminalAloneToTheEnd) {
    start_job_with_mode();
    stop_with_ctrl_z();
    tell_shell('b');
    type("q\n");  // a line: the terminal is canonical again
    EXPECT_EQ(key_test(), 'F') << "a key typed for the foreground job counted, or the job stopped";
    expect_restored();
    end_job_expect_restored();
}

TEST_F(JobControl, BackgroundJobBroughtToTheForegroundTakesTheMode) {
    start_job(false);
    EXPECT_EQ(key_test(), 'F');
    expect_restored();
    tell_shell('f');
    EXPECT_TRUE(wait_for_console_mode()) << "no mode on SIGCONT in the foreground";
    end_job_expect_restored();
}

// SIGSTOP gives no chance to restore, and a shell may then put its own
// settings back: the mode returns on fg, and the end restores the settings
// found at the start.
TEST_F(JobControl, SigstopKeepsTheFirstSavedSettings) {
    start_job_with_mode();
    tell_shell('s');
    EXPECT_EQ(wait_job(), std::make_pair('S', SIGSTOP));
    expect_console_mode();  // left as it was
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before_), 0);
    tell_shell('f');
    EXPECT_TRUE(wait_for_console_mode());
    end_job_expect_restored();
}

TEST(SleepMs, SleepsAtLeastThatLong) {
    const auto start = std::chrono::steady_clock::now();
    sleep_ms(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
