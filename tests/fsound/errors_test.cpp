// The sound library's results and error codes for calls made in the wrong
// state or with bad arguments, against the private audio server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "fsound/core/access.h"
#include "fsound/include/fsound.h"
#include "tests/support/fsound_samples.h"

namespace {

using namespace fsound_test;

// One row of a misuse table. The call must both return its own failure value, which differs per
// function (false, null, -1, 0 or zeroed bins), and leave the expected number in FSOUND_GetError,
// so the two are kept apart.
struct Misuse {
    const char* name;
    std::function<bool()> fails;  // true when the call returned its failure result
    int code;
};

// Passes its arguments through unchanged and in order. A row can then spoil a single argument
// while the rest stay acceptable, which pins the refusal on that argument.
FSOUND_SAMPLE* alloc(int index, int length, unsigned mode, int rate, int volume, int pan,
                     int priority) {
    return FSOUND_Sample_Alloc(index, length, mode, rate, volume, pan, priority);
}

// One second of 16-bit stereo: 44100 frames of 4 bytes, 176400 bytes in all. The lock cases below
// work out their offsets from that size.
FSOUND_SAMPLE* standard_sample() { return alloc(-2, 44100, 0x50, 44100, 255, 128, 255); }

// Sample_Lock of `length` bytes from `offset`, the answers thrown away.
bool lock(FSOUND_SAMPLE* sample, int offset, int length) {
    // All four answers get real storage because a lock with missing answer pointers is refused for
    // that reason alone, which would hide the cause a row means to test.
    void *first = nullptr, *second = nullptr;
    unsigned int first_length = 0, second_length = 0;
    return FSOUND_Sample_Lock(sample, offset, length, &first, &second, &first_length,
                              &second_length) != 0;
}

// Reads exactly 512 floats and does not check for null, so the pointer must lead to at least that
// many.
bool all_zero(const float* bins) {
    for (int k = 0; k < 512; ++k)
        if (bins[k] != 0.0f) return false;
    return true;
}

// Something that is not a sample the library handed out.
FSOUND_SAMPLE* bogus_sample() {
    // Static storage keeps the address non-null, valid after the return and the same on every
    // call. The rows thus differ from the ones that pass null.
    static int not_a_sample = 0;
    return reinterpret_cast<FSOUND_SAMPLE*>(&not_a_sample);
}

// Neighbouring rows often expect the same code, so a call that failed without setting one could
// pass on what the previous row left. Calling prime before every row puts a different code there
// first. The checks are EXPECTs, so one bad row does not hide the rows after it.
void run_cases(const std::vector<Misuse>& cases, const std::function<void(int)>& prime) {
    for (const Misuse& c : cases) {
        prime(c.code);
        EXPECT_TRUE(c.fails()) << c.name;
        // Read straight after the call, since another library call in between could replace the
        // code.
        EXPECT_EQ(FSOUND_GetError(), c.code) << c.name;
    }
}

TEST(FsoundBeforeInit, EveryOperationFailsWithUninitialised) {
    // Sample_Free has no result to judge, so its row uses the comma operator to return true and
    // rests on the error code alone.
    const std::vector<Misuse> cases = {
        {"Record_SetDriver", [] { return !FSOUND_Record_SetDriver(0); }, 2},
        {"Sample_Alloc", [] { return standard_sample() == nullptr; }, 2},
        {"Sample_Free", [] { return FSOUND_Sample_Free(bogus_sample()), true; }, 2},
        {"Sample_Lock", [] { return !lock(bogus_sample(), 0, 4); }, 2},
        {"Sample_Unlock",
         [] { return !FSOUND_Sample_Unlock(bogus_sample(), nullptr, nullptr, 0, 0); }, 2},
        {"Record_StartSample", [] { return !FSOUND_Record_StartSample(bogus_sample(), 0); }, 2},
        {"Record_GetPosition", [] { return FSOUND_Record_GetPosition() == 0; }, 2},
        {"Record_Stop", [] { return !FSOUND_Record_Stop(); }, 2},
        {"PlaySound", [] { return FSOUND_PlaySound(-1, bogus_sample()) == -1; }, 2},
        {"IsPlaying", [] { return !FSOUND_IsPlaying(0); }, 2},
        {"DSP_GetFFTUnit", [] { return FSOUND_DSP_GetFFTUnit() == nullptr; }, 2},
        {"DSP_SetActive", [] { return !FSOUND_DSP_SetActive(nullptr, 1); }, 2},
        {"DSP_GetSpectrum", [] { return all_zero(FSOUND_DSP_GetSpectrum()); }, 2},
    };
    // A bad rate fails before the server is asked, leaving code 14.
    run_cases(cases, [](int) { FSOUND_Init(1, 1, 0); });
    // Nothing primes the code here: the value checked next is the one the last row,
    // DSP_GetSpectrum, left behind.
    FSOUND_Close();  // harmless when not initialised, and leaves the code
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_UNINITIALIZED);
}

