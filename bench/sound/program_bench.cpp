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
//     each time) and then a bin-centred tone; during its playback the
//     window's pixels that are not background are counted at each X Damage
//     event (each frame the program presents). The onset is shown between
//     the last frame whose added pixels stay under half of what one of the
//     tone's rows adds and the first that reaches it (at their midpoint);
//     it is due half an analysis window (11.6 ms) after the onset is heard,
//     when the tone fills half the spectrum's window. The figure is that
//     time less the onset's, less that half window: 0 is a picture in step
//     with what is heard.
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
#include <cstdint>
#include <cstdlib>
#include <mutex>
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
constexpr double HALF_WINDOW_S = 512.0 / RATE;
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

// The window's presented frames: at each X Damage event, its time and the
// number of the window's pixels that are not the blue background, read
// through shared memory.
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
    // (time, pixels) of every frame presented so far.
    std::vector<std::pair<double, long>> seen() {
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
            const double at = wall_seconds();
            XDamageSubtract(display_, damage_, None, None);
            if (!XShmGetImage(display_, window_, image_, 0, 0, AllPlanes)) continue;
            const long pixels = not_background();
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.emplace_back(at, pixels);
        }
    }
    long not_background() const {
        long n = 0;
        for (int y = 0; y < image_->height; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                image_->data + static_cast<std::ptrdiff_t>(y) * image_->bytes_per_line);
            for (int x = 0; x < image_->width; ++x) {
                const std::uint32_t p = row[x];
                const auto r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                if (!(r < 40 && g < 40 && b > 200)) ++n;
            }
        }
        return n;
    }

    Display* display_;
    Window window_;
    int damage_event_ = 0;
    Damage damage_ = 0;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    bool attached_ = false;         // the shared memory, to this process
    bool server_attached_ = false;  // and to the X server
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<double, long>> seen_;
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

// When the frames `seen` (time, pixels) show a sound heard at `onset`:
// between the last frame whose added pixels stay below half of what one row
// of the sound adds and the first that reaches it. Each frame adds a row:
// the silence's rows add about as many pixels each, the sound's more. -2
// when the frames do not tell.
double onset_shown(const std::vector<std::pair<double, long>>& seen, double pressed, double onset) {
    std::vector<std::pair<double, long>> frames;
    for (const auto& frame : seen)
        if (frame.first > pressed) frames.push_back(frame);
    std::size_t first = 0;  // the first frame after the onset
    while (first < frames.size() && frames[first].first < onset) ++first;
    if (first < 5 || first + 10 > frames.size()) return -2;
    const auto added = [&frames](std::size_t k) {
        return static_cast<double>(frames[k].second - frames[k - 1].second);
    };
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    // A silent row's pixels, from the last four rows before the onset.
    const double silent =
        median({added(first - 1), added(first - 2), added(first - 3), added(first - 4)});
    // A row of the sound's more, once rows of the whole sound come.
    std::vector<double> more;
    for (std::size_t k = first; k < frames.size(); ++k)
        if (frames[k].first > onset + 0.06 && frames[k].first < onset + 0.25)
            more.push_back(added(k) - silent);
    if (more.empty()) return -2;
    const double row = median(more);
    if (row <= 0) return -2;
    double extra = 0;
    for (std::size_t k = first; k < frames.size(); ++k) {
        extra += added(k) - silent;
        if (2 * extra >= row) return (frames[k - 1].first + frames[k].first) / 2;
    }
    return -2;
}

// A take's milliseconds from the onset heard to the frame that shows it,
// less half the analysis window: by the monitor's clock for this server,
// and by each of its clocks.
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
            for (const auto& [t, pixels] : seen)
                std::fprintf(stderr, "%.2f %ld\n", 1000 * (t - onset), pixels);
        const double shown = onset_shown(seen, pressed, onset);
        const auto by = [&](double heard) { return 1000 * (shown - heard - HALF_WINDOW_S); };
        if (shown > -1)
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
