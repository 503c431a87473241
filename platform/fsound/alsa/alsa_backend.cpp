// The sound library's back-end for ALSA: one PCM per stream in
// non-blocking mode, each opened, run and closed by a thread of its own, and
// a ticker thread for the engine's ticks and the deadlines.
//
// Threads. The core's calls never touch ALSA on the calling thread: device
// lists and streams are worked out on threads of their own, which the call
// waits for within its limit. So a plugin that blocks inside ALSA (the pulse
// plugin while its server is stopped, a configuration hook) holds only that
// thread, and the ticker, which never calls ALSA, keeps alive time and the
// core's deadlines going meanwhile. The ticker runs the core's Ticker under
// mutex_, which the core's calls take too. A stream's thread calls the
// Engine under engine_mutex_ and only while its stream is current; ending a
// stream takes that lock, so no call for it follows.
// Lock order: mutex_ before engine_mutex_; no Engine call takes mutex_.
//
// A stream that ends closes its PCM on its own thread; the next stream of
// the same direction waits for that before it opens its own, since many a
// device takes only one stream at a time.
#include "platform/fsound/alsa/alsa_backend.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fsound/backend.h"

namespace {

using fsound::Backend;
using fsound::DeviceList;
using fsound::Engine;
using fsound::steady_ns;
using fsound::StreamFormat;

// Periods of 10 ms. The output keeps four queued, which keeps what is heard
// close to the mix; the input may keep half a second, so that a busy
// machine loses nothing.
constexpr unsigned PERIOD_US = 10000;
constexpr unsigned OUTPUT_BUFFER_US = 40000;
constexpr unsigned INPUT_BUFFER_US = 500000;
// A stream's thread wakes at least this often, also from a silent device.
constexpr int POLL_LIMIT_MS = 100;
// How long closing the library waits for the streams' threads to close
// their PCMs (the process may end next); a thread held inside a plugin
// longer is left to finish on its own.
constexpr std::int64_t CLOSE_WAIT_NS = 400'000'000;
// A device may take or give frames this much faster than the clock before
// its stream is held back (a device without a clock, such as ALSA's null
// PCM, moves them at once). Real devices stay well within it.
constexpr double FASTEST_CLOCK = 1.01;

// ALSA's library and its plugins report errors through this handler; ours
// prints nothing.
void silent_error(const char*, int, const char*, int, const char*, ...) {}

struct PcmClose {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};
struct Free {
    void operator()(char* text) const { std::free(text); }
};

// Period and buffer sizes, in frames, as the device agreed to them.
struct Geometry {
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
};

// Frames that fill a playback's buffer, in whole periods.
snd_pcm_uframes_t filled(const Geometry& geometry) {
    return geometry.buffer / geometry.period * geometry.period;
}

// Opens `device` (empty: ALSA's "default") for interleaved frames in
// `format` at exactly its rate, ALSA's plugins converting where the device
// needs it. Null when the device cannot be opened or set up so.
Pcm open_pcm(const std::string& device, snd_pcm_stream_t direction, const StreamFormat& format,
             unsigned buffer_us, Geometry& geometry) {
    snd_pcm_t* opened = nullptr;
    if (snd_pcm_open(&opened, device.empty() ? "default" : device.c_str(), direction,
                     SND_PCM_NONBLOCK) < 0)
        return nullptr;
    Pcm pcm(opened);
    snd_pcm_hw_params_t* hw_made = nullptr;
    snd_pcm_sw_params_t* sw_made = nullptr;
    if (snd_pcm_hw_params_malloc(&hw_made) < 0) return nullptr;
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(hw_made);
    if (snd_pcm_sw_params_malloc(&sw_made) < 0) return nullptr;
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(sw_made);
    unsigned buffer_time = buffer_us;
    unsigned period_time = PERIOD_US;
    snd_pcm_t* p = pcm.get();
    if (snd_pcm_hw_params_any(p, hw.get()) < 0 ||
        snd_pcm_hw_params_set_rate_resample(p, hw.get(), 1) < 0 ||
        snd_pcm_hw_params_set_access(p, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(
            p, hw.get(), format.bits == 16 ? SND_PCM_FORMAT_S16 : SND_PCM_FORMAT_U8) < 0 ||
        snd_pcm_hw_params_set_channels(p, hw.get(), static_cast<unsigned>(format.channels)) < 0 ||
        snd_pcm_hw_params_set_rate(p, hw.get(), static_cast<unsigned>(format.rate), 0) < 0 ||
        snd_pcm_hw_params_set_buffer_time_near(p, hw.get(), &buffer_time, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_time_near(p, hw.get(), &period_time, nullptr) < 0 ||
        snd_pcm_hw_params(p, hw.get()) < 0 ||
        snd_pcm_hw_params_get_period_size(hw.get(), &geometry.period, nullptr) < 0 ||
        snd_pcm_hw_params_get_buffer_size(hw.get(), &geometry.buffer) < 0 || geometry.period == 0 ||
        geometry.buffer < geometry.period)
        return nullptr;
    // A playback starts once its buffer is full (started with less, the
    // pulse plugin's stream may run dry before the rest arrives); a capture
    // is started explicitly.
    if (snd_pcm_sw_params_current(p, sw.get()) < 0 ||
        (direction == SND_PCM_STREAM_PLAYBACK &&
         snd_pcm_sw_params_set_start_threshold(p, sw.get(), filled(geometry)) < 0) ||
        snd_pcm_sw_params_set_avail_min(p, sw.get(), geometry.period) < 0 ||
        snd_pcm_sw_params(p, sw.get()) < 0)
        return nullptr;
    return pcm;
}

// Recovers from an underrun, an overrun or a suspend; false for any other
// error (the device is gone or broken).
bool recover(snd_pcm_t* pcm, long error) {
    if (error == -EAGAIN) return true;
    if (error != -EPIPE && error != -ESTRPIPE && error != -EINTR) return false;
    return snd_pcm_recover(pcm, static_cast<int>(error), 1) >= 0;
}

// A capture stream that a recovery left prepared needs starting again (one
// that resumed from a suspend runs already).
bool recover_capture(snd_pcm_t* pcm, long error) {
    return recover(pcm, error) &&
           (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED || snd_pcm_start(pcm) >= 0);
}

// Holds a stream to the clock when its device has none; see FASTEST_CLOCK.
class Pace {
public:
    Pace(int rate, snd_pcm_uframes_t slack)
        : rate_(rate), slack_(static_cast<double>(slack)), start_(steady_ns()) {}
    // Milliseconds to wait before moving frames beyond the `moved` so far.
    int wait_ms(std::int64_t moved) const {
        const double seconds = static_cast<double>(steady_ns() - start_) * 1e-9;
        const double allowed = seconds * rate_ * FASTEST_CLOCK + slack_;
        const double ahead = static_cast<double>(moved) - allowed;
        if (ahead < 0) return 0;
        return static_cast<int>(ahead * 1000.0 / (rate_ * FASTEST_CLOCK)) + 1;
    }

private:
    double rate_;
    double slack_;
    std::int64_t start_;
};

// True when the device reports a state it can neither play nor record in.
bool broken(snd_pcm_t* pcm) {
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    return state == SND_PCM_STATE_DISCONNECTED || state == SND_PCM_STATE_OPEN ||
           state == SND_PCM_STATE_SETUP;
}

// How a stream's thread waits between its passes over the device: for the
// device (on its poll descriptors, and the stream's wake descriptor), for a
// while (to keep to the clock), or not at all (to refill right after a
// recovery).
class Waiter {
public:
    Waiter(snd_pcm_t* pcm, int wake_fd, const Geometry& geometry, int rate)
        : pcm_(pcm),
          wake_fd_(wake_fd),
          count_(std::max(0, snd_pcm_poll_descriptors_count(pcm))),
          period_ms_(std::max(1, static_cast<int>(geometry.period * 1000 / rate))) {
        fds_.resize(static_cast<std::size_t>(count_) + 1);
    }
    void sleep(int ms) { sleep_ms_ = std::max(sleep_ms_, ms); }
    void go_on() { go_on_ = true; }
    // Waits as asked; false when the device has failed. `moved` tells
    // whether the last pass moved any frames.
    bool wait(bool moved) {
        // An error that the device's state does not show would wake every
        // poll at once.
        if (error_ && !moved) sleep(period_ms_);
        error_ = false;
        if (go_on_ && sleep_ms_ == 0) {
            go_on_ = false;
            return true;
        }
        go_on_ = false;
        const bool device = sleep_ms_ == 0;
        const int timeout = device ? POLL_LIMIT_MS : sleep_ms_;
        sleep_ms_ = 0;
        int count = 0;
        if (device)
            count = std::max(
                0, snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count_)));
        fds_[static_cast<std::size_t>(count)] = {wake_fd_, POLLIN, 0};
        if (poll(fds_.data(), static_cast<nfds_t>(count) + 1, timeout) <= 0 || count == 0)
            return true;
        unsigned short revents = 0;
        if (snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), static_cast<unsigned>(count),
                                             &revents) < 0)
            revents = POLLERR;
        if ((revents & (POLLERR | POLLNVAL)) == 0) return true;
        error_ = true;
        return !broken(pcm_);
    }

