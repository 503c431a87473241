// The console key test on the controlling terminal, and sleeping.
//
// The terminal belongs to the shell's job control as much as to us. Its mode
// is changed only while our process group is the terminal's foreground group
// (a change from the background would stop us with SIGTTOU, and would
// clobber the settings of whatever job owns the terminal then), and given
// back before we stop or end. The settings in force are saved whenever the
// mode is applied afresh, since a shell may have changed them while we were
// stopped.
//
// Main thread and signal handlers on any thread change the settings; a small
// lock keeps them apart. Its holder blocks every signal, so a handler never
// waits for its own thread, and with SIGTTOU blocked a group change between
// the foreground test and the change cannot stop us either.
#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Shared with the signal handlers: lock-free atomics, and plain storage
// touched only under the lock (or written once before the handlers exist).
std::atomic<int> terminal_fd{-1};
std::atomic<bool> mode_applied{false};  // our mode is set and saved_settings hold the old one
termios saved_settings{};
std::atomic_flag settings_busy = ATOMIC_FLAG_INIT;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Signals whose default action ends the process, besides the real-time ones.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};
// What each ending signal did before our handler: run after the restore, so
// a sanitizer's fault report still comes.
struct sigaction previous_actions[NSIG];

class settings_lock {
public:
    settings_lock() {
        sigset_t every;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, &before_);
        // Held only across a few system calls of another thread.
        while (settings_busy.test_and_set(std::memory_order_acquire)) poll(nullptr, 0, 1);
    }
    ~settings_lock() {
        settings_busy.clear(std::memory_order_release);
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    settings_lock(const settings_lock&) = delete;
    settings_lock& operator=(const settings_lock&) = delete;

private:
    sigset_t before_{};
};

bool in_foreground(int fd) {
    const pid_t group = tcgetpgrp(fd);
    return group != -1 && group == getpgrp();
}

// Non-canonical without echo, signals on. VMIN 1: a shell left with this mode
// (SIGKILL gives no chance to restore) gets its next byte from a read instead
// of an end-of-file.
termios console_mode(const termios& from) {
    termios mode = from;
    mode.c_lflag &= ~(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    return mode;
}

// Both under the lock.
void apply_mode() {
    const int fd = terminal_fd.load();
    if (fd < 0 || !in_foreground(fd)) return;
    if (!mode_applied.load()) {
        if (tcgetattr(fd, &saved_settings) != 0) return;
        mode_applied.store(true);
    }
    // Also when already applied: after a SIGSTOP a shell may have restored its own.
    const termios mode = console_mode(saved_settings);
    tcsetattr(fd, TCSANOW, &mode);
}

void give_back() {
    const int fd = terminal_fd.load();
    // From the background the settings are the foreground job's affair; the
    // saved ones are put back should we return to the foreground.
    if (fd < 0 || !mode_applied.load() || !in_foreground(fd)) return;
    tcsetattr(fd, TCSANOW, &saved_settings);
    mode_applied.store(false);
}

extern "C" void give_back_and_end(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    {
        const settings_lock lock;
        give_back();
    }
    const struct sigaction& before = previous_actions[sig];
    const bool chained = (before.sa_flags & SA_SIGINFO) != 0 ||
                         (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN);
    if (chained) {
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(sig, info, context);
        } else {
            before.sa_handler(sig);
        }
        // It returned: the program runs on, with its mode.
        const settings_lock lock;
        apply_mode();
    } else {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        // Blocked while this handler runs: delivered, with the default
        // action, as soon as it returns (a fault then faults again).
        raise(sig);
    }
    errno = saved_errno;
}

