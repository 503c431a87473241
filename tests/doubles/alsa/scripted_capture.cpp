// An ALSA capture device of the tests' own, loaded by ALSA itself as an
// external PCM plugin (type waterfall_scripted): it delivers a tone at the
// clock's pace, as a sound card does, and overruns when told to, which no
// device here can be made to do on cue. The sound library's real ALSA
// back-end and its helpers run against it through ALSA's own code.
//
//   pcm.name {
//       type waterfall_scripted
//       tone 1000          # Hz of the tone it delivers, at half scale
//       overrun_after 17640  # frames from its first start to one overrun
//   }
//
// It overruns once, then runs again once it is prepared and started, as a
// card does; without the start it delivers nothing.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>

namespace {

struct Device {
    snd_pcm_ioplug_t io{};
    double tone_hz = 1000;
    long overrun_after = -1;  // frames; negative: never
    bool overran = false;
    bool running = false;
    std::int64_t started_ns = 0;    // when the clock last started
    std::uint64_t frames_base = 0;  // frames delivered before that start
    std::uint64_t tone_frame = 0;   // the tone's phase, in frames
};

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Frames the device has captured since its first start, by the clock.
std::uint64_t captured(const Device& d) {
    if (!d.running) return d.frames_base;
    return d.frames_base + static_cast<std::uint64_t>(static_cast<double>(now_ns() - d.started_ns) *
                                                      1e-9 * d.io.rate);
}

void arm(Device& d, bool on) {
    itimerspec period{};
    if (on) {
        const long ns = static_cast<long>(1e9 * static_cast<double>(d.io.period_size) / d.io.rate);
        period.it_interval.tv_nsec = ns;
        period.it_value.tv_nsec = ns;
    }
    timerfd_settime(d.io.poll_fd, 0, &period, nullptr);
}

int start(snd_pcm_ioplug_t* io) {
    auto& d = *static_cast<Device*>(io->private_data);
    d.started_ns = now_ns();
    d.running = true;
    arm(d, true);
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    auto& d = *static_cast<Device*>(io->private_data);
    d.frames_base = captured(d);
    d.running = false;
    arm(d, false);
    return 0;
}

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    auto& d = *static_cast<Device*>(io->private_data);
    const std::uint64_t frames = captured(d);
    if (d.running && !d.overran && d.overrun_after >= 0 &&
        frames >= static_cast<std::uint64_t>(d.overrun_after)) {
        d.overran = true;
        return -EPIPE;
    }
    return static_cast<snd_pcm_sframes_t>(frames % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    auto& d = *static_cast<Device*>(io->private_data);
    for (snd_pcm_uframes_t f = 0; f < size; ++f, ++d.tone_frame) {
        const double t = static_cast<double>(d.tone_frame) / io->rate;
        const auto value = static_cast<std::int16_t>(
            std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * d.tone_hz * t)));
        for (unsigned c = 0; c < io->channels; ++c) {
            const snd_pcm_channel_area_t& a = areas[c];
            std::memcpy(static_cast<char*>(a.addr) + (a.first + a.step * (offset + f)) / 8, &value,
                        sizeof value);
        }
    }
    return static_cast<snd_pcm_sframes_t>(size);
}

int prepare(snd_pcm_ioplug_t* io) {
    auto& d = *static_cast<Device*>(io->private_data);
    d.running = false;
    arm(d, false);
    return 0;
}

int poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                 unsigned short* revents) {
    std::uint64_t expirations = 0;
    if (nfds == 1 && (pfd[0].revents & POLLIN) != 0 &&
        read(io->poll_fd, &expirations, sizeof expirations) < 0) {
        // Nothing was due: the wake-up is spurious.
    }
    *revents = nfds == 1 ? pfd[0].revents : 0;
    return 0;
}

int close_device(snd_pcm_ioplug_t* io) {
    auto* d = static_cast<Device*>(io->private_data);
    close(io->poll_fd);
    delete d;
    return 0;
}

const snd_pcm_ioplug_callback_t* callbacks() {
    static const snd_pcm_ioplug_callback_t made = [] {
        snd_pcm_ioplug_callback_t c{};
        c.start = start;
        c.stop = stop;
        c.pointer = pointer;
        c.transfer = transfer;
        c.close = close_device;
        c.prepare = prepare;
        c.poll_revents = poll_revents;
        return c;
    }();
    return &made;
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(waterfall_scripted) {
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;
    auto* d = new Device;
    snd_config_iterator_t i = nullptr, next = nullptr;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        long value = 0;
        if (snd_config_get_id(entry, &id) < 0 || snd_config_get_integer(entry, &value) < 0)
            continue;  // comment, type, hint: ALSA's own
        const std::string key = id;
        if (key == "tone") d->tone_hz = static_cast<double>(value);
        if (key == "overrun_after") d->overrun_after = value;
    }
    d->io.version = SND_PCM_IOPLUG_VERSION;
    d->io.name = "The tests' scripted capture";
    d->io.callback = callbacks();
    d->io.private_data = d;
    d->io.poll_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    d->io.poll_events = POLLIN;
    const int created =
        d->io.poll_fd < 0 ? -errno : snd_pcm_ioplug_create(&d->io, name, stream, mode);
    if (created < 0) {
        if (d->io.poll_fd >= 0) close(d->io.poll_fd);
        delete d;
        return created;
    }
    static const unsigned int ACCESS[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned int FORMATS[] = {SND_PCM_FORMAT_S16};
    snd_pcm_ioplug_t* io = &d->io;
    if (snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, ACCESS) < 0 ||
        snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, FORMATS) < 0 ||
        snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2) < 0 ||
        snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000) < 0 ||
        snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536) < 0 ||
        snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64) < 0) {
        snd_pcm_ioplug_delete(io);  // closes it too
        return -EINVAL;
    }
    *pcmp = io->pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(waterfall_scripted)