private:
    snd_pcm_t* pcm_;
    int wake_fd_;
    int count_;
    int period_ms_;
    std::vector<pollfd> fds_;
    int sleep_ms_ = 0;
    bool go_on_ = false;
    bool error_ = false;
};

struct Stream;

// A stream and the thread that runs it.
struct Running {
    std::shared_ptr<Stream> stream;
    std::thread thread;
};

// One stream, shared by the thread that runs it and the back-end.
struct Stream {
    enum class State { opening, running, failed };

    Stream(bool is_input, std::string name, const StreamFormat& stream_format)
        : input(is_input),
          device(std::move(name)),
          format(stream_format),
          wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Stream() {
        if (wake_fd >= 0) close(wake_fd);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void wake() const {
        const std::uint64_t one = 1;
        if (write(wake_fd, &one, sizeof one) < 0) return;  // already woken
    }

    const bool input;
    const std::string device;
    const StreamFormat format;
    const int wake_fd;  // readable once the stream is to end
    std::atomic<bool> stop{false};
    // Under the back-end's mutex_:
    State state = State::opening;
    bool ended = false;  // the thread has closed its PCM and returns
    // Earlier streams of the same direction, to be joined before opening.
    std::vector<Running> before;
    // Under the back-end's engine_mutex_: Engine calls are allowed.
    bool current = true;
};

class AlsaBackend final : public Backend {
public:
    AlsaBackend() { snd_lib_error_set_handler(silent_error); }

