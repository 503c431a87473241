// The real program as a desktop meets it: its window's size on screens of
// the sizes people have, with a window manager and a panel (on X servers of
// the test's own); what its window tells the desktop of itself (class and
// icon, read with xprop); and a failed start made visible to someone who
// started it from the menu (a notification on a session bus of the test's
// own, watched with dbus-monitor).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/private_x_server.h"
#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"
#include "tests/support/waiting.h"

namespace {

using namespace std::chrono_literals;
using e2e::Program;

const char* const PROMPT = "press s to record sample  \n";

std::vector<long> numbers_in(const std::string& text) {
    std::vector<long> numbers;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) numbers.push_back(std::stol(item));
    return numbers;
}

// What xwininfo says of a window: its client area's size and place.
struct geometry {
    long x = -1, y = -1, width = 0, height = 0;
};

long field(const std::string& info, const std::string& name) {
    const auto at = info.find(name);
    return at == std::string::npos ? -1 : std::stol(info.substr(at + name.size()));
}

geometry geometry_of(const std::string& window) {
    const std::string info = e2e::run_command("xwininfo -id " + window + " 2>/dev/null");
    return {field(info, "Absolute upper-left X:"), field(info, "Absolute upper-left Y:"),
            field(info, "Width:"), field(info, "Height:")};
}

// --- the window's size

struct screen_case {
    const char* name;
    const char* screen;
    bool window_manager;
    int panel;  // height of a panel along the bottom, or 0
};

void PrintTo(const screen_case& c, std::ostream* os) { *os << c.name; }

class WindowSize : public ::testing::TestWithParam<screen_case> {};

// 1280 x 1024 where the work area holds it with the frame; otherwise the
// largest size at which the whole frame stays inside the work area, at the
// same place.
TEST_P(WindowSize, FitsTheWorkArea) {
    const screen_case c = GetParam();
    const e2e::PrivateXServer server(c.screen);
    ASSERT_TRUE(server.running()) << "no private X server";
    std::unique_ptr<e2e::WindowManager> manager;
    std::unique_ptr<e2e::BottomPanel> panel;
    if (c.window_manager) {
        manager = std::make_unique<e2e::WindowManager>();
        ASSERT_TRUE(manager->started()) << "openbox did not start";
    }
    if (c.panel > 0) {
        panel = std::make_unique<e2e::BottomPanel>(c.panel);
        ASSERT_TRUE(panel->shown()) << "the work area never left the panel out";
    }
    Program program;
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    const std::string window = program.wait_for_window(10s);
    ASSERT_FALSE(window.empty());

    std::vector<long> area = numbers_in(e2e::cardinals("-root", "_NET_WORKAREA"));
    if (area.size() < 4) {
        const std::string root = e2e::run_command("xwininfo -root");
        area = {0, 0, field(root, "Width:"), field(root, "Height:")};
    }
    std::vector<long> frame = numbers_in(e2e::cardinals(window, "_NET_FRAME_EXTENTS"));
    if (c.window_manager) {
        ASSERT_EQ(frame.size(), 4u) << "the window manager did not frame the window";
    } else {
        frame = {0, 0, 0, 0};
    }
    const long right_edge = area[0] + area[2] - frame[1];
    const long bottom_edge = area[1] + area[3] - frame[3];
    // The window comes at its first size, then takes the one that fits.
    geometry g = geometry_of(window);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while ((g.x + g.width > right_edge || g.y + g.height > bottom_edge) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        g = geometry_of(window);
    }
    SCOPED_TRACE(::testing::Message() << "client " << g.width << " x " << g.height << " at " << g.x
                                      << ", " << g.y << "; frame " << frame[0] << " " << frame[1]
                                      << " " << frame[2] << " " << frame[3]);
    EXPECT_EQ(g.x - frame[0], 0) << "the window left its place";
    EXPECT_EQ(g.y - frame[2], 0) << "the window left its place";
    EXPECT_LE(g.x + g.width, right_edge) << "beyond the work area's right edge";
    EXPECT_LE(g.y + g.height, bottom_edge) << "beyond the work area's bottom edge";
    EXPECT_EQ(g.width, std::min<long>(1280, right_edge - g.x));
    EXPECT_EQ(g.height, std::min<long>(1024, bottom_edge - g.y));

    program.key("Escape");
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0));
}

