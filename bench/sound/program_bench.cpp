// What a user of the program notices, measured from outside it with
// instruments of their own (run under scripts/with-services):
//   - key to first sound: a Space key event sent to the program's window
//     (XSendEvent) to the first sample of its sound on the sink's monitor,
//     at the time the monitor heard it, with the output warm (a playback
//     ended 0.6 s before), rested (5.5 s after, past the output's linger)
//     and 0.3 s after a one-second recording (s) that began on a rested
//     output; the peers (paplay, pw-play where PipeWire runs, aplay through
//     ALSA's pulse plugin, all asked for the program's 40 ms) in the same
//     run, 0.6 s and 5.5 s after their last sound;
//   - picture to sound: a take of 0.30-0.47 s of silence (a random length
//     each time) and then a bin-centred tone; during its playback, at each
//     X Damage event (each frame the program presents), the topmost pixel
//     newly drawn in each column of the window. The live waterfall adds a
//     row a frame, and the tone's ridge in a row rises with the level in
//     its spectrum, which climbs as the analysis window (1024 frames, Hann)
//     fills with the tone: a row drawn while the window held t seconds of
//     it stands at f(t) = t/W - sin(2 pi t / W) / 2 pi of the rows after
//     (W = 1024 / 44100 s). Each row that stands partly up so tells when
//     what it shows was heard; the figure is that time against the frame's
//     (its Damage event): 0 is a picture in step with what is heard.
// Each iteration is one measurement; counters give the median, lowest and
// highest in milliseconds. With WATERFALL_BENCH_ALSA set the program finds
// no audio server of its own and plays through ALSA's pulse plugin to the
// private server (tests/support/alsa/test_server.conf), which the monitor
// and the peers use as ever.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/sound/instruments.h"
#include "tests/e2e/program_driver.h"
#include "tests/support/audio_server.h"
#include "tests/support/temp_files.h"

namespace {

using namespace std::chrono_literals;
using bench::wall_seconds;

constexpr int RATE = bench::MONITOR_RATE;
constexpr double BIN_23_HZ = 23.0 * RATE / 1024;
constexpr double WINDOW_S = 1024.0 / RATE;
constexpr double REST_S = 5.5;
constexpr double WARM_S = 0.6;
constexpr int TIMES = 10;
constexpr int ALIGNMENT_TIMES = 20;

// The program, started on a sound file, through ALSA when the run says so.
e2e::Program::Options program_on(const std::string& file) {
    e2e::Program::Options options;
    options.args = {file};
    options.streams = e2e::Program::Streams::null_device;
    if (std::getenv("WATERFALL_BENCH_ALSA") != nullptr) {
        const char* server = std::getenv("PULSE_SERVER");
        options.env = {"PULSE_SERVER=unix:/nonexistent/waterfall/native",
                       std::string("WATERFALL_ALSA_SERVER=") + (server != nullptr ? server : ""),
                       std::string("ALSA_CONFIG_PATH=") + WATERFALL_ALSA_TEST_CONFIG};
    }
    return options;
}

// Key events sent to a window, as the window system hands them on.
class Keys {
public:
    explicit Keys(const std::string& window)
        : display_(XOpenDisplay(nullptr)), window_(std::stoul(window)) {}
    ~Keys() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // A press and release of `key`; the time just before they went.
    double press(KeySym key) {
        XKeyEvent event{};
        event.display = display_;
        event.window = window_;
        event.root = DefaultRootWindow(display_);
        event.subwindow = None;
        event.time = CurrentTime;
        event.x = event.y = event.x_root = event.y_root = 1;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, key);
        event.type = KeyPress;
        XEvent as_event{};
        as_event.xkey = event;
        const double at = wall_seconds();
        XSendEvent(display_, window_, True, KeyPressMask, &as_event);
        as_event.xkey.type = KeyRelease;
        XSendEvent(display_, window_, True, KeyReleaseMask, &as_event);
        XFlush(display_);
        return at;
    }

private:
    Display* display_;
    Window window_;
};