    std::int64_t now_ns() override { return steady_ns(); }
    bool connect(Engine& engine) override;
    bool connected() override;
    void disconnect() override;
    bool devices(bool input, DeviceList& list) override;
    bool open_output(const std::string& device, int rate) override;
    bool output_open() override;
    void close_output() override { close_stream(output_, closed_outputs_); }
    bool open_input(const std::string& device, const StreamFormat& format) override;
    void close_input() override { close_stream(input_, closed_inputs_); }

private:
    using Lock = std::unique_lock<std::mutex>;

    template <typename Done>
    bool wait_for(Lock& lock, Done done, std::int64_t limit_ns);
    bool open_stream(Running& slot, std::vector<Running>& closed,
                     const std::shared_ptr<Stream>& stream, std::int64_t limit_ns);
    void close_stream(Running& slot, std::vector<Running>& closed);
    void end_stream_locked(Running& slot, std::vector<Running>& closed);
    void run_ticker();

    // On a stream's thread.
    void run_stream(const std::shared_ptr<Stream>& stream);
    void play(Stream& stream, snd_pcm_t* pcm, const Geometry& geometry);
    void record(Stream& stream, snd_pcm_t* pcm, const Geometry& geometry);
    void set_state(Stream& stream, Stream::State state);
    template <typename Call>
    void to_engine(const Stream& stream, Call call);

    std::mutex mutex_;
    // Alive time advanced, or a stream or a device list changed state.
    std::condition_variable changed_;
    std::condition_variable ticker_wake_;
    std::thread ticker_thread_;
    bool connected_ = false;
    bool quit_ = false;
    fsound::Ticker ticker_;
    Running output_;
    Running input_;
    // Ended streams whose threads no later stream has taken over yet.
    std::vector<Running> closed_outputs_;
    std::vector<Running> closed_inputs_;

