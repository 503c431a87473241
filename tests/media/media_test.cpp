// The media layer on real files: sound files of each format, rate and
// channel count read as the take and checked against the tone they hold
// through the program's own analysis and peak interpolation, and frame by
// frame against the same tone at the program's rate; samples that are not
// numbers; bad files, strange headers and files cut short; the save folder;
// and saving, where a file only ever appears whole under its name, and a
// folder that is missing, read-only, full or holds the name already gets the
// reason and keeps no part of a file.
#include "media/media.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "display/history.h"
#include "display/units.h"
#include "fsound/core/spectrum.h"
#include "tests/support/media_files.h"

namespace {

using test_support::TempFolder;

constexpr int RATE = 44100;
constexpr int FRAMES = 44100;
// A tone a third of a bin above bin 23, as the inspection tests use.
constexpr double TONE_HZ = 1005.0;
constexpr int TONE_BIN = 23;
constexpr double BIN_HZ = RATE / 1024.0;
// What the units block is stated to hold to: 0.1 bin and 0.2 dB.
constexpr double HZ_ACCURACY = 0.1 * BIN_HZ;
constexpr double DB_ACCURACY = 0.2;

struct read_result {
    bool ok;
    media_sound found;
    std::string reason;
    std::vector<short> frames;
};

read_result read(const std::string& path, double offset) {
    read_result r{false, {-1, -1.0, -1}, "", std::vector<short>(FRAMES, 12345)};
    char reason[MEDIA_REASON_SIZE] = "";
    r.ok = media_read_sound(path.c_str(), offset, RATE, r.frames.data(), FRAMES, &r.found, reason,
                            sizeof reason);
    r.reason = reason;
    return r;
}

// The row the program would store for the 1024 frames from `first`, and its
// peak near `bin` as the units block reads it.
row_peak peak_of(const std::vector<short>& frames, int first, int bin) {
    fsound::Spectrum spectrum;
    std::vector<float> block(fsound::Spectrum::SIZE);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(frames[first + i] / 32768.0);
    std::vector<float> bins(fsound::Spectrum::BINS);
    spectrum.compute(block.data(), bins.data());
    float row[ROW_BINS];
    for (int b = 0; b < ROW_BINS; ++b) row[b] = static_cast<float>(bins[b] * HEIGHT_SCALE);
    return find_row_peak(row, bin);
}

// --- Each format, rate and channel count

struct format_case {
    const char* name;
    int format;
    int rate;
    int channels;
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.name; }

const format_case FORMAT_CASES[] = {
    {"wav16_44100_mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1},
    {"wav16_48000_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2},
    {"wav_float_96000_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 1},
    {"wav24_8000_six", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8000, 6},
    {"flac16_22050_stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2},
    {"flac24_48000_mono", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1},
    {"flac16_44100_three", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 3},
    {"vorbis_44100_stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2},
    {"vorbis_48000_mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1},
    {"vorbis_32000_four", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 32000, 4},
    // At the limits this reader is written for, and well inside them.
    {"wav24_384000_stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 384000, 2},
    {"wav_float_768000_mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 768000, 1},
    {"wav16_48000_32_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 32},
    {"wav16_8000_1024_channels", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1024},
};

class OpeningAFile : public testing::TestWithParam<format_case> {};

// A tone in the first channel only, the others silent: the mix to mono is
// their average, so the take carries it at 1/channels of its level.
TEST_P(OpeningAFile, GivesTheToneAtItsFrequencyAndMixedLevel) {
    const format_case& c = GetParam();
    TempFolder folder;
    const std::string path = folder.file("tone");
    constexpr double AMPLITUDE = 0.5;
    ASSERT_EQ(
        test_support::write_tone_file(path, c.format, c.rate, c.channels, TONE_HZ, AMPLITUDE, 2.0),
        "");
    const read_result r = read(path, 0.5);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.found.frames_from_file, FRAMES);
    EXPECT_NEAR(r.found.file_seconds, 2.0, 0.01);
    const double dbfs = 20 * std::log10(AMPLITUDE / c.channels);
    for (const int first : {0, 20000, FRAMES - 1024}) {
        const row_peak peak = peak_of(r.frames, first, TONE_BIN);
        ASSERT_TRUE(peak.found) << "no peak in the block from frame " << first;
        EXPECT_NEAR(bin_frequency(peak.place), TONE_HZ, HZ_ACCURACY) << "block from " << first;
        EXPECT_NEAR(peak.dbfs, dbfs, DB_ACCURACY) << "block from " << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Media, OpeningAFile, testing::ValuesIn(FORMAT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The converter, frame by frame: a tone read from a file at another rate is
// the same tone as read from a file at the program's own, to the last bit
// but one. The second lies wholly within the file, so the filter sees sound
// on either side of every frame, the first and the last too.
TEST(Media, AToneAtAnotherRateIsTheToneAtTheProgramsRateFrameByFrame) {
    TempFolder folder;
    const auto tone_read_at = [&folder](int rate) {
        const std::string path = folder.file("tone_" + std::to_string(rate) + ".wav");
        EXPECT_EQ(test_support::write_tone_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1,
                                                TONE_HZ, 0.5, 2.0),
                  "");
        return read(path, 0.5);
    };
    const read_result own = tone_read_at(RATE);
    ASSERT_TRUE(own.ok) << own.reason;
    for (const int rate : {8000, 22050, 32000, 48000, 96000, 192000, 384000, 768000}) {
        const read_result r = tone_read_at(rate);
        ASSERT_TRUE(r.ok) << rate << ": " << r.reason;
        EXPECT_EQ(r.found.frames_from_file, FRAMES) << rate;
        int worst = 0, at = -1;
        for (int i = 0; i < FRAMES; ++i)
            if (const int d = std::abs(r.frames[i] - own.frames[i]); d > worst) {
                worst = d;
                at = i;
            }
        EXPECT_LE(worst, 1) << rate << " Hz: " << worst << " apart at frame " << at;
    }
}

// The offset picks the second: a file of one tone, then another from 1.5 s.
TEST(Media, TheOffsetPicksTheSecondFromIt) {
    TempFolder folder;
    for (const int rate : {44100, 48000}) {
        const std::string path = folder.file("two_tones_" + std::to_string(rate) + ".wav");
        std::vector<short> frames(static_cast<std::size_t>(3 * rate));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const double hz = i < static_cast<std::size_t>(1.5 * rate) ? 500.0 : 2000.0;
            frames[i] = static_cast<short>(
                std::lround(16000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate)));
        }
        ASSERT_EQ(test_support::write_wav(path, frames, rate), "");
        const read_result first = read(path, 0.0);
        ASSERT_TRUE(first.ok) << first.reason;
        const read_result second = read(path, 1.5);
        ASSERT_TRUE(second.ok) << second.reason;
        const row_peak low = peak_of(first.frames, 10000, 12);
        const row_peak high = peak_of(second.frames, 2048, 46);
        ASSERT_TRUE(low.found && high.found) << rate;
        EXPECT_NEAR(bin_frequency(low.place), 500.0, HZ_ACCURACY) << rate;
        EXPECT_NEAR(bin_frequency(high.place), 2000.0, HZ_ACCURACY) << rate;
    }
}

// A file that ends within the second: what it has, then silence.
TEST(Media, AShortFileIsPaddedWithSilence) {
    TempFolder folder;
    for (const int rate : {44100, 48000}) {
        const std::string path = folder.file("short_" + std::to_string(rate) + ".flac");
        ASSERT_EQ(test_support::write_tone_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, 1,
                                                TONE_HZ, 0.5, 1.3),
                  "");
        const read_result r = read(path, 0.8);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_NEAR(r.found.frames_from_file, FRAMES / 2.0, 2) << rate;
        int loud_before = 0, loud_after = 0;
        for (int i = 0; i < FRAMES; ++i) {
            if (i < r.found.frames_from_file - 100 && std::abs(r.frames[i]) > 8000) ++loud_before;
            if (i >= r.found.frames_from_file && r.frames[i] != 0) ++loud_after;
        }
        EXPECT_GT(loud_before, FRAMES / 8) << rate << ": the tone is missing";
        EXPECT_EQ(loud_after, 0) << rate << ": frames past the file's end are not silent";
    }
}

// A take saved and opened again is the same take, frame for frame.
TEST(Media, ASavedTakeOpensAsTheSameFrames) {
    TempFolder folder;
    std::vector<short> take(FRAMES);
    for (int i = 0; i < FRAMES; ++i)
        take[i] = static_cast<short>((i * 7919) % 65536 - 32768);  // every value, in turn
    char reason[MEDIA_REASON_SIZE] = "";
    ASSERT_TRUE(media_save_wav(folder.path().c_str(), "take.wav", take.data(), FRAMES, RATE, reason,
                               sizeof reason))
        << reason;
    const test_support::SoundRead wav = test_support::read_sound(folder.file("take.wav"));
    ASSERT_EQ(wav.error, "");
    EXPECT_EQ(wav.info.samplerate, RATE);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.frames, take);
    const read_result opened = read(folder.file("take.wav"), 0.0);
    ASSERT_TRUE(opened.ok) << opened.reason;
    EXPECT_EQ(opened.frames, take);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"take.wav"});
}

// --- Samples that are not numbers

// A float file's NaN is silence and its infinities full scale, each
// counted, in a mix too: there the NaN channel adds nothing to the average.
TEST(Media, ANonNumberIsSilenceAndAnInfinityFullScale) {
    TempFolder folder;
    constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
    constexpr float INFINITE = std::numeric_limits<float>::infinity();
    const auto tone = [](int i) {
        return static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * TONE_HZ * i / RATE));
    };
    const auto expected = [](double value) {
        return static_cast<short>(std::nearbyint(static_cast<float>(value) * 32768.0));
    };
    constexpr std::size_t LENGTH = RATE * 3 / 2;
    std::vector<float> mono(LENGTH), stereo(2 * LENGTH);
    for (std::size_t i = 0; i < LENGTH; ++i)
        mono[i] = stereo[2 * i] = stereo[2 * i + 1] = tone(static_cast<int>(i));
    mono[1000] = NOT_A_NUMBER;
    mono[2000] = INFINITE;
    mono[3000] = -INFINITE;
    stereo[std::size_t{2} * 500 + 1] = NOT_A_NUMBER;
    stereo[std::size_t{2} * 700] = -NOT_A_NUMBER;
    ASSERT_EQ(test_support::write_raw_wav(folder.file("mono.wav"), 3, 1, RATE, 32,
                                          test_support::float_bytes(mono)),
              "");
    ASSERT_EQ(test_support::write_raw_wav(folder.file("stereo.wav"), 3, 2, RATE, 32,
                                          test_support::float_bytes(stereo)),
              "");
    const read_result m = read(folder.file("mono.wav"), 0.0);
    ASSERT_TRUE(m.ok) << m.reason;
    EXPECT_EQ(m.found.non_numbers, 3);
    EXPECT_EQ(m.frames[1000], 0);
    EXPECT_EQ(m.frames[2000], 32767);
    EXPECT_EQ(m.frames[3000], -32768);
    int wrong = 0;
    for (int i = 0; i < FRAMES; ++i)
        if (i != 1000 && i != 2000 && i != 3000 && m.frames[i] != expected(tone(i))) ++wrong;
    EXPECT_EQ(wrong, 0) << "frames that were numbers changed";
    const read_result s = read(folder.file("stereo.wav"), 0.0);
    ASSERT_TRUE(s.ok) << s.reason;
    EXPECT_EQ(s.found.non_numbers, 2);
    EXPECT_EQ(s.frames[500], expected(tone(500) / 2.0));
    EXPECT_EQ(s.frames[700], expected(tone(700) / 2.0));
    EXPECT_EQ(s.frames[600], expected(tone(600)));
}

// Through the converter a NaN would spread over the whole second: here it
// is one silent sample, and the tone stays at its level around it.
TEST(Media, ANonNumberInAResampledFileLeavesTheSoundAroundIt) {
    TempFolder folder;
    constexpr int FILE_RATE = 48000;
    std::vector<float> samples(std::size_t{2} * FILE_RATE);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * TONE_HZ * static_cast<double>(i) / FILE_RATE));
    samples[FILE_RATE * 3 / 4] = std::numeric_limits<float>::quiet_NaN();
    samples[FILE_RATE * 5 / 4] = std::numeric_limits<float>::infinity();
    ASSERT_EQ(test_support::write_raw_wav(folder.file("nan.wav"), 3, 1, FILE_RATE, 32,
                                          test_support::float_bytes(samples)),
              "");
    const read_result r = read(folder.file("nan.wav"), 0.5);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.found.non_numbers, 2);
    for (const int first : {0, 6000, 20000, 26000, FRAMES - 1024}) {
        const row_peak peak = peak_of(r.frames, first, TONE_BIN);
        ASSERT_TRUE(peak.found) << "no peak in the block from frame " << first;
        EXPECT_NEAR(bin_frequency(peak.place), TONE_HZ, HZ_ACCURACY) << "block from " << first;
        EXPECT_NEAR(peak.dbfs, 20 * std::log10(0.5), 1.0) << "block from " << first;
    }
}

