// The library on the PulseAudio protocol, for what the tests it shares with
// the ALSA back-end do not reach: a stream that fails on its own while the
// connection lives. (Through ALSA's pulse plugin the same kill goes unseen:
// the plugin takes frames on as if its stream still played.)
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;
using namespace std::chrono_literals;

// Has the server kill playback stream `index`, as `pacmd kill-sink-input`
// does on PulseAudio (pactl has no such command); false when it did not
// answer within 2 s.
bool kill_sink_input(std::uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "waterfall test");
    pa_operation* op = nullptr;
    bool killed = false;
    const auto on_done = [](pa_context*, int success, void* result) {
        *static_cast<bool*>(result) = success != 0;
    };
    const double start = now_seconds();
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        while (seconds_since(start) < 2.0 && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            if (op == nullptr && pa_context_get_state(context) == PA_CONTEXT_READY)
                op = pa_context_kill_sink_input(context, index, on_done, &killed);
            if (op != nullptr && pa_operation_get_state(op) != PA_OPERATION_RUNNING) break;
            if (pa_mainloop_iterate(loop, 0, nullptr) == 0) std::this_thread::sleep_for(5ms);
        }
    }
    if (op != nullptr) pa_operation_unref(op);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed;
}

// Kills playback stream `index` until the server no longer lists it among
// this process's streams (pipewire-pulse now and then answers a kill and
// keeps the stream); the time it was first seen gone, or -1 when it stayed
// for 2 s.
double kill_until_gone(std::uint32_t index) {
    const std::string name = "Sink Input #" + std::to_string(index);
    const double start = now_seconds();
    while (seconds_since(start) < 2.0) {
        if (!kill_sink_input(index)) return -1;
        const std::vector<std::string> left = audio_test::server_objects("sink-inputs", getpid());
        if (std::find(left.begin(), left.end(), name) == left.end()) return now_seconds();
        std::this_thread::sleep_for(100ms);
    }
    return -1;
}

// The server kills the playback stream while the connection lives: the
// playback ends at once, not only when the output's stall limit (1.5 s)
// falls due, and the next one opens a stream again.
TEST(FsoundStreamKilled, APlaybackWhoseStreamIsKilledEndsAndTheNextOnePlays) {
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(3 * RATE);
    FSOUND_SAMPLE* recording = alloc(RATE);
    fill_sample(tone, 1000, 0.5);
    const int channel = FSOUND_PlaySound(-1, tone);
    ASSERT_GE(channel, 0);
    const std::vector<std::string> streams = audio_test::server_objects("sink-inputs", getpid());
    ASSERT_EQ(streams.size(), 1u) << "the playback's stream on the server";
    const auto index =
        static_cast<std::uint32_t>(std::stoul(streams[0].substr(streams[0].rfind('#') + 1)));
    std::this_thread::sleep_for(300ms);  // well inside the sound
    const double gone = kill_until_gone(index);
    ASSERT_GE(gone, 0) << "the server kept the stream";
    while (FSOUND_IsPlaying(channel) && seconds_since(gone) < 3.0)
        std::this_thread::sleep_for(10ms);
    EXPECT_LT(seconds_since(gone), 0.5) << "the stream's failure was not reported";
    expect_loopback(tone, recording);
    FSOUND_Close();
}

}  // namespace