TEST(FsoundBeforeInit, SettingsAreRecordedAndVersionIs375) {
    EXPECT_FLOAT_EQ(FSOUND_GetVersion(), 3.75f);
    // Each type differs from the one before it, so a setter that ignored its argument would be
    // caught by the second round at the latest.
    for (int type : {2, 4, 0}) {
        EXPECT_TRUE(FSOUND_SetOutput(type));
        EXPECT_EQ(FSOUND_GetOutput(), type);
    }
    EXPECT_TRUE(FSOUND_SetDriver(0));
    EXPECT_TRUE(FSOUND_SetMixer(4));
    // The loop ended on type 0, and the output can no longer be changed once Init has succeeded,
    // so 4 has to be chosen here.
    ASSERT_TRUE(FSOUND_SetOutput(4));
    ASSERT_TRUE(FSOUND_Init(44100, 64, 8)) << FSOUND_GetError();
    EXPECT_EQ(FSOUND_GetOutput(), 4);  // still the type set, after init too
    // The library's state outlives a test, so without this the next one would start already
    // initialised.
    FSOUND_Close();
}

TEST(FsoundInit, BadArgumentsAndMissingDevice) {
    const std::vector<Misuse> cases = {
        {"rate_zero", [] { return !FSOUND_Init(0, 64, 8); }, 14},
        {"rate_huge", [] { return !FSOUND_Init(1000000, 64, 8); }, 14},
        {"no_channels", [] { return !FSOUND_Init(44100, 0, 8); }, 14},
        {"negative_channels", [] { return !FSOUND_Init(44100, -3, 8); }, 14},
        // The test server has one sink: index 1 names none.
        {"no_such_driver", [] { return FSOUND_SetDriver(1) && !FSOUND_Init(44100, 64, 8); }, 3},
        {"negative_driver", [] { return FSOUND_SetDriver(-1) && !FSOUND_Init(44100, 64, 8); }, 3},
    };
    // Picks the opposite failure for each row: a missing driver leaves 3 before a row expecting
    // 14, and a zero rate leaves 14 before a row expecting 3.
    run_cases(cases, [](int code) {
        if (code == 14) {
            FSOUND_SetDriver(1);
            FSOUND_Init(44100, 64, 8);  // 3
        } else {
            FSOUND_Init(0, 1, 0);  // 14
        }
        // The chosen driver persists between calls. Left at 1, it would give the bad-argument rows
        // a second reason to fail.
        FSOUND_SetDriver(0);
    });
    // The last row left driver -1 selected, with which the Init below would fail.
    FSOUND_SetDriver(0);
    ASSERT_TRUE(FSOUND_Init(44100, 64, 8));
    FSOUND_Close();
    // Closing and initialising again works, and settings may change between.
    EXPECT_TRUE(FSOUND_SetOutput(2));
    ASSERT_TRUE(FSOUND_Init(44100, 64, 8)) << FSOUND_GetError();
    FSOUND_Close();
}

// Opens the library with four channels, so 0 to 3 are valid and 4 is the first one out of range;
// the tests below depend on that number.
class FsoundAfterInit : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FSOUND_Init(44100, 4, 8)) << FSOUND_GetError();
        sample = standard_sample();
        ASSERT_NE(sample, nullptr);
    }
    // Runs even when SetUp stops at a failed assertion, which is fine because closing an
    // uninitialised library does no harm.
    void TearDown() override { FSOUND_Close(); }
    // Leaves a code other than `code`.
    static void prime(int code) {
        // Two codes are enough: rows expecting busy get 14 first, and all others get 1. Both calls
        // give these codes only while the library is initialised.
        if (code == FSOUND_ERR_BUSY)
            FSOUND_IsPlaying(-1);  // 14
        else
            FSOUND_SetOutput(2);  // 1
    }
    FSOUND_SAMPLE* sample = nullptr;
};

TEST_F(FsoundAfterInit, SettingsAndSecondInitAreRefused) {
    const std::vector<Misuse> cases = {
        {"SetOutput", [] { return !FSOUND_SetOutput(2); }, 1},
        {"SetDriver", [] { return !FSOUND_SetDriver(0); }, 1},
        {"SetMixer", [] { return !FSOUND_SetMixer(4); }, 1},
        {"Init_twice", [] { return !FSOUND_Init(44100, 64, 8); }, 1},
    };
    run_cases(cases, prime);
}

