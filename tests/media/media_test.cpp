// The media layer on real files: sound files of each format, rate and
// channel count read as the take and checked against the tone they hold
// through the program's own analysis and peak interpolation; bad files; the
// save folder; and saving, where a folder that is missing, read-only, full or
// holds the name already gets the reason and keeps no part of a file.
#include "media/media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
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
    read_result r{false, {-1, -1.0}, "", std::vector<short>(FRAMES, 12345)};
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
};

class ABadFile : public testing::TestWithParam<bad_file> {};

TEST_P(ABadFile, IsRefusedWithItsReason) {
    const bad_file& c = GetParam();
    TempFolder folder;
    const read_result r = read(make_bad_file(folder, c.name), c.offset);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason.rfind(c.reason, 0), 0u) << "reason: " << r.reason;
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

int long_line(int line, char* buffer, int size) {
    return std::snprintf(buffer, static_cast<std::size_t>(size), "%d,%0900d", line, 0);
}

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