// The window's presented frames: at each X Damage event, its time and, for
// each column of the window's pixels, the topmost one that turned from the
// blue background to anything else since the frame before (-1 where none
// did), read through shared memory.
struct Frame {
    double at = 0;
    std::vector<int> top;
};

class Frames {
public:
    explicit Frames(const std::string& window)
        : display_(XOpenDisplay(nullptr)), window_(std::stoul(window)) {
        int error_base = 0;
        if (display_ == nullptr || !XDamageQueryExtension(display_, &damage_event_, &error_base) ||
            !XShmQueryExtension(display_))
            return;
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window_, &attributes);
        image_ =
            XShmCreateImage(display_, attributes.visual, static_cast<unsigned>(attributes.depth),
                            ZPixmap, nullptr, &shm_, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height));
        if (image_ == nullptr || image_->bits_per_pixel != 32) return;
        shm_.shmid = shmget(IPC_PRIVATE,
                            static_cast<std::size_t>(image_->bytes_per_line) *
                                static_cast<std::size_t>(image_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0) return;
        void* const at = shmat(shm_.shmid, nullptr, 0);
        attached_ = reinterpret_cast<std::intptr_t>(at) != -1;
        shm_.shmaddr = image_->data = attached_ ? static_cast<char*>(at) : nullptr;
        // Gone once both ends have detached, however this process ends.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        shm_.readOnly = False;
        if (!attached_ || !XShmAttach(display_, &shm_)) return;
        server_attached_ = true;
        drawn_.assign(
            static_cast<std::size_t>(image_->width) * static_cast<std::size_t>(image_->height), 0);
        damage_ = XDamageCreate(display_, window_, XDamageReportNonEmpty);
        XSync(display_, False);
        watcher_ = std::thread([this] { watch(); });
    }
    ~Frames() {
        stop_.store(true);
        if (watcher_.joinable()) watcher_.join();
        if (damage_ != 0) XDamageDestroy(display_, damage_);
        if (image_ != nullptr) {
            if (server_attached_) XShmDetach(display_, &shm_);
            XSync(display_, False);
            if (attached_) shmdt(image_->data);
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    bool ok() const { return watcher_.joinable(); }
    // Every frame presented so far.
    std::vector<Frame> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void watch() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_.load()) {
            if (XPending(display_) == 0) {
                poll(&fd, 1, 5);
                continue;
            }
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type != damage_event_ + XDamageNotify) continue;
            Frame frame{wall_seconds(), {}};
            XDamageSubtract(display_, damage_, None, None);
            if (!XShmGetImage(display_, window_, image_, 0, 0, AllPlanes)) continue;
            frame.top = newly_drawn_tops();
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(std::move(frame));
        }
    }
    // From the bottom up, so that the last pixel written in a column is its
    // topmost.
    std::vector<int> newly_drawn_tops() {
        const auto width = static_cast<std::size_t>(image_->width);
        std::vector<int> top(width, -1);
        for (int y = image_->height - 1; y >= 0; --y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line);
            unsigned char* was = drawn_.data() + static_cast<std::size_t>(y) * width;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                const e2e::Image::Pixel pixel{static_cast<int>((p >> 16) & 0xff),
                                              static_cast<int>((p >> 8) & 0xff),
                                              static_cast<int>(p & 0xff)};
                const unsigned char drawn = e2e::is_blue(pixel) ? 0 : 1;
                if (drawn != 0 && was[x] == 0) top[x] = y;
                was[x] = drawn;
            }
        }
        return top;
    }

    Display* display_;
    Window window_;
    int damage_event_ = 0;
    Damage damage_ = 0;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    bool attached_ = false;             // the shared memory, to this process
    bool server_attached_ = false;      // and to the X server
    std::vector<unsigned char> drawn_;  // the last frame: 1 where not background
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Frame> seen_;
    std::thread watcher_;
};

