// The console key test on the controlling terminal, and sleeping.
//
// The terminal is switched to non-canonical mode without echo on first use so
// that a single keystroke is visible without Enter and does not clutter the
// window's console; its saved settings are put back on every way the process
// ends, including the signals that end it by default.
#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Shared with the signal handler, hence plain storage written once before the
// handlers are installed, plus lock-free atomics.
termios saved_settings{};
std::atomic<int> restore_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void restore_terminal() {
    const int fd = restore_fd.load();
    if (fd >= 0) tcsetattr(fd, TCSANOW, &saved_settings);
}

extern "C" void restore_and_reraise(int sig) {
    const int saved_errno = errno;
    restore_terminal();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Still blocked while this handler runs: delivered, with the default
    // action, as soon as it returns.
    raise(sig);
    errno = saved_errno;
}

void install_signal_handlers() {
    for (const int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0) continue;
        // An ignored signal (nohup) does not end the process: leave it so.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = restore_and_reraise;
        sigemptyset(&act.sa_mask);
        for (const int other : ENDING_SIGNALS) sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
}

// The controlling terminal for the life of the process; restores and closes
// it from the exit handlers (normal return from main and std::exit).
class raw_terminal {
public:
    raw_terminal() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        if (tcgetattr(fd_, &saved_settings) != 0) return;
        restore_fd.store(fd_);
        install_signal_handlers();
        termios raw = saved_settings;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd_, TCSANOW, &raw);
    }
    ~raw_terminal() {
        restore_terminal();
        restore_fd.store(-1);
        if (fd_ >= 0) close(fd_);
    }
    raw_terminal(const raw_terminal&) = delete;
    raw_terminal& operator=(const raw_terminal&) = delete;

    bool key_waiting() const {
        if (fd_ < 0) return false;
        int waiting = 0;
        if (ioctl(fd_, FIONREAD, &waiting) != 0) return false;
        return waiting > 0;
    }

private:
    int fd_;
};

}  // namespace

bool console_key_waiting() {
    static raw_terminal terminal;
    return terminal.key_waiting();
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