TEST_F(FsoundAfterInit, BadArgumentsAreRefused) {
    // Once a valid handle, now stale. Every alloc row below is meant to fail, so none should hand
    // this address out again before the rows that use it run.
    FSOUND_SAMPLE* freed = standard_sample();
    FSOUND_Sample_Free(freed);
    // A lambda cannot capture a member by name, so the pointer is copied to a local. For the
    // bounds rows, offset 176397 plus 4 bytes ends at 176401, one past the sample's 176400.
    FSOUND_SAMPLE* s = sample;
    // The mode rows combine bits seen in the accepted formats: 0x10 goes with 16-bit, 0x08 with
    // 8-bit, 0x40 with stereo and 0x20 with mono. So 0x58 asks for both widths, 0x70 for both
    // layouts, and 0x28 is the accepted 0xA8 without its 0x80.
    const std::vector<Misuse> cases = {
        {"alloc_index", [] { return !alloc(0, 100, 0x50, 44100, 255, 128, 255); }, 14},
        {"alloc_zero_length", [] { return !alloc(-2, 0, 0x50, 44100, 255, 128, 255); }, 14},
        {"alloc_negative_length", [] { return !alloc(-2, -5, 0x50, 44100, 255, 128, 255); }, 14},
        {"alloc_no_format", [] { return !alloc(-2, 100, 0, 44100, 255, 128, 255); }, 14},
        {"alloc_two_widths", [] { return !alloc(-2, 100, 0x58, 44100, 255, 128, 255); }, 14},
        {"alloc_mono_and_stereo", [] { return !alloc(-2, 100, 0x70, 44100, 255, 128, 255); }, 14},
        {"alloc_signed_8bit", [] { return !alloc(-2, 100, 0x28, 44100, 255, 128, 255); }, 14},
        {"alloc_unsigned_16bit", [] { return !alloc(-2, 100, 0xD0, 44100, 255, 128, 255); }, 14},
        {"alloc_unknown_bit", [] { return !alloc(-2, 100, 0x51, 44100, 255, 128, 255); }, 14},
        {"alloc_other_rate", [] { return !alloc(-2, 100, 0x50, 22050, 255, 128, 255); }, 14},
        {"alloc_volume", [] { return !alloc(-2, 100, 0x50, 44100, 256, 128, 255); }, 14},
        {"alloc_pan", [] { return !alloc(-2, 100, 0x50, 44100, 255, -1, 255); }, 14},
        {"alloc_priority", [] { return !alloc(-2, 100, 0x50, 44100, 255, 128, 300); }, 14},
        {"free_bogus", [] { return FSOUND_Sample_Free(bogus_sample()), true; }, 14},
        {"free_twice", [freed] { return FSOUND_Sample_Free(freed), true; }, 14},
        {"play_bogus", [] { return FSOUND_PlaySound(-1, bogus_sample()) == -1; }, 14},
        {"play_null", [] { return FSOUND_PlaySound(-1, nullptr) == -1; }, 14},
        {"play_freed", [freed] { return FSOUND_PlaySound(-1, freed) == -1; }, 14},
        {"play_channel_out_of_range", [s] { return FSOUND_PlaySound(4, s) == -1; }, 14},
        {"play_channel_negative", [s] { return FSOUND_PlaySound(-7, s) == -1; }, 14},
        {"is_playing_negative", [] { return !FSOUND_IsPlaying(-1); }, 14},
        {"is_playing_out_of_range", [] { return !FSOUND_IsPlaying(4); }, 14},
        {"record_null", [] { return !FSOUND_Record_StartSample(nullptr, 0); }, 14},
        {"record_freed", [freed] { return !FSOUND_Record_StartSample(freed, 0); }, 14},
        {"dsp_bogus_unit", [] { return !FSOUND_DSP_SetActive(nullptr, 1); }, 14},
        {"lock_bogus", [] { return !lock(bogus_sample(), 0, 4); }, 14},
        {"lock_freed", [freed] { return !lock(freed, 0, 4); }, 14},
        {"lock_negative_offset", [s] { return !lock(s, -4, 4); }, 14},
        {"lock_nothing", [s] { return !lock(s, 0, 0); }, 14},
        {"lock_past_the_end", [s] { return !lock(s, 44100 * 4 - 3, 4); }, 14},
        {"lock_beyond_the_end", [s] { return !lock(s, 44100 * 4, 1); }, 14},
        {"lock_no_answer",
         [s] {
             // The sample and range are valid here, so only the two null answer pointers can cause
             // the refusal.
             void* first = nullptr;
             unsigned int length = 0;
             return !FSOUND_Sample_Lock(s, 0, 4, &first, nullptr, &length, nullptr);
         },
         14},
        {"unlock_bogus",
         [] { return !FSOUND_Sample_Unlock(bogus_sample(), nullptr, nullptr, 0, 0); }, 14},
    };
    run_cases(cases, prime);
}

