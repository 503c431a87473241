// Scripted stand-in for the sound library: every FSOUND_ operation answers
// from `fsound_double::script()` and logs itself with its arguments in the
// shared call log. Linked in place of the real library.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fsound/include/fsound.h"
#include "tests/support/call_log.h"

namespace fsound_double {

constexpr int SPECTRUM_BINS = 512;

struct script_t {
    float version = 3.75f;
    // Results of the operations that report success.
    bool set_output_ok = true;
    bool set_driver_ok = true;
    bool set_mixer_ok = true;
    bool init_ok = true;
    bool record_set_driver_ok = true;
    bool record_start_ok = true;
    bool alloc_ok = true;               // false: Sample_Alloc returns null
    int output = FSOUND_OUTPUT_DSOUND;  // what GetOutput returns
    int error = 0;                      // what GetError returns
    int channel = 3;                    // what PlaySound returns
    // Record_GetPosition answers these in turn, then repeats the last one
    // (0 when empty).
    std::vector<int> record_positions;
    // What Record_GetMissing answers.
    int record_missing = 0;
    // IsPlaying answers these in turn, then false.
    std::vector<bool> playing;
    // GetCurrentPosition answers these in turn, then repeats the last one
    // (0 when empty).
    std::vector<unsigned> heard_positions;
    // Fills the spectrum array before GetSpectrum number `call` (from 0)
    // returns it; unset leaves the array as it is (zeros after reset).
    std::function<void(int call, float* bins)> fill_spectrum;
    // The bytes Sample_Lock hands out (zeros beyond them, up to the length
    // asked for).
    std::vector<std::uint8_t> sample_bytes;
    bool lock_ok = true;
};

// Forgets the script, the log and every sample; zeros the spectrum.
void reset();
script_t& script();
// The array GetSpectrum returns (stable, like the real library's).
float* spectrum_array();
// The handle that the n-th Sample_Alloc returns (from 0); logged as "sampleN+1".
FSOUND_SAMPLE* sample_handle(int n);
// Number of calls that passed a freed sample or came after Close.
int misuse_count();

}  // namespace fsound_double