void sleep_s(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

enum class Scene { warm, rested, after_recording };

// Space to first sound of the program's take (a second of the tone, opened
// from a file), `scene` set before each.
void BM_KeyToSound(benchmark::State& state, Scene scene) {
    const test_support::TempFolder folder("waterfall-bench");
    const std::string path = folder.file("tone.wav");
    bench::write_tone(path, 1.0);
    e2e::Program program(program_on(path));
    const std::string window = program.wait_for_window(10s);
    if (window.empty()) return state.SkipWithError("the program's window never appeared");
    Keys keys(window);
    bench::SinkPace pace;
    // Its output, opened at start-up, lingers; a first playback for the
    // warm case.
    sleep_s(1.0);
    keys.press(XK_space);
    sleep_s(1.2 + WARM_S);
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        if (scene != Scene::warm) sleep_s(REST_S - WARM_S);
        if (scene == Scene::after_recording) {
            const std::string missed = e2e::record_tone_with_s(window, program.pid(), BIN_23_HZ);
            if (!missed.empty()) return state.SkipWithError(missed.c_str());
            sleep_s(0.3);
        }
        const double s = bench::first_sound([&keys] { keys.press(XK_space); });
        if (s >= 0) ms.push_back(1000 * s);
        state.SetIterationTime(std::max(s, 0.0));
        sleep_s(1.2 + WARM_S);  // the take's second, then as long as warm
    }
    pace.report(state);
    keys.press(XK_Escape);
    program.wait_exit(5s);
    bench::report(state, ms);
}

// A peer's first sound of half a second of the tone, 0.6 s or 5.5 s after
// its last.
void BM_PeerKeyToSound(benchmark::State& state, const char* player, bool rested) {
    const bench::Peer peer{player};
    if (const std::string why = peer.unavailable(); !why.empty())
        return state.SkipWithError(why.c_str());
    const test_support::TempFolder folder("waterfall-bench");
    const std::string path = folder.file("tone.wav");
    bench::write_tone(path, 0.5);
    bench::SinkPace pace;
    std::vector<double> ms;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const std::vector<double> one =
            bench::peer_first_sounds(peer, path, rested ? REST_S : WARM_S, 1);
        ms.insert(ms.end(), one.begin(), one.end());
        state.SetIterationTime(one.empty() ? 0.0 : one[0] / 1000);
    }
    pace.report(state);
    bench::report(state, ms);
}

// Writes a take of `silence` seconds of silence and then the tone, to one
// second in all.
void write_onset(const std::string& path, double silence) {
    const auto quiet = static_cast<std::size_t>(silence * RATE);
    std::vector<std::int16_t> frames(2 * static_cast<std::size_t>(RATE));
    for (std::size_t i = quiet; i < static_cast<std::size_t>(RATE); ++i)
        frames[2 * i] = frames[2 * i + 1] = bench::tone_at(i - quiet);
    audio_test::write_wav(path, frames.data(), RATE, 2, 16);
}

// The column of a frame's topmost newly drawn pixel; -1 where it drew none.
int topmost_column(const std::vector<int>& top) {
    int column = -1;
    for (std::size_t x = 0; x < top.size(); ++x)
        if (top[x] >= 0 && (column < 0 || top[x] < top[static_cast<std::size_t>(column)]))
            column = static_cast<int>(x);
    return column;
}

// The level a row shows of a bin-centred tone whose first t seconds lie at
// the end of its Hann window, as a share of the whole tone's level: the
// share of the window's weight that holds the tone.
double window_share(double t) {
    if (t <= 0) return 0;
    if (t >= WINDOW_S) return 1;
    const double u = t / WINDOW_S;
    return u - std::sin(2 * std::numbers::pi * u) / (2 * std::numbers::pi);
}

// The inverse: how much of the tone the window held for a share.
double tone_in_window(double share) {
    double low = 0, high = WINDOW_S;
    for (int i = 0; i < 50; ++i) {
        const double mid = (low + high) / 2;
        (window_share(mid) < share ? low : high) = mid;
    }
    return (low + high) / 2;
}

// The least-squares line through points (x, y).
struct Line {
    double mean_x = 0, mean_y = 0, slope = 0;
    double at(double x) const { return mean_y + slope * (x - mean_x); }
};

