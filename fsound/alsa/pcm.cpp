// Stateless helpers for one ALSA PCM (fsound/alsa/pcm.h).
#include "fsound/alsa/pcm.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace fsound::alsa {
namespace {

// A stream's thread wakes at least this often, also from a silent device.
constexpr int POLL_LIMIT_MS = 100;
// A device may take or give frames this much faster than the clock before
// its stream is held back. Real devices stay well within it.
constexpr double FASTEST_CLOCK = 1.01;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

// True when the device reports a state it can neither play nor record in.
bool broken(snd_pcm_t* pcm) {
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    return state == SND_PCM_STATE_DISCONNECTED || state == SND_PCM_STATE_OPEN ||
           state == SND_PCM_STATE_SETUP;
}

}  // namespace

snd_pcm_uframes_t filled(const Geometry& geometry) {
    return geometry.buffer / geometry.period * geometry.period;
}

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

bool recover(snd_pcm_t* pcm, long error) {
    if (error == -EAGAIN) return true;
    if (error != -EPIPE && error != -ESTRPIPE && error != -EINTR) return false;
    return snd_pcm_recover(pcm, static_cast<int>(error), 1) >= 0;
}

bool recover_capture(snd_pcm_t* pcm, long error) {
    return recover(pcm, error) &&
           (snd_pcm_state(pcm) != SND_PCM_STATE_PREPARED || snd_pcm_start(pcm) >= 0);
}

int Pace::wait_ms(std::int64_t moved) const {
    const double seconds = static_cast<double>(steady_ns() - start_) * 1e-9;
    const double allowed = seconds * rate_ * FASTEST_CLOCK + slack_;
    const double ahead = static_cast<double>(moved) - allowed;
    if (ahead < 0) return 0;
    return static_cast<int>(ahead * 1000.0 / (rate_ * FASTEST_CLOCK)) + 1;
}

Waiter::Waiter(snd_pcm_t* pcm, int wake_fd, const Geometry& geometry, int rate)
    : pcm_(pcm),
      wake_fd_(wake_fd),
      count_(std::max(0, snd_pcm_poll_descriptors_count(pcm))),
      period_ms_(std::max(1, static_cast<int>(geometry.period * 1000 / rate))) {
    fds_.resize(static_cast<std::size_t>(count_) + 1);
}

bool Waiter::wait(bool moved) {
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
        count =
            std::max(0, snd_pcm_poll_descriptors(pcm_, fds_.data(), static_cast<unsigned>(count_)));
    fds_[static_cast<std::size_t>(count)] = {wake_fd_, POLLIN, 0};
    if (poll(fds_.data(), static_cast<nfds_t>(count) + 1, timeout) <= 0 || count == 0) return true;
    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(pcm_, fds_.data(), static_cast<unsigned>(count),
                                         &revents) < 0)
        revents = POLLERR;
    if ((revents & (POLLERR | POLLNVAL)) == 0) return true;
    error_ = true;
    return !broken(pcm_);
}

}  // namespace fsound::alsa