    std::mutex engine_mutex_;
    Engine* engine_ = nullptr;
};

template <typename Done>
bool AlsaBackend::wait_for(Lock& lock, Done done, std::int64_t limit_ns) {
    return ticker_.wait_for(
        done, limit_ns, [this, &lock] { changed_.wait(lock); },
        [this] { ticker_wake_.notify_one(); });
}

template <typename Call>
void AlsaBackend::to_engine(const Stream& stream, Call call) {
    const std::lock_guard<std::mutex> lock(engine_mutex_);
    if (stream.current && engine_ != nullptr) call(*engine_);
}

bool AlsaBackend::connect(Engine& engine) {
    const std::lock_guard<std::mutex> lock(mutex_);
    {
        const std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        engine_ = &engine;
    }
    ticker_.attach(&engine);
    if (connected_) return true;
    quit_ = false;
    try {
        ticker_thread_ = std::thread(&AlsaBackend::run_ticker, this);
    } catch (const std::system_error&) {
        return false;
    }
    connected_ = true;
    return true;
}

bool AlsaBackend::connected() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void AlsaBackend::disconnect() {
    Lock lock(mutex_);
    if (!connected_) return;
    end_stream_locked(output_, closed_outputs_);
    end_stream_locked(input_, closed_inputs_);
    quit_ = true;
    ticker_wake_.notify_all();
    lock.unlock();
    ticker_thread_.join();
    lock.lock();
    {
        const std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        engine_ = nullptr;
    }
    ticker_.attach(nullptr);
    const auto all_ended = [this] {
        for (const auto* closed : {&closed_outputs_, &closed_inputs_})
            for (const Running& r : *closed)
                if (!r.stream->ended) return false;
        return true;
    };
    changed_.wait_for(lock, std::chrono::nanoseconds(CLOSE_WAIT_NS), all_ended);
    for (auto* closed : {&closed_outputs_, &closed_inputs_}) {
        for (Running& r : *closed) {
            if (r.stream->ended) {
                r.thread.join();
            } else {
                r.thread.detach();
            }
        }
        closed->clear();
    }
    connected_ = false;
}

// --- Ticks and alive time.

// The core's ticks, and with them its rest of the output, in one hold of
// mutex_: a playback's start (output_open, open_output) waits for the step.
void AlsaBackend::run_ticker() {
    Lock lock(mutex_);
    while (!quit_) {
        if (!ticker_.running()) {
            ticker_wake_.wait(lock);
            continue;
        }
        const auto next =
            std::chrono::steady_clock::now() + std::chrono::nanoseconds(TICK_PERIOD_NS);
        if (ticker_wake_.wait_until(lock, next, [this] { return quit_; })) break;
        ticker_.tick([this] { end_stream_locked(output_, closed_outputs_); });
        changed_.notify_all();
    }
}

// --- Streams, as the core sees them.

bool AlsaBackend::open_stream(Running& slot, std::vector<Running>& closed,
                              const std::shared_ptr<Stream>& stream, std::int64_t limit_ns) {
    close_stream(slot, closed);
    Lock lock(mutex_);
    if (!connected_ || stream->wake_fd < 0) return false;
    stream->before = std::move(closed);
    closed.clear();
    try {
        slot.thread = std::thread(&AlsaBackend::run_stream, this, stream);
    } catch (const std::system_error&) {
        closed = std::move(stream->before);
        return false;
    }
    slot.stream = stream;
    const bool settled = wait_for(
        lock, [&stream] { return stream->state != Stream::State::opening; }, limit_ns);
    if (settled && stream->state == Stream::State::running) return true;
    end_stream_locked(slot, closed);
    return false;
}

void AlsaBackend::close_stream(Running& slot, std::vector<Running>& closed) {
    const std::lock_guard<std::mutex> lock(mutex_);
    end_stream_locked(slot, closed);
}

void AlsaBackend::end_stream_locked(Running& slot, std::vector<Running>& closed) {
    if (slot.stream == nullptr) return;
    {
        const std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        slot.stream->current = false;
    }
    slot.stream->stop.store(true);
    slot.stream->wake();
    closed.push_back(std::move(slot));
    slot = Running{};
}

bool AlsaBackend::open_output(const std::string& device, int rate) {
    const auto stream = std::make_shared<Stream>(false, device, StreamFormat{rate, 2, 16});
    return open_stream(output_, closed_outputs_, stream, START_LIMIT_NS);
}

bool AlsaBackend::output_open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_.stream != nullptr && output_.stream->state == Stream::State::running;
}

bool AlsaBackend::open_input(const std::string& device, const StreamFormat& format) {
    const auto stream = std::make_shared<Stream>(true, device, format);
    return open_stream(input_, closed_inputs_, stream, REPLY_LIMIT_NS);
}

