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
#include "tests/support/waiting.h"

namespace e2e {

using namespace std::chrono_literals;

PrivateXServer::PrivateXServer(const std::string& screen) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr) previous_display_ = display;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            dup2(null_fd, 2);
        }
        // -noreset: as the test command's own server (the test's
        // window searches come and go before the program connects).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "+extension", "GLX", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes the number and the line break apart, and ends when
    // it cannot write the second: the pipe stays open until the whole line
    // has come.
    char number[16] = {};
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    pollfd p{fds[0], POLLIN, 0};
    while ((got == 0 || number[got - 1] != '\n') && got + 1 < sizeof number &&
           std::chrono::steady_clock::now() < deadline && poll(&p, 1, 100) >= 0) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        if (read(fds[0], number + got, 1) != 1) break;
        ++got;
    }
    if (got > 0 && number[got - 1] == '\n') {
        number_ = std::atoi(number);
        std::string name = ":";
        name += std::to_string(number_);
        setenv("DISPLAY", name.c_str(), 1);
    }
    close(fds[0]);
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
    char dir[] = "/tmp/waterfall-wm.XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    config_dir_ = dir;
    pid_ = fork();
    if (pid_ == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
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