// A finite sample far beyond full scale (a double file's 1e300, more than a
// float holds) is clipped like any other, and counts as a number.
TEST(Media, AHugeSampleIsClippedAtFullScale) {
    TempFolder folder;
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    SNDFILE* file = sf_open(folder.file("huge.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<double> frames = {1e300, 1e300, -1e300, -1e300, 1e300, 0.5, 0.25, 0.25};
    ASSERT_EQ(sf_writef_double(file, frames.data(), 4), 4);
    sf_close(file);
    const read_result r = read(folder.file("huge.wav"), 0.0);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.found.non_numbers, 0);
    EXPECT_EQ(r.found.frames_from_file, 4);
    EXPECT_EQ(std::vector<short>(r.frames.begin(), r.frames.begin() + 4),
              (std::vector<short>{32767, -32768, 32767, 8192}));
}

// --- Files cut short

// How many frames libsndfile reads from the file before it ends.
sf_count_t frames_held(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    std::vector<short> block(4096 * static_cast<std::size_t>(info.channels));
    sf_count_t held = 0;
    for (sf_count_t got; (got = sf_readf_short(file, block.data(), 4096)) > 0;) held += got;
    sf_close(file);
    return held;
}

// A file whose header promises more than it holds (cut while it was
// written, or while it is opened): the take says what it really got.
TEST(Media, AFileCutShortGivesWhatItHoldsAndSaysSo) {
    TempFolder folder;
    for (const int rate : {44100, 48000}) {
        const std::string path = folder.file("cut_" + std::to_string(rate) + ".flac");
        ASSERT_EQ(test_support::write_tone_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, rate, 1,
                                                TONE_HZ, 0.5, 2.0),
                  "");
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 5);
        const sf_count_t held = frames_held(path);
        ASSERT_GT(held, 1000);
        ASSERT_LT(held, rate);
        const read_result r = read(path, 0.0);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_NEAR(r.found.file_seconds, 2.0, 0.01) << "what its header says";
        const double expected = std::ceil(static_cast<double>(held) * RATE / rate);
        EXPECT_EQ(r.found.frames_from_file, static_cast<int>(expected)) << rate;
        int loud_after = 0;
        for (int i = r.found.frames_from_file; i < FRAMES; ++i) loud_after += r.frames[i] != 0;
        EXPECT_EQ(loud_after, 0) << rate;
    }
}