// --- A stream's own thread.

void AlsaBackend::set_state(Stream& stream, Stream::State state) {
    const std::lock_guard<std::mutex> lock(mutex_);
    stream.state = state;
    changed_.notify_all();
}

void AlsaBackend::run_stream(const std::shared_ptr<Stream>& stream) {
    std::vector<Running> before;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        before.swap(stream->before);
    }
    for (Running& r : before) r.thread.join();
    before.clear();
    Geometry geometry;
    const unsigned buffer_us = stream->input ? INPUT_BUFFER_US : OUTPUT_BUFFER_US;
    Pcm pcm;
    if (!stream->stop.load()) {
        pcm = open_pcm(stream->device,
                       stream->input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                       stream->format, buffer_us, geometry);
    }
    if (pcm == nullptr) {
        set_state(*stream, Stream::State::failed);
    } else if (stream->input) {
        record(*stream, pcm.get(), geometry);
    } else {
        play(*stream, pcm.get(), geometry);
    }
    pcm.reset();
    const std::lock_guard<std::mutex> lock(mutex_);
    stream->ended = true;
    changed_.notify_all();
}

// Feeds the device period by period from the engine's mix until the stream
// is stopped or the device fails, reporting what is heard.
void AlsaBackend::play(Stream& stream, snd_pcm_t* pcm, const Geometry& geometry) {
    const auto period = static_cast<std::int64_t>(geometry.period);
    std::vector<std::int16_t> frames(2 * geometry.period);
    std::int64_t pending = 0;   // frames mixed but not yet taken, at the end of `frames`
    std::int64_t written = 0;   // frames the device took since the stream opened
    std::int64_t refilled = 0;  // of them, since the stream started or recovered
    // The device has been seen playing: with its buffer once full, taking
    // more without an underrun in between.
    bool consuming = false;
    // A device takes no more than a buffer beyond what it played.
    const Pace pace(stream.format.rate, geometry.buffer);
    Waiter waiter(pcm, stream.wake_fd, geometry, stream.format.rate);
    waiter.go_on();  // the empty buffer first
    bool failed = false;
    bool moved = true;
    while (!failed && waiter.wait(moved) && !stream.stop.load()) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
            failed = !recover(pcm, avail);
            refilled = 0;
            waiter.go_on();
            continue;
        }
        if (!consuming && refilled >= static_cast<std::int64_t>(filled(geometry)) &&
            avail >= period) {
            consuming = true;
            set_state(stream, Stream::State::running);
        }
        const std::int64_t before = written;
        while (!stream.stop.load() && (pending > 0 || avail >= period)) {
            if (pending == 0) {
                const int wait_ms = pace.wait_ms(written);
                if (wait_ms > 0) {
                    waiter.sleep(wait_ms);
                    break;
                }
                to_engine(stream, [&frames, &geometry](Engine& engine) {
                    engine.render(frames.data(), geometry.period);
                });
                pending = period;
            }
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, frames.data() + 2 * (period - pending),
                                                       static_cast<snd_pcm_uframes_t>(pending));
            if (n == -EAGAIN) break;
            if (n < 0) {
                failed = !recover(pcm, n);
                refilled = 0;
                waiter.go_on();
                break;
            }
            pending -= n;
            written += n;
            refilled += n;
            avail -= n;
        }
        moved = written != before;
        snd_pcm_sframes_t delay = 0;
        if (consuming && snd_pcm_delay(pcm, &delay) >= 0) {
            const std::int64_t heard = written - std::clamp<std::int64_t>(delay, 0, written);
            const std::int64_t now = steady_ns();
            to_engine(stream, [now, heard](Engine& engine) { engine.output_heard(now, heard); });
        }
    }
    // Unless the stream was stopped, its device failed: a recovery did not
    // work, or the waiter found it broken.
    if (stream.stop.load()) return;
    set_state(stream, Stream::State::failed);
    to_engine(stream, [](Engine& engine) { engine.output_failed(); });
}

