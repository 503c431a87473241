// The sound library's back-end for ALSA: one PCM per stream in
// non-blocking mode, each opened, run and closed by a thread of its own
// (with the helpers of pcm.h), device lists worked out on a thread of their
// own (devices.h), and a ticker thread for the core's ticks.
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
#include "fsound/alsa/alsa_backend.h"

#include <alsa/asoundlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fsound/alsa/devices.h"
#include "fsound/alsa/pcm.h"
#include "fsound/backend.h"

namespace {

using fsound::Backend;
using fsound::DeviceList;
using fsound::Engine;
using fsound::steady_ns;
using fsound::StreamFormat;
using namespace fsound::alsa;

// The output keeps four periods queued, which keeps what is heard close to
// the mix; the input may keep half a second, so that a busy machine loses
// nothing.
constexpr unsigned OUTPUT_BUFFER_US = 4 * PERIOD_US;
constexpr unsigned INPUT_BUFFER_US = 500000;
// How long closing the library waits for the streams' threads to close
// their PCMs (the process may end next); a thread held inside a plugin
// longer is left to finish on its own.
constexpr std::int64_t CLOSE_WAIT_NS = 400'000'000;

// ALSA's library and its plugins report errors through this handler; ours
// prints nothing.
void silent_error(const char*, int, const char*, int, const char*, ...) {}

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
    bool output_started() override;
    bool output_open() override;
    void close_output() override { close_stream(output_, closed_outputs_); }
    bool open_input(const std::string& device, const StreamFormat& format) override;
    void close_input() override { close_stream(input_, closed_inputs_); }

private:
    using Lock = std::unique_lock<std::mutex>;

    template <typename Done>
    bool wait_for(Lock& lock, Done done, std::int64_t limit_ns);
    bool open_stream(Running& slot, std::vector<Running>& closed,
                     const std::shared_ptr<Stream>& stream);
    bool stream_started(Running& slot, std::vector<Running>& closed, std::int64_t limit_ns);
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
        // An idle output that runs rests at once: ALSA's devices cannot
        // replace what they have queued, so a sound on a warm one would wait
        // behind its buffer of silence, while a device opened afresh starts
        // at once.
        ticker_.tick(
            [this] { end_stream_locked(output_, closed_outputs_); },
            [this] {
                if (output_.stream != nullptr && output_.stream->state == Stream::State::running)
                    end_stream_locked(output_, closed_outputs_);
            });
        changed_.notify_all();
    }
}

// --- Streams, as the core sees them.

// Starts the stream's thread; its device opens there.
bool AlsaBackend::open_stream(Running& slot, std::vector<Running>& closed,
                              const std::shared_ptr<Stream>& stream) {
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
    // Opened without a wait: the ticks go on meanwhile.
    if (ticker_.start()) ticker_wake_.notify_one();
    return true;
}

// Waits for the stream in `slot` to run; ends it when it does not.
bool AlsaBackend::stream_started(Running& slot, std::vector<Running>& closed,
                                 std::int64_t limit_ns) {
    Lock lock(mutex_);
    if (slot.stream == nullptr) return false;
    const std::shared_ptr<Stream> stream = slot.stream;
    const auto opened = [&stream] { return stream->state != Stream::State::opening; };
    const bool settled = wait_for(lock, opened, limit_ns);
    if (settled && stream->state == Stream::State::running && slot.stream == stream) return true;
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
    return open_stream(output_, closed_outputs_, stream);
}

bool AlsaBackend::output_started() {
    return stream_started(output_, closed_outputs_, START_LIMIT_NS);
}

bool AlsaBackend::output_open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return output_.stream != nullptr && output_.stream->state != Stream::State::failed;
}

bool AlsaBackend::open_input(const std::string& device, const StreamFormat& format) {
    const auto stream = std::make_shared<Stream>(true, device, format);
    return open_stream(input_, closed_inputs_, stream) &&
           stream_started(input_, closed_inputs_, REPLY_LIMIT_NS);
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
    const auto answered = [&job] { return job->done; };
    if (!wait_for(lock, answered, REPLY_LIMIT_NS)) {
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
