// Stateless helpers for one ALSA PCM, as the ALSA back-end's stream threads
// use them: opening it in the library's format, recovering from an underrun,
// overrun or suspend, holding a device without a clock to the clock, and
// waiting between passes over it.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fsound/backend.h"

namespace fsound::alsa {

// Periods of 10 ms.
constexpr unsigned PERIOD_US = 10000;

struct PcmClose {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

// Period and buffer sizes, in frames, as the device agreed to them.
struct Geometry {
    snd_pcm_uframes_t period = 0;
    snd_pcm_uframes_t buffer = 0;
};

// Frames that fill a playback's buffer, in whole periods.
snd_pcm_uframes_t filled(const Geometry& geometry);

// Opens `device` (empty: ALSA's "default") for interleaved frames in
// `format` at exactly its rate, with periods of PERIOD_US and a buffer of
// about `buffer_us`, ALSA's plugins converting where the device needs it.
// Null when the device cannot be opened or set up so.
Pcm open_pcm(const std::string& device, snd_pcm_stream_t direction, const StreamFormat& format,
             unsigned buffer_us, Geometry& geometry);

// Recovers from an underrun, an overrun or a suspend; false for any other
// error (the device is gone or broken).
bool recover(snd_pcm_t* pcm, long error);
// The same for a capture stream, which a recovery may leave to be started
// again.
bool recover_capture(snd_pcm_t* pcm, long error);

// Holds a stream to the clock when its device has none: a device may take
// or give frames a little faster than the clock (a device without one, such
// as ALSA's null PCM, moves them at once).
class Pace {
public:
    Pace(int rate, snd_pcm_uframes_t slack)
        : rate_(rate), slack_(static_cast<double>(slack)), start_(steady_ns()) {}
    // Milliseconds to wait before moving frames beyond the `moved` so far.
    int wait_ms(std::int64_t moved) const;

private:
    double rate_;
    double slack_;
    std::int64_t start_;
};

// How a stream's thread waits between its passes over the device: for the
// device (on its poll descriptors, and the stream's wake descriptor), for a
// while (to keep to the clock), or not at all (to refill right after a
// recovery).
class Waiter {
public:
    Waiter(snd_pcm_t* pcm, int wake_fd, const Geometry& geometry, int rate);
    void sleep(int ms) { sleep_ms_ = std::max(sleep_ms_, ms); }
    void go_on() { go_on_ = true; }
    // Waits as asked; false when the device has failed. `moved` tells
    // whether the last pass moved any frames.
    bool wait(bool moved);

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

}  // namespace fsound::alsa
