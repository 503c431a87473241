// Helpers for the sound library's tests.
#include "tests/support/fsound_samples.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "platform/fsound_access.h"
#include "platform/spectrum.h"

extern char** environ;

namespace fsound_test {

namespace {

std::size_t frame_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.length);
}

std::size_t channel_count(const fsound::SampleData& data) {
    return static_cast<std::size_t>(data.channels);
}

}  // namespace

FSOUND_SAMPLE* alloc(int length, unsigned mode, int volume, int pan) {
    return FSOUND_Sample_Alloc(-2, length, mode, RATE, volume, pan, 255);
}

float max_of(const float* bins) { return *std::max_element(bins, bins + BINS); }

void fill_constant(FSOUND_SAMPLE* sample, int left, int right) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    for (std::size_t i = 0; i < frame_count(data); ++i) {
        if (data.bits == 16) {
            auto* frames = static_cast<std::int16_t*>(data.frames) + i * step;
            frames[0] = static_cast<std::int16_t>(left);
            if (step == 2) frames[1] = static_cast<std::int16_t>(right);
        } else {
            auto* frames = static_cast<std::uint8_t*>(data.frames) + i * step;
            frames[0] = static_cast<std::uint8_t>(left);
            if (step == 2) frames[1] = static_cast<std::uint8_t>(right);
        }
    }
}

void fill_sample(FSOUND_SAMPLE* sample, double hz, double amplitude) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    for (std::size_t i = 0; i < frame_count(data); ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double v = hz == 0 ? amplitude : amplitude * std::sin(2 * std::numbers::pi * hz * t);
        for (std::size_t c = 0; c < step; ++c) {
            if (data.bits == 16) {
                static_cast<std::int16_t*>(data.frames)[i * step + c] =
                    static_cast<std::int16_t>(std::lround(v * 32767));
            } else {
                static_cast<std::uint8_t*>(data.frames)[i * step + c] =
                    static_cast<std::uint8_t>(128 + std::lround(v * 127));
            }
        }
    }
}

std::pair<int, int> frame_at(FSOUND_SAMPLE* sample, int frame) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const auto* frames = static_cast<const std::int16_t*>(data.frames);
    const auto at = 2 * static_cast<std::size_t>(frame);
    return {frames[at], frames[at + 1]};
}

std::vector<float> mono_frames(FSOUND_SAMPLE* sample, int first, int count) {
    const fsound::SampleData data = fsound::sample_data(sample);
    const std::size_t step = channel_count(data);
    std::vector<float> mono(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        const std::size_t at = (static_cast<std::size_t>(first) + i) * step;
        float sum = 0;
        for (std::size_t c = 0; c < step; ++c) {
            const auto* wide = static_cast<const std::int16_t*>(data.frames);
            const auto* narrow = static_cast<const std::uint8_t*>(data.frames);
            sum += data.bits == 16 ? static_cast<float>(wide[at + c]) / 32768.0f
                                   : static_cast<float>(narrow[at + c] - 128) / 128.0f;
        }
        mono[i] = sum / static_cast<float>(step);
    }
    return mono;
}

std::vector<float> spectrum_of(FSOUND_SAMPLE* sample, int first) {
    const std::vector<float> mono = mono_frames(sample, first, fsound::Spectrum::SIZE);
    std::vector<float> bins(fsound::Spectrum::BINS);
    fsound::Spectrum spectrum;
    spectrum.compute(mono.data(), bins.data());
    return bins;
}

int peak_bin(const float* bins, int count) {
    int best = 0;
    for (int k = 1; k < count; ++k)
        if (bins[k] > bins[best]) best = k;
    return best;
}

void write_wav(const std::string& path, FSOUND_SAMPLE* sample) {
    const fsound::SampleData data = fsound::sample_data(sample);
    audio_test::write_wav(path, data.frames, data.length, data.channels, data.bits);
}

void expect_loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording) {
    const int channel = FSOUND_PlaySound(-1, tone);
    ASSERT_GE(channel, 0) << FSOUND_GetError();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(FSOUND_Record_StartSample(recording, 0)) << FSOUND_GetError();
    const fsound::SampleData data = fsound::sample_data(recording);
    const double start = now_seconds();
    while (FSOUND_Record_GetPosition() < data.length && seconds_since(start) < 3.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(FSOUND_Record_GetPosition(), data.length);
    const std::vector<float> bins = spectrum_of(recording, data.length / 2);
    EXPECT_EQ(peak_bin(bins.data(), static_cast<int>(bins.size())), 23);
    EXPECT_GT(bins[23], 0.4f);
    if (bins[23] <= 0.4f) write_wav("loopback_recording.wav", recording);
}

void write_numbers(const std::string& path, const float* values, int count) {
    std::ofstream out(path);
    for (int i = 0; i < count; ++i) out << i << ' ' << values[i] << '\n';
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double seconds_since(double start) { return now_seconds() - start; }

}  // namespace fsound_test