Line fit_line(const std::vector<std::pair<double, double>>& points) {
    Line line;
    if (points.empty()) return line;
    for (const auto& [x, y] : points) {
        line.mean_x += x;
        line.mean_y += y;
    }
    line.mean_x /= static_cast<double>(points.size());
    line.mean_y /= static_cast<double>(points.size());
    double xx = 0, xy = 0;
    for (const auto& [x, y] : points) {
        xx += (x - line.mean_x) * (x - line.mean_x);
        xy += (x - line.mean_x) * (y - line.mean_y);
    }
    line.slope = xx > 0 ? xy / xx : 0;
    return line;
}

// Where a row's ridge is sought and its floor read, in pixels from the
// column where the first whole rows of the tone peak (a bin is 3.6 pixels
// wide in the bench's window). The ridge leans left as it grows lower, and
// left of it rises the line from the row before; a tone centred on a bin
// lifts only that bin and one either side, so the row lies flat beyond.
constexpr int RIDGE_LEFT = 40, RIDGE_RIGHT = 10;
constexpr int FLOOR_LEFT_FAR = 90, FLOOR_LEFT_NEAR = 45, FLOOR_RIGHT_NEAR = 12,
              FLOOR_RIGHT_FAR = 50;

// How many pixels a frame's new row stands up near column `ridge`: the
// highest of its newly drawn pixels above the line through its flat floor
// either side (the row runs aslant across the window).
double ridge_height(const std::vector<int>& top, int ridge) {
    const int width = static_cast<int>(top.size());
    std::vector<std::pair<double, double>> floor;
    const auto add_floor = [&](int from, int to) {
        for (int x = std::max(from, 0); x < std::min(to, width); ++x)
            if (top[static_cast<std::size_t>(x)] >= 0)
                floor.emplace_back(x, top[static_cast<std::size_t>(x)]);
    };
    add_floor(ridge - FLOOR_LEFT_FAR, ridge - FLOOR_LEFT_NEAR);
    add_floor(ridge + FLOOR_RIGHT_NEAR, ridge + FLOOR_RIGHT_FAR);
    const Line line = fit_line(floor);
    double highest = 0;
    for (int x = std::max(ridge - RIDGE_LEFT, 0); x <= std::min(ridge + RIDGE_RIGHT, width - 1);
         ++x)
        if (const int y = top[static_cast<std::size_t>(x)]; y >= 0)
            highest = std::max(highest, line.at(x) - y);
    return highest;
}

// The frames wholly of the tone: from when its window has long been full
// (whatever the picture's lag) to a few rows later.
constexpr double WHOLE_FROM_S = 0.035, WHOLE_UNTIL_S = 0.12;
// Shares read from rows: below and above these a pixel or two of the
// floor's zigzag would be most of what tells.
constexpr double LEAST_SHARE = 0.04, MOST_SHARE = 0.97;

// When a tone heard from `onset` on began by what the frames `seen` after
// `pressed` show of it: each row that stands partly up, at the share s of
// the tone's whole rows, was drawn from a window that held
// tone_in_window(s) of the tone, so its frame puts the onset that long
// before the frame; the mean of those. NaN when no row tells.
double onset_shown(const std::vector<Frame>& seen, double pressed, double onset) {
    std::vector<const Frame*> frames;
    for (const Frame& frame : seen)
        if (frame.at > pressed) frames.push_back(&frame);
    std::size_t whole = 0;  // the first frame wholly of the tone
    while (whole < frames.size() && frames[whole]->at < onset + WHOLE_FROM_S) ++whole;
    if (whole == frames.size()) return NAN;
    const int ridge = topmost_column(frames[whole]->top);
    if (ridge < 0) return NAN;
    // The whole tone's height, row by row: each row lies nearer than the
    // one before, and so stands a little higher.
    std::vector<std::pair<double, double>> heights;
    for (std::size_t k = whole; k < frames.size() && frames[k]->at < onset + WHOLE_UNTIL_S; ++k)
        heights.emplace_back(k, ridge_height(frames[k]->top, ridge));
    if (heights.size() < 3) return NAN;
    const Line whole_height = fit_line(heights);
    double sum = 0;
    int told = 0;
    for (std::size_t k = 0; k < whole; ++k) {
        if (frames[k]->at <= onset) continue;
        const double share =
            ridge_height(frames[k]->top, ridge) / whole_height.at(static_cast<double>(k));
        if (share < LEAST_SHARE || share > MOST_SHARE) continue;
        sum += frames[k]->at - tone_in_window(share);
        ++told;
    }
    return told > 0 ? sum / told : NAN;
}