// --- Bad files

struct bad_file {
    const char* name;
    const char* reason;  // the start of what media_read_sound says
    double offset;
};

void PrintTo(const bad_file& c, std::ostream* os) { *os << c.name; }

// Makes the file of case `name` in `folder`; its path.
std::string make_bad_file(const TempFolder& folder, const std::string& name) {
    std::string path = folder.file(name);
    if (name == "missing") return path;
    if (name == "folder") {
        mkdir(path.c_str(), 0755);
    } else if (name == "fifo") {
        mkfifo(path.c_str(), 0644);
    } else if (name == "empty") {
        std::ofstream(path).flush();
    } else if (name == "text") {
        std::ofstream(path) << "not a sound at all\n";
    } else if (name == "broken_wav") {
        const char riff[] = "RIFF\x24\x00\x00\x00WAVEfmt garbage that goes nowhere";
        std::ofstream(path).write(riff, sizeof riff - 1);
    } else if (name == "no_frames") {
        test_support::write_wav(path, {}, RATE);
    } else if (name.rfind("header_", 0) == 0) {
        // Headers found in mutated files: 1,024 channels at 11.29 MHz and
        // at 10 MHz (46 GB for one second), 536,915,012 Hz, and a rate
        // below what the converter can bring to the program's.
        const int channels = name.find("1024") != std::string::npos ? 1024 : 1;
        const int rate = name.find("11289600") != std::string::npos    ? 11289600
                         : name.find("10000000") != std::string::npos  ? 10000000
                         : name.find("536915012") != std::string::npos ? 536915012
                                                                       : 100;
        test_support::write_raw_wav(path, 1, channels, rate, 16,
                                    std::vector<unsigned char>(20000, 0x55));
    } else if (name == "flac_cut_to_its_header" || name == "flac_cut_before_offset") {
        test_support::write_tone_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, RATE, 1, TONE_HZ,
                                      0.5, 2.0);
        std::filesystem::resize_file(path, name == "flac_cut_to_its_header"
                                               ? test_support::flac_header_size(path)
                                               : std::filesystem::file_size(path) / 5);
    } else if (name == "wav_cut_in_its_data_header") {
        test_support::write_tone_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 1, TONE_HZ, 0.5,
                                      1.0);
        std::filesystem::resize_file(path, 42);
    } else {  // a 0.5 s tone, opened at or past its end
        test_support::write_tone_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, TONE_HZ,
                                      0.5, 0.5);
    }
    return path;
}

