// Private X servers, a window manager and a panel for the end-to-end tests.
#include "tests/e2e/private_x_server.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/e2e/program_driver.h"
#include "tests/support/temp_files.h"
#include "tests/support/waiting.h"

namespace e2e {

using namespace std::chrono_literals;

namespace {

// A test's own servers are numbered from here up: clear of a user's own
// displays and of the test command's shards (which begin at :100).
constexpr int FIRST_DISPLAY = 500;
constexpr int LAST_DISPLAY = 1500;

enum class start { serving, number_taken, failed };

// Starts Xvfb on display `number` as the child `pid`: serving once it
// accepts connections; number_taken when it ended at once, as it does when
// another server has that number; failed otherwise.
start start_xvfb(int number, const std::string& screen, pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) return start::failed;
    pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string name = ":";  // (GCC 12 warns of ":" + std::to_string)
        name += std::to_string(number);
        const std::string fd = std::to_string(fds[1]);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        // -noreset: as the test command's own server (the test's
        // window searches come and go before the program connects).
        execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
               screen.c_str(), "-nolisten", "tcp", "+extension", "GLX", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return start::failed;
    }
    // The server writes the number and the line break apart once it
    // accepts connections; the pipe closes with no line when it ends.
    char line[16] = {};
    std::size_t got = 0;
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    pollfd p{fds[0], POLLIN, 0};
    while ((got == 0 || line[got - 1] != '\n') && got + 1 < sizeof line &&
           std::chrono::steady_clock::now() < deadline && poll(&p, 1, 100) >= 0) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        if (read(fds[0], line + got, 1) != 1) {
            closed = true;
            break;
        }
        ++got;
    }
    close(fds[0]);
    if (got > 0 && line[got - 1] == '\n' && std::atoi(line) == number) return start::serving;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return closed && got == 0 ? start::number_taken : start::failed;
}

}  // namespace

PrivateXServer::PrivateXServer(const std::string& screen) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) previous_display_ = display;
    for (int number = FIRST_DISPLAY; number <= LAST_DISPLAY; ++number) {
        pid_t pid = -1;
        const start how = start_xvfb(number, screen, pid);
        if (how == start::number_taken) continue;
        if (how == start::failed) return;
        pid_ = pid;
        number_ = number;
        std::string name = ":";
        name += std::to_string(number_);
        setenv("DISPLAY", name.c_str(), 1);
        return;
    }
}

PrivateXServer::~PrivateXServer() {
    kill_it();
    if (!previous_display_.empty()) setenv("DISPLAY", previous_display_.c_str(), 1);
}

void PrivateXServer::kill_it() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string cardinals(const std::string& window, const std::string& name) {
    const std::string target = window == "-root" ? "-root" : "-id " + window;
    // As numbers, even where xprop would draw an icon.
    const std::string line =
        run_command("xprop " + target + " -notype -f " + name + " 32c " + name + " 2>/dev/null");
    const auto equals = line.find(" = ");
    return equals == std::string::npos ? "" : line.substr(equals + 3);
}

WindowManager::WindowManager() {
    std::string dir = test_support::temp_template("waterfall-wm");
    if (mkdtemp(dir.data()) == nullptr) return;
    config_dir_ = dir;
    pid_ = fork();
    if (pid_ == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd < 0) _exit(127);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // Its packaged rc.xml: nothing of the user's configuration.
        setenv("XDG_CONFIG_HOME", config_dir_.c_str(), 1);
        setenv("HOME", config_dir_.c_str(), 1);
        // Its start-up command runs once it has taken the windows already
        // there and is about to serve requests: a window mapped earlier,
        // while it still set itself up, was now and then never managed.
        const std::string ready = "touch " + config_dir_ + "/ready";
        execlp("openbox", "openbox", "--sm-disable", "--startup", ready.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string ready = config_dir_ + "/ready";
    started_ = pid_ > 0 && test_support::wait_until(
                               [&ready] { return access(ready.c_str(), F_OK) == 0; }, 5s, 20ms);
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!config_dir_.empty()) run_command("rm -rf " + quote(config_dir_));
}

BottomPanel::BottomPanel(int height) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int screen_height = DisplayHeight(display_, screen);
    const Window panel =
        XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, screen_height - height,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom; then the start and end of each along its edge.
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width - 1};
    XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut),
                    12);
    XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
    XMapWindow(display_, panel);
    XSync(display_, False);
    const std::string area =
        "0, 0, " + std::to_string(width) + ", " + std::to_string(screen_height - height);
    shown_ = test_support::wait_until(
        [&area] { return cardinals("-root", "_NET_WORKAREA").rfind(area, 0) == 0; }, 5s, 20ms);
}

BottomPanel::~BottomPanel() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace e2e