TEST_F(FsoundAfterInit, DevicesAndChannelsThatDoNotExist) {
    const std::vector<Misuse> cases = {
        // One source on the test server: index 1 names none.
        {"record_driver_1", [] { return !FSOUND_Record_SetDriver(1); }, 17},
        {"record_driver_negative", [] { return !FSOUND_Record_SetDriver(-1); }, 17},
    };
    run_cases(cases, prime);
    EXPECT_TRUE(FSOUND_Record_SetDriver(0));

    // Four channels: a fifth playback finds none free and stops nothing.
    int channels[4];
    // The loop variable is a reference, so the channel numbers are kept for the check at the end.
    // That check needs these playbacks to be still running, which the one-second sample allows.
    for (int& c : channels) {
        c = FSOUND_PlaySound(-1, sample);
        ASSERT_GE(c, 0);
    }
    // Refused after init, this leaves code 1, so the channel error checked below must come from
    // the fifth PlaySound.
    FSOUND_SetOutput(2);
    EXPECT_EQ(FSOUND_PlaySound(-1, sample), -1);
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_CHANNEL_ALLOC);
    for (int c : channels) EXPECT_TRUE(FSOUND_IsPlaying(c)) << c;
}

TEST_F(FsoundAfterInit, SamplesStartSilentInTheirFormat) {
    // The silence field is the value expected in every byte of a new sample: 128, the midpoint of
    // unsigned 8-bit data, or 0 for 16-bit.
    struct Format {
        unsigned mode;
        int channels, bits, silence;
    };
    for (const Format f : {Format{0x50, 2, 16, 0}, Format{0xA8, 1, 8, 128}, Format{0x30, 1, 16, 0},
                           Format{0xC8, 2, 8, 128}}) {
        FSOUND_SAMPLE* s = alloc(-2, 1000, f.mode, 44100, 255, 128, 255);
        ASSERT_NE(s, nullptr) << f.mode;
        const fsound::SampleData data = fsound::sample_data(s);
        EXPECT_EQ(data.length, 1000);
        EXPECT_EQ(data.channels, f.channels);
        EXPECT_EQ(data.bits, f.bits);
        // For mode 0x50 this is 1000 * 2 * 16 / 8 = 4000 bytes; for 0xA8 it is 1000.
        const int bytes = data.length * data.channels * data.bits / 8;
        const auto* raw = static_cast<const unsigned char*>(data.frames);
        for (int i = 0; i < bytes; ++i) {
            // An ASSERT, so a wrongly filled sample reports its first bad byte and not thousands.
            ASSERT_EQ(raw[i], f.bits == 8 ? f.silence : 0) << "mode " << f.mode << " byte " << i;
        }
        // Locked, the sample's own bytes, whole or from an offset to its end.
        for (const int offset : {0, bytes / 2, bytes - 1}) {
            // The second part starts out non-null with length 7, so the checks below pass only if
            // the lock itself clears both.
            void *first = nullptr, *second = &first;
            unsigned int first_length = 0, second_length = 7;
            ASSERT_TRUE(FSOUND_Sample_Lock(s, offset, bytes - offset, &first, &second,
                                           &first_length, &second_length));
            // Offsets count bytes, not frames: the last round locks a single byte, number 3999 in
            // mode 0x50, in the middle of a frame.
            EXPECT_EQ(first, raw + offset);
            EXPECT_EQ(first_length, static_cast<unsigned int>(bytes - offset));
            EXPECT_EQ(second, nullptr);
            EXPECT_EQ(second_length, 0u);
            EXPECT_TRUE(FSOUND_Sample_Unlock(s, first, second, first_length, second_length));
        }
        FSOUND_Sample_Free(s);
        // The freed handle is used only for a lookup, which must now find no data; raw is stale
        // from here on.
        EXPECT_EQ(fsound::sample_data(s).frames, nullptr);
    }
}

TEST_F(FsoundAfterInit, SpectrumPointerStableAndZeroWhileSilent) {
    // Kept to compare with the pointer returned after the unit is activated, since callers may
    // hold on to it.
    float* first = FSOUND_DSP_GetSpectrum();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(all_zero(first));
    FSOUND_DSPUNIT* unit = FSOUND_DSP_GetFFTUnit();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(FSOUND_DSP_GetFFTUnit(), unit);
    EXPECT_TRUE(FSOUND_DSP_SetActive(unit, 1));
    EXPECT_EQ(FSOUND_DSP_GetSpectrum(), first);
    EXPECT_TRUE(all_zero(FSOUND_DSP_GetSpectrum()));  // active, but nothing plays
    // Before init this call also returns 0, so the value alone does not tell an idle recorder from
    // a failure; only the error code does.
    EXPECT_EQ(FSOUND_Record_GetPosition(), 0);
    EXPECT_TRUE(FSOUND_Record_Stop());  // none runs: harmless
}

}  // namespace