const bad_file BAD_FILES[] = {
    {"missing", "No such file or directory", 0.0},
    {"folder", "Is a directory", 0.0},
    {"fifo", "not a regular file", 0.0},  // and no wait for a writer
    {"empty", "empty file", 0.0},
    {"text", "not a sound file that can be read", 0.0},
    {"broken_wav", "not a sound file that can be read", 0.0},
    {"no_frames", "holds no sound", 0.0},
    {"offset_at_end", "0.500 s lies at or past the end of its sound (0.500 s)", 0.5},
    {"offset_past_end", "7.000 s lies at or past the end of its sound (0.500 s)", 7.0},
    {"offset_1e308", "1e+308 s lies at or past the end of its sound (0.500 s)", 1e308},
    {"header_1024_channels_at_11289600",
     "a rate of 11289600 Hz is not one this program reads (173 Hz to 768 kHz)", 0.0},
    {"header_1024_channels_at_10000000",
     "a rate of 10000000 Hz is not one this program reads (173 Hz to 768 kHz)", 0.0},
    {"header_536915012", "a rate of 536915012 Hz is not one this program reads (173 Hz to 768 kHz)",
     0.0},
    {"header_100", "a rate of 100 Hz is not one this program reads (173 Hz to 768 kHz)", 0.0},
    {"flac_cut_to_its_header", "holds no sound", 0.0},
    {"flac_cut_before_offset", "cannot find 1.500 s in it (", 1.5},
    {"wav_cut_in_its_data_header", "holds no sound", 0.0},
};