extern "C" void give_back_and_stop(int sig) {
    const int saved_errno = errno;
    {
        const settings_lock lock;
        give_back();
    }
    // Stop through the default action, so that the shell sees a SIGTSTP stop.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction ours = {};
    sigaction(sig, &dfl, &ours);
    raise(sig);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);  // stops here until SIGCONT
    pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(sig, &ours, nullptr);
    // Also when the stop was discarded (an orphaned process group does not
    // stop on SIGTSTP): the program runs on and wants its mode.
    {
        const settings_lock lock;
        apply_mode();
    }
    errno = saved_errno;
}

extern "C" void apply_on_continue(int) {
    const int saved_errno = errno;
    {
        const settings_lock lock;
        apply_mode();
    }
    errno = saved_errno;
}

// Only where the default action is in force: an ignored signal (nohup) stays
// ignored, and a stop signal with a handler of someone else's is theirs.
bool is_default(int sig, struct sigaction* current) {
    if (sigaction(sig, nullptr, current) != 0) return false;
    return (current->sa_flags & SA_SIGINFO) == 0 && current->sa_handler == SIG_DFL;
}

void install(int sig, void (*handler)(int)) {
    struct sigaction current = {};
    if (!is_default(sig, &current)) return;
    struct sigaction act = {};
    act.sa_handler = handler;
    sigfillset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
}

void install_ending(int sig) {
    struct sigaction& before = previous_actions[sig];
    if (sigaction(sig, nullptr, &before) != 0) return;
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) return;
    struct sigaction act = {};
    act.sa_sigaction = give_back_and_end;
    sigfillset(&act.sa_mask);
    // A stack overflow can only be reported on the alternate stack, where a
    // sanitizer has set one up.
    act.sa_flags = SA_SIGINFO | SA_ONSTACK | (before.sa_flags & SA_RESTART);
    sigaction(sig, &act, nullptr);
}

void install_signal_handlers() {
    for (const int sig : {SIGTTOU, SIGTTIN}) {
        struct sigaction current = {};
        if (is_default(sig, &current)) signal(sig, SIG_IGN);
    }
    install(SIGTSTP, give_back_and_stop);
    install(SIGCONT, apply_on_continue);
    for (const int sig : ENDING_SIGNALS) install_ending(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install_ending(sig);
}

// The controlling terminal for the life of the process; gives the settings
// back and closes it from the exit handlers (return from main, std::exit).
class controlling_terminal {
public:
    controlling_terminal() {
        const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return;
        install_signal_handlers();
        terminal_fd.store(fd);
        // The mode holds from start-up, so that nothing typed is echoed or
        // waits for Enter; from the background it waits for the foreground.
        const settings_lock lock;
        apply_mode();
    }
    ~controlling_terminal() {
        const settings_lock lock;
        give_back();
        const int fd = terminal_fd.exchange(-1);
        if (fd >= 0) close(fd);
    }
    controlling_terminal(const controlling_terminal&) = delete;
    controlling_terminal& operator=(const controlling_terminal&) = delete;

    static bool key_waiting() {
        const int fd = terminal_fd.load();
        if (fd < 0) return false;
        {
            const settings_lock lock;
            if (!in_foreground(fd)) return false;
            // Also reached in the foreground again without a SIGCONT (a
            // shell's fg of a job that was not stopped).
            if (!mode_applied.load()) apply_mode();
        }
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) return false;
        return waiting > 0;
    }

    static void discard_keys() {
        const int fd = terminal_fd.load();
        if (fd < 0) return;
        const settings_lock lock;
        // From the background what waits there is the foreground job's.
        if (in_foreground(fd)) tcflush(fd, TCIFLUSH);
    }

    static bool present() { return terminal_fd.load() >= 0; }
};

controlling_terminal& the_terminal() {
    static controlling_terminal terminal;
    return terminal;
}

}  // namespace

void console_open() { the_terminal(); }

bool console_key_waiting() { return the_terminal().key_waiting(); }

void console_discard_keys() { the_terminal().discard_keys(); }

bool console_present() { return the_terminal().present(); }

void console_restore() {
    const settings_lock lock;
    give_back();
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