// Hands what the device captured to the engine until the stream is stopped
// or the device fails.
void AlsaBackend::record(Stream& stream, snd_pcm_t* pcm, const Geometry& geometry) {
    const std::size_t frame_bytes = stream.format.frame_bytes();
    const snd_pcm_uframes_t chunk = 4 * geometry.period;  // frames read at most at once
    std::vector<std::uint8_t> bytes(chunk * frame_bytes);
    std::int64_t taken = 0;
    // A device gives no more than it captured since its start.
    const Pace pace(stream.format.rate, geometry.period);
    Waiter waiter(pcm, stream.wake_fd, geometry, stream.format.rate);
    bool failed = snd_pcm_start(pcm) < 0;
    if (!failed) set_state(stream, Stream::State::running);
    bool moved = true;
    while (!failed && waiter.wait(moved) && !stream.stop.load()) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
            failed = !recover_capture(pcm, avail);
            continue;
        }
        const std::int64_t before = taken;
        while (avail > 0 && !stream.stop.load()) {
            const int wait_ms = pace.wait_ms(taken);
            if (wait_ms > 0) {
                waiter.sleep(wait_ms);
                break;
            }
            const snd_pcm_sframes_t n = snd_pcm_readi(
                pcm, bytes.data(), std::min(static_cast<snd_pcm_uframes_t>(avail), chunk));
            if (n == -EAGAIN) break;
            if (n < 0) {
                failed = !recover_capture(pcm, n);
                break;
            }
            const std::size_t size = static_cast<std::size_t>(n) * frame_bytes;
            to_engine(stream,
                      [&bytes, size](Engine& engine) { engine.captured(bytes.data(), size); });
            taken += n;
            avail -= n;
        }
        moved = taken != before;
    }
    // Unless the stream was stopped, its device failed: a recovery did not
    // work, or the waiter found it broken.
    if (stream.stop.load()) return;
    set_state(stream, Stream::State::failed);
    to_engine(stream, [](Engine& engine) { engine.input_failed(); });
}

// --- Device lists.

// The PCMs ALSA's configuration and cards name for `input` (or output), in
// its own order, without "default".
std::vector<std::string> hinted_devices(bool input) {
    std::vector<std::string> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
    for (void** hint = hints; *hint != nullptr; ++hint) {
        const std::unique_ptr<char, Free> name(snd_device_name_get_hint(*hint, "NAME"));
        const std::unique_ptr<char, Free> ioid(snd_device_name_get_hint(*hint, "IOID"));
        // No IOID: both directions.
        if (name == nullptr ||
            (ioid != nullptr && std::strcmp(ioid.get(), input ? "Input" : "Output") != 0))
            continue;
        if (std::strcmp(name.get(), "default") == 0 ||
            std::find(names.begin(), names.end(), name.get()) != names.end())
            continue;
        names.emplace_back(name.get());
    }
    snd_device_name_free_hint(hints);
    return names;
}

// True when ALSA's default device opens for `direction`.
bool default_opens(snd_pcm_stream_t direction) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", direction, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_close(pcm);
    return true;
}

struct DeviceJob {
    bool done = false;  // under mutex_
    bool has_default = true;
    std::vector<std::string> names;
};

bool AlsaBackend::devices(bool input, DeviceList& list) {
    Lock lock(mutex_);
    if (!connected_) return false;
    const auto job = std::make_shared<DeviceJob>();
    std::thread worker;
    try {
        // ALSA names a default device also where it cannot record (a card
        // that only plays): that shows here, as a server without a source
        // does, and not only once a recording starts. A running recording
        // holds the device already.
        const bool probe = input && input_.stream == nullptr;
        worker = std::thread([this, job, input, probe] {
            std::vector<std::string> names = hinted_devices(input);
            const bool has_default = !probe || default_opens(SND_PCM_STREAM_CAPTURE);
            const std::lock_guard<std::mutex> done_lock(mutex_);
            job->names = std::move(names);
            job->has_default = has_default;
            job->done = true;
            changed_.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    if (!wait_for(
            lock, [&job] { return job->done; }, REPLY_LIMIT_NS)) {
        worker.detach();
        return false;
    }
    lock.unlock();
    worker.join();
    list.default_name = "default";
    list.names.clear();
    if (job->has_default) list.names.push_back(list.default_name);
    list.names.insert(list.names.end(), job->names.begin(), job->names.end());
    return true;
}

}  // namespace

fsound::Backend& fsound::alsa_backend() {
    // Never destroyed: the core may still close through it while the
    // process ends, and a stream's thread held inside a plugin may outlive
    // the library.
    static AlsaBackend* const backend = new AlsaBackend;
    return *backend;
}