class ABadFile : public testing::TestWithParam<bad_file> {};

TEST_P(ABadFile, IsRefusedWithItsReason) {
    const bad_file& c = GetParam();
    TempFolder folder;
    const read_result r = read(make_bad_file(folder, c.name), c.offset);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << "reason: " << r.reason;
    EXPECT_EQ(r.reason.find('\n'), std::string::npos) << "reason: " << r.reason;
}

INSTANTIATE_TEST_SUITE_P(Media, ABadFile, testing::ValuesIn(BAD_FILES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Media, AnUnreadableFileIsRefusedWithItsReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000 all the same";
    TempFolder folder;
    const std::string path = folder.file("locked.wav");
    ASSERT_EQ(test_support::write_tone_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, RATE, 1,
                                            TONE_HZ, 0.5, 1.0),
              "");
    chmod(path.c_str(), 0);
    const read_result r = read(path, 0.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "Permission denied");
}

// --- The save folder

TEST(Media, TheSaveFolderIsTheChosenOneTheCurrentOneOrThePicturesFolder) {
    TempFolder home;
    const char* home_before = std::getenv("HOME");
    const std::string saved_home = home_before != nullptr ? home_before : "";
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_PICTURES_DIR");
    char folder[4096];
    ASSERT_TRUE(media_save_folder("/chosen/by/hand", false, folder, sizeof folder));
    EXPECT_STREQ(folder, "/chosen/by/hand");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_TRUE(media_save_folder(nullptr, true, folder, sizeof folder));
    EXPECT_STREQ(folder, here);
    // Without user-dirs.dirs or the variable: the home folder.
    ASSERT_TRUE(media_save_folder(nullptr, false, folder, sizeof folder));
    EXPECT_EQ(std::string(folder), home.path());
    setenv("XDG_PICTURES_DIR", "/from/the/environment", 1);
    ASSERT_TRUE(media_save_folder(nullptr, false, folder, sizeof folder));
    EXPECT_STREQ(folder, "/from/the/environment");
    // The user's user-dirs.dirs, as xdg-user-dirs writes it, comes first.
    mkdir(home.file(".config").c_str(), 0755);
    std::ofstream(home.file(".config/user-dirs.dirs"))
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    ASSERT_TRUE(media_save_folder(nullptr, false, folder, sizeof folder));
    EXPECT_EQ(std::string(folder), home.path() + "/Bilder");
    setenv("XDG_CONFIG_HOME", (home.path() + "/elsewhere").c_str(), 1);
    mkdir(home.file("elsewhere").c_str(), 0755);
    std::ofstream(home.file("elsewhere/user-dirs.dirs")) << "XDG_PICTURES_DIR=\"/srv/pictures\"\n";
    ASSERT_TRUE(media_save_folder(nullptr, false, folder, sizeof folder));
    EXPECT_STREQ(folder, "/srv/pictures");
    // Too long for the caller's room.
    char small[8];
    EXPECT_FALSE(media_save_folder(nullptr, false, small, sizeof small));
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_PICTURES_DIR");
    setenv("HOME", saved_home.c_str(), 1);
}

