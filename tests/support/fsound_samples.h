// Helpers for the sound library's tests: tones, evidence files, and control
// of the private audio server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sound/fsound.h"
#include "tests/support/audio_server.h"

namespace fsound_test {

constexpr int RATE = 44100;
constexpr int BINS = 512;  // of the library's spectrum

// A caller-owned sample of `length` frames at RATE (16-bit stereo unless
// `mode` says otherwise).
FSOUND_SAMPLE* alloc(int length, unsigned mode = 0x50, int volume = 255, int pan = 128);
// The largest of the library's BINS magnitudes.
float max_of(const float* bins);

// Writes `amplitude` * sin(2 pi f t) into a 16-bit stereo sample (both
// channels), or a constant when `hz` is 0; 8-bit mono samples take
// 128 + 127 * the same value.
void fill_sample(FSOUND_SAMPLE* sample, double hz, double amplitude);
// Every frame set to raw values (8-bit samples: unsigned, mono uses `left`).
void fill_constant(FSOUND_SAMPLE* sample, int left, int right);
// Left and right values of frame `frame` of a 16-bit stereo sample.
std::pair<int, int> frame_at(FSOUND_SAMPLE* sample, int frame);

// Mono (channels averaged, full scale 1.0) copy of frames
// [first, first + count) of a sample.
std::vector<float> mono_frames(FSOUND_SAMPLE* sample, int first, int count);
// Magnitudes of the 1024 frames starting at `first`.
std::vector<float> spectrum_of(FSOUND_SAMPLE* sample, int first);
int peak_bin(const float* bins, int count);

// Plays `tone` (a 1 kHz sine) through the library and records it back from
// the sink's monitor into `recording`: expects the recording full within 3 s
// and holding the tone at bin 23.
void expect_loopback(FSOUND_SAMPLE* tone, FSOUND_SAMPLE* recording);

// Evidence for a failed test, in the working directory.
void write_wav(const std::string& path, FSOUND_SAMPLE* sample);
void write_numbers(const std::string& path, const float* values, int count);

using audio_test::restart_server;
using audio_test::server_pid;
using audio_test::signal_server;
using audio_test::TonePlayer;

double seconds_since(double start);
double now_seconds();

}  // namespace fsound_test