// A take's milliseconds from the onset heard to the onset the picture
// shows: by the monitor's clock for this server, and by each of its clocks.
struct PictureOffset {
    double own = 0;
    double stream = 0;   // HeardClock::stream
    double arrival = 0;  // HeardClock::arrival
};

// One take's; nothing when a frame or the onset was not seen.
std::vector<PictureOffset> picture_to_sound(std::mt19937& random) {
    const test_support::TempFolder folder("waterfall-bench");
    const std::string path = folder.file("onset.wav");
    write_onset(path, std::uniform_real_distribution<double>(0.30, 0.47)(random));
    e2e::Program program(program_on(path));
    const std::string window = program.wait_for_window(10s);
    if (window.empty()) return {};
    Keys keys(window);
    sleep_s(1.0);  // drawn, its output open and warm
    std::vector<PictureOffset> result;
    {
        Frames frames(window);
        bench::Monitor monitor;
        if (!frames.ok() || !monitor.ok()) return {};
        const std::int64_t from = monitor.frames();
        const double pressed = keys.press(XK_space);
        const std::int64_t onset_frame =
            monitor.first_loud_frame(from, bench::FIRST_SAMPLE_LEVEL, 3.0);
        sleep_s(1.2);
        if (onset_frame < 0) return {};
        const double onset = monitor.heard_at(onset_frame);
        const auto seen = frames.seen();
        if (std::getenv("WATERFALL_BENCH_FRAMES") != nullptr)
            for (const Frame& frame : seen) {
                const int x = topmost_column(frame.top);  // the topmost pixel the frame drew
                std::fprintf(stderr, "%.2f %d\n", 1000 * (frame.at - onset),
                             x < 0 ? -1 : frame.top[static_cast<std::size_t>(x)]);
            }
        const double shown = onset_shown(seen, pressed, onset);
        const auto by = [&](double heard) { return 1000 * (shown - heard); };
        if (!std::isnan(shown))
            result.push_back({by(onset),
                              by(monitor.heard_at(onset_frame, bench::HeardClock::stream)),
                              by(monitor.heard_at(onset_frame, bench::HeardClock::arrival))});
    }
    keys.press(XK_Escape);
    program.wait_exit(5s);
    return result;
}

// By the server's own clock (counters median_ms, ...), and by each of the
// monitor's clocks beside it (stream_median_ms, arrival_median_ms, ...).
void BM_PictureToSound(benchmark::State& state) {
    std::mt19937 random(33);
    bench::SinkPace pace;
    std::vector<double> own, stream, arrival;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        const std::vector<PictureOffset> one = picture_to_sound(random);
        for (const PictureOffset& o : one) {
            own.push_back(o.own);
            stream.push_back(o.stream);
            arrival.push_back(o.arrival);
        }
        state.SetIterationTime(one.empty() ? 0.0 : std::abs(one[0].own) / 1000);
    }
    pace.report(state);
    bench::report(state, stream, "stream");
    bench::report(state, arrival, "arrival");
    bench::report(state, own);
}

#define MEASURED(times) Iterations(times)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(BM_KeyToSound, warm, Scene::warm)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, paplay_warm, "paplay", false)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, pw_play_warm, "pw-play", false)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, aplay_warm, "aplay", false)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_KeyToSound, rested, Scene::rested)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_KeyToSound, after_recording, Scene::after_recording)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, paplay_rested, "paplay", true)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, pw_play_rested, "pw-play", true)->MEASURED(TIMES);
BENCHMARK_CAPTURE(BM_PeerKeyToSound, aplay_rested, "aplay", true)->MEASURED(TIMES);
BENCHMARK(BM_PictureToSound)->MEASURED(ALIGNMENT_TIMES);

}  // namespace

BENCHMARK_MAIN();