// --- Saving

// A picture whose every pixel says where it is, rows from the bottom up.
std::vector<unsigned char> test_picture(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(x ^ y);
        }
    return rgb;
}

int count_line(int line, char* buffer, int size) {
    return std::snprintf(buffer, static_cast<std::size_t>(size), "line %d", line);
}

TEST(Media, APictureIsSavedRowsTopFirstAndLinesOneEach) {
    TempFolder folder;
    constexpr int WIDTH = 300, HEIGHT = 200;
    const std::vector<unsigned char> rgb = test_picture(WIDTH, HEIGHT);
    char reason[MEDIA_REASON_SIZE] = "";
    ASSERT_TRUE(media_save_png(folder.path().c_str(), "p.png", rgb.data(), WIDTH, HEIGHT, reason,
                               sizeof reason))
        << reason;
    const test_support::PictureRead png = test_support::read_png(folder.file("p.png"));
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, WIDTH);
    ASSERT_EQ(png.height, HEIGHT);
    int wrong = 0;
    for (int y = 0; y < HEIGHT; ++y)  // the file's row y is the picture's row HEIGHT - 1 - y
        for (int x = 0; x < WIDTH; ++x)
            for (int k = 0; k < 3; ++k)
                if (png.rgb[(static_cast<std::size_t>(y) * WIDTH + x) * 3 + k] !=
                    rgb[(static_cast<std::size_t>(HEIGHT - 1 - y) * WIDTH + x) * 3 + k])
                    ++wrong;
    EXPECT_EQ(wrong, 0);

    ASSERT_TRUE(
        media_save_lines(folder.path().c_str(), "t.csv", 3, count_line, reason, sizeof reason))
        << reason;
    std::ifstream in(folder.file("t.csv"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "line 0\nline 1\nline 2\n");
}

int long_line(int line, char* buffer, int size) {
    return std::snprintf(buffer, static_cast<std::size_t>(size), "%d,%0900d", line, 0);
}

// What the folder's watch saw happen under one name.
struct name_events {
    std::uint32_t seen = 0;  // the union of the events' masks
};

