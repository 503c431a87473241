// X servers of a test's own, for the cases that kill the server or need a
// screen of a given size, a window manager on it and a panel that takes part
// of the screen.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>

namespace e2e {

// An Xvfb with one screen of `screen` ("1600x1200x24"), made $DISPLAY while
// it lives.
class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen = "1600x1200x24");
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return number_ >= 0; }
    // SIGTERM: the connections break as with SIGKILL, and the server removes
    // its own lock and socket (removed by hand after a SIGKILL, they might
    // already be those of another server that took the number).
    void kill_it();

private:
    pid_t pid_ = -1;
    int number_ = -1;
    std::string previous_display_;
};

// Openbox, an EWMH window manager, on $DISPLAY with its packaged
// configuration (none of the user's); started() once it manages the screen.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool started() const { return started_; }

private:
    pid_t pid_ = -1;
    std::string config_dir_;
    bool started_ = false;
};

// A panel along the bottom of the screen, `height` pixels tall, that the
// window manager keeps windows off (a dock window with a strut, as a desktop's
// panel is); shown() once the window manager's work area leaves it out.
class BottomPanel {
public:
    explicit BottomPanel(int height);
    ~BottomPanel();
    BottomPanel(const BottomPanel&) = delete;
    BottomPanel& operator=(const BottomPanel&) = delete;
    bool shown() const { return shown_; }

private:
    Display* display_ = nullptr;
    bool shown_ = false;
};

// The CARDINAL property `name` of window `window` ("-root" for the root
// window) on $DISPLAY, as xprop prints its values: "0, 0, 1366, 728".
std::string cardinals(const std::string& window, const std::string& name);

}  // namespace e2e
