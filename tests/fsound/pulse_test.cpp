// The library on the PulseAudio protocol, for what the tests it shares with
// the ALSA back-end do not reach: a stream that fails on its own while the
// connection lives. (Through ALSA's pulse plugin the same kill goes unseen:
// the plugin takes frames on as if its stream still played.)
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fsound/include/fsound.h"
#include "tests/support/audio_server.h"
#include "tests/support/fsound_samples.h"
#include "tests/support/waiting.h"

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

// True when the server lists this process's playback stream as corked.
bool output_corked() {
    FILE* list = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (list == nullptr) return false;
    const std::string owner = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    bool corked = false, block_corked = false, owned = false;
    char line[4096];
    while (std::fgets(line, sizeof line, list) != nullptr) {
        const std::string text = line;
        if (!text.empty() && text[0] != '\t' && text[0] != ' ' && text[0] != '\n') {
            corked = corked || (owned && block_corked);
            owned = block_corked = false;
        }
        if (text.find("Corked: yes") != std::string::npos) block_corked = true;
        if (text.find(owner) != std::string::npos) owned = true;
    }
    pclose(list);
    return corked || (owned && block_corked);
}

// A tone played now: frames heard on the monitor from the playback's start
// to the tone's first loud frame, and how many frames it was heard for.
struct HeardTone {
    std::int64_t onset = -1;  // -1: never heard
    std::int64_t span = 0;
};

constexpr double IDLE_TONE_HZ = 1000, IDLE_TONE_LEVEL = 0.5;
constexpr int IDLE_TONE_FRAMES = RATE / 4;

HeardTone play_and_hear(FSOUND_SAMPLE* tone, audio_test::SinkListener& listener) {
    HeardTone heard;
    const std::size_t mark = listener.heard_frames();
    const int channel = FSOUND_PlaySound(-1, tone);
    if (channel < 0) return heard;
    if (!listener.wait_until(audio_test::tone_of(IDLE_TONE_HZ, IDLE_TONE_LEVEL / 4), mark, 3000ms))
        return heard;
    const double start = now_seconds();
    while (FSOUND_IsPlaying(channel) && seconds_since(start) < 3.0)
        std::this_thread::sleep_for(5ms);
    if (!listener.wait_until(audio_test::silence(), listener.heard_frames(), 2000ms)) return heard;
    const std::vector<double> frames = listener.snapshot();
    // The monitor's mix-down to mono may scale the level (PipeWire keeps the
    // power, PulseAudio the level): the peak heard says by how much. The
    // onset is the first frame above a tenth of it (the sine's second or
    // third); a sine stays above half its peak for two thirds of its frames.
    double peak = 0;
    for (std::size_t i = mark; i < frames.size(); ++i) peak = std::max(peak, std::abs(frames[i]));
    for (std::size_t i = mark; i < frames.size(); ++i) {
        if (heard.onset < 0 && std::abs(frames[i]) > peak / 10)
            heard.onset = static_cast<std::int64_t>(i - mark);
        if (std::abs(frames[i]) > peak / 2) ++heard.span;
    }
    return heard;
}

std::int64_t median_of(std::vector<std::int64_t> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The idle output is corked once nothing has sounded for a while: the
// server neither reads nor mixes it. The next sound is written where the
// server stopped reading and the stream runs again, so that it is heard as
// soon after FSOUND_PlaySound as a sound on a running output (a sound
// written behind what the stream had queued would come that much later),
// and whole, also after an idle longer than the output's stall limit. The
// sound on the running output, written a little past where the server
// reads, is heard whole too.
TEST(FsoundIdleOutput, ASoundAfterTheCorkIsHeardAsSoonAsOnARunningOutputAndWhole) {
    ASSERT_TRUE(FSOUND_Init(RATE, 64, 8)) << FSOUND_GetError();
    FSOUND_SAMPLE* tone = alloc(IDLE_TONE_FRAMES);
    fill_sample(tone, IDLE_TONE_HZ, IDLE_TONE_LEVEL);
    audio_test::SinkListener listener(60000ms);
    ASSERT_TRUE(listener.started()) << "the sink's monitor delivered nothing";
    ASSERT_GE(play_and_hear(tone, listener).onset, 0) << "the first tone was never heard";

    // A tone heard whole stays above half its level for two thirds of its
    // frames.
    const auto expect_whole = [](const HeardTone& heard, int round, const char* where) {
        EXPECT_NEAR(static_cast<double>(heard.span), IDLE_TONE_FRAMES * 2.0 / 3.0, 96)
            << "round " << round << ": frames of the tone " << where << " heard at half its level";
    };
    constexpr int ROUNDS = 7;
    std::vector<std::int64_t> running, corked;
    for (int round = 0; round < ROUNDS; ++round) {
        // Right after a sound the output still runs.
        ASSERT_FALSE(output_corked()) << "round " << round << ": corked at once";
        const HeardTone on_running = play_and_hear(tone, listener);
        ASSERT_GE(on_running.onset, 0) << "round " << round << ": a tone on the running output";
        running.push_back(on_running.onset);
        expect_whole(on_running, round, "on the running output");
        const double ended = now_seconds();
        ASSERT_TRUE(test_support::wait_until(output_corked, 3s, 10ms))
            << "round " << round << ": the idle output was never corked";
        // Every other round idles past the output's stall limit (1.5 s) too.
        if (round % 2 == 1)
            std::this_thread::sleep_for(
                std::chrono::duration<double>(std::max(0.0, 1.7 - seconds_since(ended))));
        const HeardTone after_cork = play_and_hear(tone, listener);
        ASSERT_GE(after_cork.onset, 0) << "round " << round << ": the tone after the cork";
        corked.push_back(after_cork.onset);
        expect_whole(after_cork, round, "after the cork");
    }
    // A sound on the running output is written a little ahead of where the
    // server reads (it reads on meanwhile); one on the corked output where it
    // stands, once the server has told where that is: it comes about 10 ms
    // sooner here, and up to 11 ms later under ThreadSanitizer on a loaded
    // machine. One written behind what the stream had queued comes that
    // queue later: 20 ms on PulseAudio, 43 ms on PipeWire.
    const double later_ms =
        static_cast<double>(median_of(corked) - median_of(running)) * 1000.0 / RATE;
    EXPECT_LT(later_ms, 15.0) << "a sound after the cork is heard " << later_ms
                              << " ms later than one on a running output (medians of " << ROUNDS
                              << ")";
    FSOUND_Close();
}

}  // namespace