// Each writer's file appears under its name only whole: the name comes by a
// rename (or a link) of a finished file, and is never opened, written or
// closed after writing under it; the writing happens under another name.
TEST(Media, ASavedFileAppearsUnderItsNameOnlyWhole) {
    const std::vector<unsigned char> rgb = test_picture(320, 240);
    const std::vector<short> take(FRAMES, 1000);
    for (const char* name : {"take.wav", "picture.png", "grid.csv"}) {
        TempFolder folder;
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << std::strerror(errno);
        ASSERT_GE(inotify_add_watch(watch, folder.path().c_str(),
                                    IN_CREATE | IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO),
                  0)
            << std::strerror(errno);
        char reason[MEDIA_REASON_SIZE] = "";
        const std::string kind = name;
        bool ok = false;
        if (kind == "take.wav")
            ok = media_save_wav(folder.path().c_str(), name, take.data(), FRAMES, RATE, reason,
                                sizeof reason);
        else if (kind == "picture.png")
            ok = media_save_png(folder.path().c_str(), name, rgb.data(), 320, 240, reason,
                                sizeof reason);
        else
            ok = media_save_lines(folder.path().c_str(), name, 200, long_line, reason,
                                  sizeof reason);
        ASSERT_TRUE(ok) << name << ": " << reason;
        std::map<std::string, name_events> events;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) events[event->name].seen |= event->mask;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        close(watch);
        const std::uint32_t final_name = events[name].seen;
        EXPECT_NE(final_name & (IN_MOVED_TO | IN_CREATE), 0u) << name << " never appeared";
        EXPECT_EQ(final_name & (IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE), 0u)
            << name << " was written under its own name (events " << std::hex << final_name << ")";
        int written_elsewhere = 0;
        for (const auto& [other, seen] : events)
            if (other != name && (seen.seen & IN_CLOSE_WRITE) != 0) ++written_elsewhere;
        EXPECT_EQ(written_elsewhere, 1) << name << ": no temporary file was written";
        EXPECT_EQ(folder.names(), std::vector<std::string>{name});
    }
}

enum folder_kind { MISSING, NAME_TAKEN, READ_ONLY, FULL };
enum writer { WAV, PNG, LINES };

struct save_case {
    const char* name;
    folder_kind folder;
    writer what;
    const char* reason;
};

void PrintTo(const save_case& c, std::ostream* os) { *os << c.name; }

const save_case SAVE_CASES[] = {
    {"wav_missing_folder", MISSING, WAV, "No such file or directory"},
    {"png_missing_folder", MISSING, PNG, "No such file or directory"},
    {"csv_missing_folder", MISSING, LINES, "No such file or directory"},
    {"wav_name_taken", NAME_TAKEN, WAV, "File exists"},
    {"png_name_taken", NAME_TAKEN, PNG, "File exists"},
    {"csv_name_taken", NAME_TAKEN, LINES, "File exists"},
    {"wav_read_only", READ_ONLY, WAV, "Read-only file system"},
    {"png_read_only", READ_ONLY, PNG, "Read-only file system"},
    {"csv_read_only", READ_ONLY, LINES, "Read-only file system"},
    {"wav_full", FULL, WAV, "No space left on device"},
    {"png_full", FULL, PNG, "No space left on device"},
    {"csv_full", FULL, LINES, "No space left on device"},
};

class SavingFails : public testing::TestWithParam<save_case> {};

// The reason comes back, and the folder holds what it held: no part of the
// file, under its name or any other.
TEST_P(SavingFails, GivesTheReasonAndLeavesNoPartOfTheFile) {
    const save_case& c = GetParam();
    TempFolder plain;
    test_support::SmallTmpfs tmpfs(64, c.folder == READ_ONLY);
    std::string folder = plain.path();
    if (c.folder == READ_ONLY || c.folder == FULL) {
        if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
        folder = tmpfs.path();
    }
    if (c.folder == MISSING) folder = plain.file("not-there");
    if (c.folder == FULL) tmpfs.fill("filler");
    if (c.folder == NAME_TAKEN) std::ofstream(plain.file("out")) << "kept";
    const std::vector<std::string> before = test_support::names_in(folder);

    const std::vector<short> take(FRAMES, 1000);
    const std::vector<unsigned char> rgb = test_picture(640, 480);
    char reason[MEDIA_REASON_SIZE] = "";
    bool ok = true;
    switch (c.what) {
        case WAV:
            ok = media_save_wav(folder.c_str(), "out", take.data(), FRAMES, RATE, reason,
                                sizeof reason);
            break;
        case PNG:
            ok = media_save_png(folder.c_str(), "out", rgb.data(), 640, 480, reason, sizeof reason);
            break;
        case LINES:
            ok = media_save_lines(folder.c_str(), "out", 200, long_line, reason, sizeof reason);
            break;
    }
    EXPECT_FALSE(ok);
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(test_support::names_in(folder), before);
    if (c.folder == NAME_TAKEN) {
        std::ifstream in(plain.file("out"));
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "kept") << "the file that had the name was written over";
    }
}

INSTANTIATE_TEST_SUITE_P(Media, SavingFails, testing::ValuesIn(SAVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