const screen_case SCREENS[] = {
    {"laptop_with_window_manager", "1366x768x24", true, 0},
    {"laptop_with_window_manager_and_panel", "1366x768x24", true, 32},
    {"laptop_without_window_manager", "1366x768x24", false, 0},
    {"large_screen_with_window_manager_and_panel", "1920x1200x24", true, 32},
};

INSTANTIATE_TEST_SUITE_P(Screens, WindowSize, ::testing::ValuesIn(SCREENS),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a desktop scaled for a high-resolution screen

// Where the white text lies in a part of a picture, and how much of it.
struct text_box {
    int left = -1, right = -1, top = -1, bottom = -1;  // inclusive, rows top down
    int pixels = 0;
};

text_box text_in(const e2e::Image& shot, int x0, int y0, int x1, int y1) {
    text_box box;
    for (int y = std::max(y0, 0); y < std::min(y1, shot.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, shot.width); ++x) {
            if (!e2e::is_white(shot.at(x, y))) continue;
            if (box.pixels++ == 0) {
                box.left = box.right = x;
                box.top = box.bottom = y;
            }
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

std::ostream& operator<<(std::ostream& os, const text_box& b) {
    return os << "[" << b.left << ".." << b.right << "] x [" << b.top << ".." << b.bottom << "], "
              << b.pixels << " pixels";
}

// The window at its start cell with the units block, on an X server of the
// test's own whose resources say `dpi` (none when empty), and with
// GDK_SCALE `gdk_scale` (unset when empty): its size, and the text of the
// readout and of the units block.
struct scaled_window {
    geometry size;
    text_box readout, units;
    std::string missed;
};

scaled_window start_window(const char* screen, const std::string& dpi,
                           const std::string& gdk_scale) {
    scaled_window w;
    const e2e::PrivateXServer server(screen);
    if (!server.running()) {
        w.missed = "no private X server";
        return w;
    }
    if (!dpi.empty()) {
        int status = -1;
        e2e::run_command("echo " + e2e::quote("Xft.dpi: " + dpi) + " | xrdb -nocpp -merge",
                         &status);
        if (status != 0 || e2e::run_command("xrdb -query").find("Xft.dpi") == std::string::npos) {
            w.missed = "xrdb did not set Xft.dpi";
            return w;
        }
    }
    Program::Options options;
    options.env.push_back("GDK_SCALE=" + gdk_scale);
    if (gdk_scale.empty()) options.env.back() = "GDK_SCALE=";
    Program program(options);
    if (!program.wait_for_output(PROMPT, 10s) || program.wait_for_window(10s).empty()) {
        w.missed = "the program's window never came";
        return w;
    }
    program.key("Left");
    program.key("u");
    const e2e::Image shot = e2e::wait_for_picture(program.window(), [](const e2e::Image& i) {
        // The units block's lowest line ("magnitude x 500  heights") is drawn.
        return text_in(i, i.width * 290 / 1280, 0, i.width * 900 / 1280, i.height).pixels > 0 &&
               text_in(i, 0, 0, i.width * 290 / 1280, i.height).pixels > 0;
    });
    if (shot.rgb.empty()) {
        w.missed = "the readout and the units block never came";
        return w;
    }
    w.size = geometry_of(program.window());
    const int s = static_cast<int>(std::max<long>(1, w.size.width / 1280));
    w.readout = text_in(shot, 0, shot.height - 110 * s, 290 * s, shot.height);
    w.units = text_in(shot, 290 * s, shot.height - 160 * s, 900 * s, shot.height);
    program.key("Escape");
    if (program.wait_exit(5s) != std::optional<int>(0)) w.missed = "the program did not end on Esc";
    return w;
}

// On a 4K screen at the desktop's 2x scale (Xft.dpi 192, as desktops set
// it) the window is twice as large each way, and its text twice as large,
// at twice the distances from the corner, in a font of that size (about
// four times the pixels, not GLUT's 18-pixel letters); on a full-HD screen
// at 96 dpi it is as ever. GDK_SCALE says the same where it is set, and wins.
TEST(ScaledDesktop, WindowAndTextFollowTheDesktopsScale) {
    const scaled_window plain = start_window("1920x1080x24", "96", "");
    ASSERT_EQ(plain.missed, "");
    EXPECT_EQ(plain.size.width, 1280);
    EXPECT_EQ(plain.size.height, 1024);
    SCOPED_TRACE(::testing::Message()
                 << "at 96 dpi: readout " << plain.readout << "; units " << plain.units);
    ASSERT_GT(plain.readout.pixels, 100);
    ASSERT_GT(plain.units.pixels, 100);

    struct scaled_case {
        const char* what;
        const char* dpi;
        const char* gdk_scale;
        int scale;
    };
    const scaled_case cases[] = {
        {"Xft.dpi 192", "192", "", 2},
        {"GDK_SCALE 2 and no Xft.dpi", "", "2", 2},
        {"GDK_SCALE 1 over Xft.dpi 192", "192", "1", 1},
        {"Xft.dpi 144: one and a half, no whole scale", "144", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const scaled_window w = start_window("3840x2160x24", c.dpi, c.gdk_scale);
        ASSERT_EQ(w.missed, "");
        SCOPED_TRACE(::testing::Message() << "readout " << w.readout << "; units " << w.units);
        const int s = c.scale;
        EXPECT_EQ(w.size.width, 1280 * s);
        EXPECT_EQ(w.size.height, 1024 * s);
        // Each box as far from the lower left corner, and as large, times
        // the scale, within a few pixels (another font's shapes).
        for (const auto& [scaled, unscaled] :
             {std::pair(w.readout, plain.readout), std::pair(w.units, plain.units)}) {
            EXPECT_NEAR(scaled.left, unscaled.left * s, 2 * s);
            EXPECT_NEAR(w.size.height - scaled.bottom, (1024 - unscaled.bottom) * s, 3 * s);
            EXPECT_NEAR(w.size.height - scaled.top, (1024 - unscaled.top) * s, 3 * s);
            EXPECT_NEAR(scaled.right - scaled.left, (unscaled.right - unscaled.left) * s,
                        (unscaled.right - unscaled.left) * s * 0.1);
            EXPECT_NEAR(scaled.pixels, unscaled.pixels * s * s, unscaled.pixels * s * s * 0.35);
        }
        if (s == 1) {
            EXPECT_EQ(w.readout.pixels, plain.readout.pixels) << "not as at 96 dpi";
            EXPECT_EQ(w.units.pixels, plain.units.pixels) << "not as at 96 dpi";
        }
    }
}

// --- what the window tells the desktop

TEST(WindowIdentity, ClassAndIconForTheDesktopEntry) {
    Program program;
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    const std::string window = program.wait_for_window(10s);
    ASSERT_FALSE(window.empty());
    // The desktop entry's StartupWMClass (data/waterfall.desktop) names this.
    EXPECT_EQ(e2e::run_command("xprop -id " + window + " WM_CLASS"),
              "WM_CLASS(STRING) = \"waterfall\", \"waterfall\"");

    // Each size: width, height, then that many ARGB pixels.
    const std::vector<long> icon = numbers_in(e2e::cardinals(window, "_NET_WM_ICON"));
    std::vector<long> sizes;
    std::size_t at = 0;
    const long* largest = nullptr;
    while (at + 2 <= icon.size()) {
        const long width = icon[at], height = icon[at + 1];
        ASSERT_EQ(width, height);
        ASSERT_LE(at + 2 + static_cast<std::size_t>(width * height), icon.size());
        sizes.push_back(width);
        largest = &icon[at + 2];
        at += 2 + static_cast<std::size_t>(width * height);
    }
    EXPECT_EQ(sizes, (std::vector<long>{16, 32, 48, 64}));
    ASSERT_EQ(sizes.back(), 64);
    // The installed icon: a blue tile with rounded corners and yellow rows.
    auto alpha = [](long p) { return (p >> 24) & 0xff; };
    EXPECT_EQ(alpha(largest[0]), 0) << "a rounded corner is transparent";
    EXPECT_EQ(largest[4 * 64 + 32] & 0xffffffff, 0xff0000ff) << "the tile is opaque blue";
    int yellow = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        const long p = largest[i];
        if (alpha(p) == 0xff && ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 &&
            (p & 0xff) < 60)
            ++yellow;
    }
    EXPECT_GT(yellow, 150) << "no spectrum rows";

    program.key("Escape");
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0));
}

// --- a failed start, without and with a terminal

// A session bus of the test's own (no service is started on it on demand)
// and dbus-monitor's record of every message on it.
class SessionBus {
public:
    SessionBus() {
        std::string dir = test_support::temp_template("waterfall-bus");
        if (mkdtemp(dir.data()) == nullptr) return;
        dir_ = dir;
        address_ = "unix:path=" + dir_ + "/bus";
        std::ofstream(dir_ + "/bus.conf")
            << "<busconfig><type>session</type><listen>" << address_ << "</listen>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        daemon_ =
            spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + dir_ + "/bus.conf"},
                  "/dev/null");
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (access((dir_ + "/bus").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        monitor_ = spawn({"dbus-monitor", "--address", address_}, dir_ + "/monitor");
        // It reports the name the bus gave it before it starts to watch.
        while (log().find("NameLost") == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        ready_ = log().find("NameLost") != std::string::npos;
    }
    ~SessionBus() {
        for (const pid_t pid : {monitor_, daemon_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!dir_.empty()) e2e::run_command("rm -rf " + e2e::quote(dir_));
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // True when no notification has been asked for so far: a call made
    // before now would have reached the bus before a signal sent now, which
    // dbus-monitor shows after it.
    bool no_notification_so_far() const {
        e2e::run_command("dbus-send --bus=" + e2e::quote(address_) +
                         " --type=signal /test org.waterfall.Test.Mark");
        const bool marked = test_support::wait_until(
            [this] { return log().find("member=Mark") != std::string::npos; }, 5s, 20ms);
        EXPECT_TRUE(marked) << "dbus-monitor never showed the signal sent as a mark";
        return marked && log().find("member=Notify") == std::string::npos;
    }
    std::string log() const {
        std::ifstream in(dir_ + "/monitor");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    static pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
        const pid_t pid = fork();
        if (pid != 0) return pid;
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        e2e::ExecArgs exec(args, {});
        execvp(exec.argv()[0], exec.argv());
        _exit(127);
    }

    std::string dir_, address_;
    pid_t daemon_ = -1, monitor_ = -1;
    bool ready_ = false;
};

struct start_case {
    const char* name;
    bool on_terminal;
};

void PrintTo(const start_case& c, std::ostream* os) { *os << c.name; }

class FailedStart : public ::testing::TestWithParam<start_case> {};

// With no audio system it prints its two lines and ends with status 0 either
// way; only without a terminal does it also ask the desktop to show them.
TEST_P(FailedStart, IsShownAsANotificationOnlyWithoutATerminal) {
    const SessionBus bus;
    ASSERT_TRUE(bus.ready()) << "the test's session bus did not start";
    Program::Options options;
    options.on_terminal = GetParam().on_terminal;
    // No audio server answers, and ALSA has no device (scripts/with-services).
    options.env = {"PULSE_SERVER=" + std::string(audio_test::MISSING_SERVER),
                   "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    Program program(options);
    const auto status = program.wait_exit(15s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(program.output(), "Error!\nError initializing output device.\n");
    EXPECT_EQ(program.errors(), "");

    if (GetParam().on_terminal) {
        EXPECT_TRUE(bus.no_notification_so_far()) << bus.log();
        return;
    }
    // dbus-monitor writes a call's lines as it decodes them: wait for the
    // whole of it (its last argument, the timeout, follows the texts).
    const std::string texts = "   string \"Error!\nError initializing output device.\"";
    const auto whole = [&bus, &texts] {
        const std::string log = bus.log();
        const auto at = log.find(texts);
        return at != std::string::npos && log.find("   int32 ", at) != std::string::npos;
    };
    test_support::wait_until(whole, 5s, 20ms);
    const std::string log = bus.log();
    const auto call = log.find("member=Notify");
    ASSERT_NE(call, std::string::npos) << "no notification was asked for:\n" << log;
    const std::string notify = log.substr(log.rfind('\n', call) + 1);
    EXPECT_NE(notify.find("path=/org/freedesktop/Notifications; "
                          "interface=org.freedesktop.Notifications; member=Notify"),
              std::string::npos)
        << notify;
    EXPECT_NE(notify.find("string \"waterfall\"\n   uint32 0\n   string \"waterfall\"\n"
                          "   string \"Waterfall\"\n"
                          "   string \"Error!\nError initializing output device.\""),
              std::string::npos)
        << notify;
}

const start_case STARTS[] = {{"from_the_menu", false}, {"from_a_terminal", true}};

INSTANTIATE_TEST_SUITE_P(Starts, FailedStart, ::testing::ValuesIn(STARTS),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a take that a lost server cut off, without and with a terminal

class IncompleteTake : public ::testing::TestWithParam<start_case> {};

// The line that says how much of the take is silence is printed either way;
// only without a terminal does the desktop show it too.
TEST_P(IncompleteTake, IsShownAsANotificationOnlyWithoutATerminal) {
    const SessionBus bus;
    ASSERT_TRUE(bus.ready()) << "the test's session bus did not start";
    Program::Options options;
    options.on_terminal = GetParam().on_terminal;
    options.env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    Program program(options);
    ASSERT_TRUE(program.wait_for_output(PROMPT, 10s)) << program.output();
    ASSERT_FALSE(program.wait_for_window(10s).empty());
    program.key("s");
    ASSERT_TRUE(program.wait_for_stream("source-outputs", 5s)) << "the recording never started";
    std::this_thread::sleep_for(400ms);  // well inside the take
    ASSERT_TRUE(audio_test::signal_server(SIGKILL));
    ASSERT_TRUE(audio_test::restart_server());
    ASSERT_TRUE(program.answers_within(3s)) << "the window never answered after the loss";
    int incomplete = 0;
    EXPECT_EQ(e2e::without_incomplete_takes(program.output(), &incomplete), PROMPT);
    ASSERT_EQ(incomplete, 1) << program.output();
    const std::string printed = program.output().substr(std::string(PROMPT).size());
    const std::string line = printed.substr(0, printed.size() - 1);  // without its newline

    if (GetParam().on_terminal) {
        // The line is printed before the window answers.
        EXPECT_TRUE(bus.no_notification_so_far()) << bus.log();
    } else {
        const std::string texts = "   string \"Waterfall\"\n   string \"" + line + "\"";
        EXPECT_TRUE(test_support::wait_until(
            [&bus, &texts] { return bus.log().find(texts) != std::string::npos; }, 5s, 20ms))
            << "no notification showed " << line << ":\n"
            << bus.log();
    }
    program.key("Escape");
    EXPECT_EQ(program.wait_exit(5s), std::optional<int>(0));
    EXPECT_EQ(program.errors(), "");
}

INSTANTIATE_TEST_SUITE_P(Starts, IncompleteTake, ::testing::ValuesIn(STARTS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
