// The program's files, end to end: a sound file opened as the take, played
// and saved with w, each saved file read back and checked against what the
// window showed and what the file held; a saved take opened again; bad
// files, strange headers and wrong arguments at start, a file with samples
// that are not numbers, and bad folders at w; and w before there is
// anything.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/program_driver.h"
#include "tests/e2e/screen_text.h"
#include "tests/support/audio_server.h"
#include "tests/support/media_files.h"
#include "tests/support/waiting.h"

namespace {

using namespace std::chrono_literals;
using e2e::Image;
using e2e::Program;
using test_support::TempFolder;

const char* const PROMPT = "press s to record sample  \n";
constexpr int RATE = 44100;
constexpr double BIN_HZ = RATE / 1024.0;
constexpr double TONE_HZ = 1005.0;  // a third of a bin above bin 23
constexpr double TONE_DBFS = -6.0206;

using screen = e2e::WindowText;

// One line of the program's output that matches `pattern`, or "".
std::string output_line(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (std::regex_search(output, match, std::regex(pattern))) return match.str(0);
    return "";
}

class FilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { text = std::make_unique<e2e::ScreenText>(15); }
    static void TearDownTestSuite() { text.reset(); }

    // Starts the program with `args`; false when it never shows its window.
    bool start(const std::vector<std::string>& args) {
        Program::Options options;
        options.args = args;
        program = std::make_unique<Program>(options);
        return program->wait_for_output(PROMPT, 10s) && !program->wait_for_window(10s).empty();
    }

    screen wait_for(const std::string& what, const std::function<bool(const screen&)>& shows) {
        return e2e::wait_for_text(*text, *program, what, shows, "files");
    }

    // Plays the take and waits until it has been heard to its end.
    void play(double hz) {
        const e2e::Heard heard = e2e::play_back_and_listen(program->window(), hz, 0.8);
        ASSERT_EQ(heard.missed, "");
        ASSERT_NEAR(heard.peak_hz, hz, 20.0) << "the take was not played back";
    }

    // Presses w and waits for the line naming the saved file `extension`;
    // that path, or "".
    std::string save_and_wait(const std::string& extension) {
        const std::size_t before = program->output().size();
        program->key("w");
        std::string path;
        test_support::wait_until(
            [&] {
                path = output_line(program->output().substr(before),
                                   "saved (/[^\n]*waterfall-[0-9-]{17}\\" + extension + ")\n");
                return !path.empty();
            },
            e2e::RESPONSE_LIMIT, 20ms);
        if (path.empty()) {
            ADD_FAILURE() << "w never said it saved a " << extension << " file; output:\n"
                          << program->output();
            return "";
        }
        return path.substr(6, path.size() - 7);
    }

    void quit() {
        program->key("Escape");
        const auto status = program->wait_exit(5s);
        ASSERT_TRUE(status.has_value()) << "the program did not exit on Esc";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(program->errors(), "");
    }

    static std::unique_ptr<e2e::ScreenText> text;
    std::unique_ptr<Program> program;
};

std::unique_ptr<e2e::ScreenText> FilesTest::text;

// A steady tone file, `seconds` long, at 44.1 kHz mono 16-bit: what the
// take holds of it is the file's own frames.
std::vector<short> write_tone(const std::string& path, double hz, double amplitude,
                              double seconds) {
    std::vector<short> frames(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<short>(std::lround(
            32767 * amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / RATE)));
    EXPECT_EQ(test_support::write_wav(path, frames, RATE), "");
    return frames;
}

TEST_F(FilesTest, WAfterAPlaybackSavesTheTakeThePictureAndTheGridAsShown) {
    TempFolder files;
    TempFolder saves;
    const std::vector<short> tone = write_tone(files.file("tone.wav"), TONE_HZ, 0.5, 2.0);
    ASSERT_TRUE(start({files.file("tone.wav"), "--at", "0.5", "--save-dir", saves.path()}))
        << program->output() << program->errors();
    EXPECT_EQ(program->output(), PROMPT) << "a file of two seconds needs no padding";
    // The title names the file and the offset.
    const std::string title = e2e::run_command("xdotool getwindowname " + program->window());
    EXPECT_NE(title.find("       tone.wav from 0.500 s"), std::string::npos) << title;
    EXPECT_EQ(title.rfind("s = record,       space = play back,", 0), 0u) << title;

    play(TONE_HZ);
    program->key("p");
    program->key("u");
    const screen shown = wait_for("the units block at the peak", [](const screen& s) {
        return s.units[4] == "magnitude x 500        heights" &&
               s.readout[2] == "23        frequency";
    });
    const std::string wav = save_and_wait(".wav");
    ASSERT_FALSE(wav.empty());
    const std::string stem = wav.substr(0, wav.size() - 4);
    ASSERT_TRUE(program->wait_for_output("saved " + stem + ".csv\n", 5s)) << program->output();
    EXPECT_EQ(program->output(), std::string(PROMPT) + "saved " + stem + ".wav\nsaved " + stem +
                                     ".png\nsaved " + stem + ".csv\n");
    EXPECT_EQ(stem.rfind(saves.path() + "/waterfall-", 0), 0u) << stem;
    const std::string name = stem.substr(saves.path().size() + 1);
    const screen after =
        wait_for("the status line", [](const screen& s) { return !s.status.empty(); });
    EXPECT_EQ(after.status, "saved " + name + ".wav, .png, .csv in " + saves.path());
    EXPECT_EQ(saves.names(),
              (std::vector<std::string>{name + ".csv", name + ".png", name + ".wav"}));

    // The take: the file's frames from 0.5 s, one second of them.
    const test_support::SoundRead take = test_support::read_sound(stem + ".wav");
    ASSERT_EQ(take.error, "");
    EXPECT_EQ(take.info.samplerate, RATE);
    EXPECT_EQ(take.info.channels, 1);
    EXPECT_EQ(take.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_TRUE(take.frames ==
                std::vector<short>(tone.begin() + RATE / 2, tone.begin() + RATE / 2 + RATE))
        << "the saved take is not the file's second from 0.5 s";

    // The picture: what the window showed, pixel for pixel.
    const test_support::PictureRead png = test_support::read_png(stem + ".png");
    ASSERT_EQ(png.error, "");
    ASSERT_EQ(png.width, shown.shot.width);
    ASSERT_EQ(png.height, shown.shot.height);
    int differ = 0;
    for (std::size_t i = 0; i < png.rgb.size(); ++i) differ += png.rgb[i] != shown.shot.rgb[i];
    EXPECT_EQ(differ, 0) << "of " << png.rgb.size() << " colour values";

    // The grid: the header, then the rows; the readout's cells among them.
    const auto csv = test_support::read_csv(stem + ".csv");
    ASSERT_GE(csv.size(), 30u);
    ASSERT_EQ(csv[0].size(), 77u);
    EXPECT_EQ(csv[0][0], "row");
    EXPECT_EQ(csv[0][1], "time (s)");
    EXPECT_EQ(csv[0][2], "0.00 Hz (magnitude x 500)");
    EXPECT_EQ(csv[0][25], "990.53 Hz (magnitude x 500)");
    EXPECT_EQ(csv[0][76], "3186.91 Hz (magnitude x 500)");
    for (std::size_t r = 1; r < csv.size(); ++r) {
        ASSERT_EQ(csv[r].size(), 77u) << "line " << r;
        EXPECT_EQ(csv[r][0], std::to_string(r - 1));
    }
    // Cells around the peak, each as the readout and the units block show it.
    screen cell = after;
    for (const char* key : {"", "Left", "Up", "Up", "Right", "Right"}) {
        if (key[0] != '\0') {
            const screen before = cell;
            program->key(key);
            cell = wait_for(std::string("the cell after ") + key,
                            [&](const screen& s) { return s.readout != before.readout; });
        }
        int time = -1, bin = -1;
        ASSERT_EQ(std::sscanf(cell.readout[0].c_str(), "%d        time", &time), 1)
            << describe(cell);
        ASSERT_EQ(std::sscanf(cell.readout[2].c_str(), "%d        frequency", &bin), 1)
            << describe(cell);
        ASSERT_LT(static_cast<std::size_t>(time + 1), csv.size());
        const std::string& height = csv[time + 1][bin + 2];
        char amp[64];
        std::snprintf(amp, sizeof amp, "%10s        amp", height.c_str());
        EXPECT_EQ(cell.readout[1], amp) << "cell (" << time << ", " << bin << ")";
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f s        time", std::stod(csv[time + 1][1]));
        EXPECT_EQ(cell.units[0], seconds) << "cell (" << time << ", " << bin << ")";
        if (key[0] != '\0') {
            EXPECT_TRUE(cell.status.empty()) << "the line outlived the next key";
        }
    }

    // On the decibel scale the grid is in dBFS and the header says so.
    program->key("d");
    const screen decibels = wait_for("the decibel scale", [](const screen& s) {
        return s.units[4] == "-80 to 0 dBFS        heights";
    });
    std::this_thread::sleep_for(1100ms);  // a name of its own, a second on
    const std::string wav_db = save_and_wait(".wav");
    ASSERT_FALSE(wav_db.empty());
    const std::string stem_db = wav_db.substr(0, wav_db.size() - 4);
    ASSERT_TRUE(program->wait_for_output("saved " + stem_db + ".csv\n", 5s));
    const auto csv_db = test_support::read_csv(stem_db + ".csv");
    ASSERT_EQ(csv_db.size(), csv.size());
    EXPECT_EQ(csv_db[0][25], "990.53 Hz (dBFS)");
    int time = -1, bin = -1;
    ASSERT_EQ(std::sscanf(decibels.readout[0].c_str(), "%d        time", &time), 1);
    ASSERT_EQ(std::sscanf(decibels.readout[2].c_str(), "%d        frequency", &bin), 1);
    char level[64];
    std::snprintf(level, sizeof level, "%.2f dBFS        level",
                  std::stod(csv_db[time + 1][bin + 2]));
    EXPECT_EQ(decibels.units[1], level);
    // The same cells on either scale: 20 log10 of height / 500.
    for (std::size_t r = 1; r < csv.size(); r += 7)
        for (int b = 2; b < 77; b += 9) {
            const double h = std::stod(csv[r][b]);
            if (h <= 0) {
                EXPECT_EQ(csv_db[r][b], "-inf");
            } else {
                EXPECT_NEAR(std::stod(csv_db[r][b]), 20 * std::log10(h / 500),
                            1e-4 + 1e-6 / h * 20);
            }
        }
    quit();
}

// A take saved and opened again: the same frames, and the same grid where
// the sound is steady. The tones lie on bin centres, so each steady row's
// magnitudes do not depend on when in the sound its block was taken; the
// rows at the start and end do, and they follow the frames' timing.
TEST_F(FilesTest, ASavedTakeOpenedAgainGivesTheSameGrid) {
    TempFolder files;
    TempFolder saves;
    std::vector<short> chord(std::size_t{2} * RATE);
    for (std::size_t i = 0; i < chord.size(); ++i) {
        double v = 0;
        for (const auto& [bin, amplitude] : {std::pair{10, 0.1}, {23, 0.5}, {40, 0.1}})
            v += amplitude * std::sin(2 * M_PI * bin * static_cast<double>(i) / 1024);
        chord[i] = static_cast<short>(std::lround(32767 * v));
    }
    ASSERT_EQ(test_support::write_wav(files.file("chord.wav"), chord, RATE), "");
    const double hz = 23 * BIN_HZ;

    ASSERT_TRUE(start({files.file("chord.wav"), "--save-dir", saves.path()}));
    play(hz);
    const std::string first = save_and_wait(".wav");
    ASSERT_FALSE(first.empty());
    const std::string first_stem = first.substr(0, first.size() - 4);
    ASSERT_TRUE(program->wait_for_output("saved " + first_stem + ".csv\n", 5s));
    quit();

    ASSERT_TRUE(start({first, "--save-dir", saves.path()}));
    play(hz);
    std::this_thread::sleep_for(1100ms);
    const std::string second = save_and_wait(".wav");
    ASSERT_FALSE(second.empty());
    const std::string second_stem = second.substr(0, second.size() - 4);
    ASSERT_TRUE(program->wait_for_output("saved " + second_stem + ".csv\n", 5s));
    quit();

    const test_support::SoundRead a = test_support::read_sound(first);
    const test_support::SoundRead b = test_support::read_sound(second);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(b.error, "");
    EXPECT_TRUE(a.frames == b.frames) << "the take opened again is not the take saved";
    EXPECT_TRUE(a.frames == std::vector<short>(chord.begin(), chord.begin() + RATE));

    const auto grid_a = test_support::read_csv(first_stem + ".csv");
    const auto grid_b = test_support::read_csv(second_stem + ".csv");
    ASSERT_GE(grid_a.size(), 30u);
    ASSERT_GE(grid_b.size(), 30u);
    EXPECT_EQ(grid_a[0], grid_b[0]);
    // The steady rows: their blocks lie wholly within the sound.
    const std::size_t last = std::min(grid_a.size(), grid_b.size()) - 6;
    double worst = 0;
    for (std::size_t r = 6; r < last; ++r)
        for (std::size_t c = 2; c < 77; ++c)
            worst = std::max(worst, std::abs(std::stod(grid_a[r][c]) - std::stod(grid_b[r][c])));
    // Six decimals are printed; the float analysis itself rounds at a few
    // millionths of the loudest bin (its height 250) as the block moves
    // against the sound, so the grids agree to a hundred-thousandth of full
    // scale.
    EXPECT_LE(worst, 0.005) << "rows 5 to " << last - 2;
}

// w before any take or playback has nothing to save; after a recording and
// before a playback it saves the take alone.
TEST_F(FilesTest, WSavesOnlyWhatThereIs) {
    TempFolder saves;
    ASSERT_TRUE(start({"--save-dir", saves.path()}));
    program->key("w");
    ASSERT_TRUE(program->wait_for_output("nothing to save: no take and no playback yet\n", 5s))
        << program->output();
    const screen nothing =
        wait_for("the status line", [](const screen& s) { return !s.status.empty(); });
    EXPECT_EQ(nothing.status, "nothing to save: no take and no playback yet");
    EXPECT_TRUE(saves.names().empty());

    ASSERT_EQ(e2e::record_tone_with_s(program->window(), program->pid(), TONE_HZ), "");
    wait_for("the status line gone after s", [](const screen& s) { return s.status.empty(); });
    const std::string wav = save_and_wait(".wav");
    ASSERT_FALSE(wav.empty());
    const std::string name = wav.substr(saves.path().size() + 1);
    EXPECT_EQ(saves.names(), std::vector<std::string>{name}) << "only the take, before a playback";
    const test_support::SoundRead take = test_support::read_sound(wav);
    ASSERT_EQ(take.error, "");
    ASSERT_EQ(take.frames.size(), static_cast<std::size_t>(RATE));
    std::vector<double> samples(take.frames.begin(), take.frames.end());
    for (double& s : samples) s /= 32768.0;
    const e2e::Heard heard = e2e::heard_in(samples);
    EXPECT_NEAR(heard.peak_hz, TONE_HZ, 20.0) << "the saved take is not the recorded tone";
    // The tone played on through the whole recording: the take holds it
    // from its first frame to its last, a recording that stopped short
    // would end in silence.
    EXPECT_GT(audio_test::seconds_of_tone(samples, TONE_HZ), 0.99)
        << "the saved take does not hold the tone for its whole second";
    quit();
}

// A folder that cannot take the files: the reason printed and shown, no
// part of a file left, and the program goes on.
struct bad_folder {
    const char* name;
    const char* reason;
};

void PrintTo(const bad_folder& c, std::ostream* os) { *os << c.name; }

class BadFolder : public FilesTest, public testing::WithParamInterface<bad_folder> {};

TEST_P(BadFolder, IsReportedAndTheProgramGoesOn) {
    const bad_folder& c = GetParam();
    TempFolder files;
    TempFolder plain;
    write_tone(files.file("tone.wav"), TONE_HZ, 0.5, 1.0);
    const std::string kind = c.name;
    test_support::SmallTmpfs tmpfs(64, kind == "read_only");
    std::string folder = plain.path();
    if (kind == "read_only" || kind == "full") {
        if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.why();
        folder = tmpfs.path();
    }
    if (kind == "missing") folder = plain.file("not-there");
    if (kind == "full") tmpfs.fill("filler");
    if (kind == "name_taken") {
        // Every name of the next minute is taken.
        const std::time_t now = std::time(nullptr);
        for (int s = 0; s < 60; ++s) {
            const std::time_t then = now + s;
            std::tm local{};
            localtime_r(&then, &local);
            char name[64];
            std::strftime(name, sizeof name, "waterfall-%Y-%m-%d-%H%M%S.wav", &local);
            std::ofstream(plain.file(name)) << "kept";
        }
    }
    const std::vector<std::string> before = test_support::names_in(folder);

    ASSERT_TRUE(start({files.file("tone.wav"), "--save-dir", folder}));
    program->key("w");
    const std::string expected =
        "could not save " + folder + "/waterfall-[0-9-]{17}\\.wav: " + c.reason + "\n";
    ASSERT_TRUE(
        test_support::wait_until([&] { return !output_line(program->output(), expected).empty(); },
                                 e2e::RESPONSE_LIMIT, 20ms))
        << "never printed /" << expected << "/; output:\n"
        << program->output();
    const screen shown =
        wait_for("the status line", [](const screen& s) { return !s.status.empty(); });
    EXPECT_TRUE(std::regex_match(
        shown.status,
        std::regex("could not save waterfall-[0-9-]{17}\\.wav: " + std::string(c.reason))))
        << shown.status;
    EXPECT_EQ(test_support::names_in(folder), before) << "a file was left in " << folder;
    // It goes on: the keys answer, the status line goes with the next one.
    EXPECT_TRUE(program->answers_within(e2e::RESPONSE_LIMIT));
    wait_for("the status line gone", [](const screen& s) { return s.status.empty(); });
    quit();
}

const bad_folder BAD_FOLDERS[] = {
    {"missing", "No such file or directory"},
    {"read_only", "Read-only file system"},
    {"full", "No space left on device"},
    {"name_taken", "File exists"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadFolder, testing::ValuesIn(BAD_FOLDERS),
                         [](const auto& info) { return std::string(info.param.name); });

// At start: one line naming the file (or the argument) and the reason on
// standard error, exit status 2, nothing else printed and no window.
TEST(FilesStart, ABadFileOrArgumentEndsTheStartWithItsReason) {
    TempFolder files;
    write_tone(files.file("half.wav"), TONE_HZ, 0.5, 0.5);
    std::ofstream(files.file("notes.txt")) << "not a sound\n";
    std::ofstream(files.file("empty.wav")).flush();
    // Headers from mutated files: 1,024 channels at 11.29 MHz (46 GB for a
    // second, once the end of the program), and 536,915,012 Hz (4 GB and a
    // converter's message); and a WAV file cut inside its header.
    const std::vector<unsigned char> payload(20000, 0x55);
    ASSERT_EQ(
        test_support::write_raw_wav(files.file("channels.wav"), 1, 1024, 11289600, 16, payload),
        "");
    ASSERT_EQ(test_support::write_raw_wav(files.file("rate.wav"), 1, 1, 536915012, 16, payload),
              "");
    write_tone(files.file("cut.wav"), TONE_HZ, 0.5, 0.5);
    std::filesystem::resize_file(files.file("cut.wav"), 42);
    struct start_case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::string& dir = files.path();
    const start_case cases[] = {
        {{dir + "/missing.wav"}, "waterfall: " + dir + "/missing.wav: No such file or directory"},
        {{dir}, "waterfall: " + dir + ": Is a directory"},
        {{dir + "/empty.wav"}, "waterfall: " + dir + "/empty.wav: empty file"},
        {{dir + "/notes.txt"},
         "waterfall: " + dir +
             "/notes.txt: not a sound file that can be read (Format not recognised.)"},
        {{dir + "/half.wav", "--at", "0.5"},
         "waterfall: " + dir + "/half.wav: 0.500 s lies at or past the end of its sound (0.500 s)"},
        {{dir + "/half.wav", "--at=2"},
         "waterfall: " + dir + "/half.wav: 2.000 s lies at or past the end of its sound (0.500 s)"},
        {{dir + "/half.wav", "--at", "-1"},
         "waterfall: --at needs a number of seconds, 0 or more, not -1"},
        {{dir + "/half.wav", "--at", "soon"},
         "waterfall: --at needs a number of seconds, 0 or more, not soon"},
        {{"--at", "1"}, "waterfall: --at needs a sound file to look into"},
        {{dir + "/half.wav", dir + "/notes.txt"},
         "waterfall: one sound file at a time, not also " + dir + "/notes.txt"},
        {{"--save-dir"}, "waterfall: --save-dir needs a value (waterfall --help)"},
        {{"--colour"}, "waterfall: unknown option --colour (waterfall --help lists them)"},
        {{dir + "/channels.wav"},
         "waterfall: " + dir +
             "/channels.wav: a rate of 11289600 Hz is not one this program reads (173 Hz to 768 "
             "kHz)"},
        {{dir + "/rate.wav"},
         "waterfall: " + dir +
             "/rate.wav: a rate of 536915012 Hz is not one this program reads (173 Hz to 768 kHz)"},
        {{dir + "/cut.wav"}, "waterfall: " + dir + "/cut.wav: holds no sound"},
        {{dir + "/half.wav", "--at", "1e308"},
         "waterfall: " + dir +
             "/half.wav: 1e+308 s lies at or past the end of its sound (0.500 s)"},
        // A name that begins with - is an option, GLUT's or none, unless
        // it follows --.
        {{"-take.wav"},
         "waterfall: unknown option -take.wav (waterfall --help lists them; -- -take.wav for a "
         "file "
         "of that name)"},
        {{"--", "-take.wav"}, "waterfall: -take.wav: No such file or directory"},
        {{dir + "/half.wav", "-display"}, "waterfall: -display needs a value (waterfall --help)"},
    };
    for (const start_case& c : cases) {
        std::string command = e2e::quote(e2e::program_path());
        for (const auto& arg : c.args) command.append(" ").append(e2e::quote(arg));
        TempFolder out;
        int status = -1;
        const std::string printed =
            e2e::run_command(command + " 2>" + e2e::quote(out.file("errors")), &status);
        std::ifstream in(out.file("errors"));
        const std::string errors((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 2) << command;
        EXPECT_EQ(printed, "") << command;
        EXPECT_EQ(errors, c.line + "\n") << command;
    }
}

// The help names the rule for arguments that begin with -.
TEST(FilesStart, TheHelpSaysWhichArgumentsAreOptions) {
    int status = -1;
    const std::string help =
        e2e::run_command(e2e::quote(e2e::program_path()) + " --help 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(
        help.find("  --              the next argument is FILE, even where it begins with -\n"),
        std::string::npos)
        << help;
    EXPECT_NE(help.find("-direct, -indirect, -iconic, -gldebug, -sync. Any other argument\n"
                        "that begins with - is an unknown option."),
              std::string::npos)
        << help;
}

// GLUT's own options, with a value and without, still reach GLUT beside a
// file: the window opens on the display named.
TEST_F(FilesTest, TheToolkitsOptionsStillGoToIt) {
    TempFolder files;
    write_tone(files.file("tone.wav"), TONE_HZ, 0.5, 1.0);
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(start({"-display", display, files.file("tone.wav"), "-sync"}))
        << program->output() << program->errors();
    EXPECT_EQ(program->output(), PROMPT);
    quit();
}

// Samples that are not numbers: said in one line, and the take keeps its
// sound (through the converter a NaN once made the whole second silent).
TEST_F(FilesTest, AFileWithSamplesThatAreNotNumbersSaysSoAndKeepsItsSound) {
    TempFolder files;
    constexpr int FILE_RATE = 48000;
    std::vector<float> samples(FILE_RATE * 3 / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(
            0.5 * std::sin(2 * M_PI * TONE_HZ * static_cast<double>(i) / FILE_RATE));
    samples[1000] = samples[30000] = std::numeric_limits<float>::quiet_NaN();
    samples[20000] = -std::numeric_limits<float>::infinity();
    const std::string path = files.file("nan.wav");
    ASSERT_EQ(
        test_support::write_raw_wav(path, 3, 1, FILE_RATE, 32, test_support::float_bytes(samples)),
        "");
    ASSERT_TRUE(start({path})) << program->output() << program->errors();
    EXPECT_EQ(program->output(),
              "waterfall: " + path +
                  ": 3 samples are not numbers, taken as silence (NaN) or full scale (infinity)\n" +
                  PROMPT);
    play(TONE_HZ);
    quit();
}

// A file with less than a second from its offset: padded, and said so.
TEST_F(FilesTest, AShortFileIsPaddedAndSaidSo) {
    TempFolder files;
    write_tone(files.file("half.wav"), TONE_HZ, 0.5, 0.75);
    ASSERT_TRUE(start({files.file("half.wav"), "--at", "0.25"}));
    EXPECT_EQ(program->output(),
              "waterfall: " + files.file("half.wav") +
                  ": 0.500 s of sound from 0.250 s, padded with silence to 1 s\n" + PROMPT);
    const std::string plain_title =
        "s = record,       space = play back,       arrows=move cross hairs          "
        "esc=quit program";
    EXPECT_EQ(e2e::run_command("xdotool getwindowname " + program->window()),
              plain_title + "       half.wav from 0.250 s");
    // A recording takes the file's place, and the title no longer names it.
    ASSERT_EQ(e2e::record_with_s(program->window(), program->pid()), "");
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            return e2e::run_command("xdotool getwindowname " + program->window()) == plain_title;
        },
        e2e::RESPONSE_LIMIT, 20ms))
        << "the title still names the file after s";
    quit();
}

// Page Down and Page Up step through a file a second at a time, within it:
// the title names each offset, the last second that ends early is padded and
// said so, and Space plays the second shown; at the file's start and past its
// end's last second they change nothing.
TEST_F(FilesTest, PageDownAndPageUpStepThroughTheFileWithinIt) {
    TempFolder files;
    // A second each of 500 Hz and 1 kHz, then half a second of 2 kHz.
    std::vector<short> frames;
    for (const auto& [hz, seconds] : {std::pair{500.0, 1.0}, {1000.0, 1.0}, {2000.0, 0.5}}) {
        const auto count = static_cast<std::size_t>(seconds * RATE);
        for (std::size_t i = 0; i < count; ++i)
            frames.push_back(static_cast<short>(
                std::lround(16384 * std::sin(2 * M_PI * hz * static_cast<double>(i) / RATE))));
    }
    ASSERT_EQ(test_support::write_wav(files.file("steps.wav"), frames, RATE), "");
    ASSERT_TRUE(start({files.file("steps.wav")})) << program->output() << program->errors();
    const std::string plain_title =
        "s = record,       space = play back,       arrows=move cross hairs          "
        "esc=quit program";
    const auto title_becomes = [&](const std::string& offset) {
        const std::string wanted = plain_title + "       steps.wav from " + offset;
        return test_support::wait_until(
            [&] {
                return e2e::run_command("xdotool getwindowname " + program->window()) == wanted;
            },
            e2e::RESPONSE_LIMIT, 20ms);
    };
    const std::string padded = "waterfall: " + files.file("steps.wav") +
                               ": 0.500 s of sound from 2.000 s, padded with silence to 1 s\n";
    ASSERT_TRUE(title_becomes("0.000 s"));
    // At the start Page Up stays; the next key's effect shows it was handled.
    program->key("Page_Up");
    program->key("Page_Down");
    ASSERT_TRUE(title_becomes("1.000 s")) << "Page Up at 0 s moved the offset";
    play(1000.0);
    program->key("Page_Down");
    ASSERT_TRUE(title_becomes("2.000 s"));
    ASSERT_TRUE(program->wait_for_output(padded, e2e::RESPONSE_LIMIT)) << program->output();
    // Past the last second nothing moves, and nothing more is said.
    program->key("Page_Down");
    program->key("Page_Up");
    ASSERT_TRUE(title_becomes("1.000 s")) << "Page Down past the end moved the offset";
    EXPECT_EQ(program->output(), PROMPT + padded) << "the last second was read twice";
    program->key("Page_Down");
    ASSERT_TRUE(title_becomes("2.000 s"));
    play(2000.0);
    program->key("Page_Up");
    program->key("Page_Up");
    ASSERT_TRUE(title_becomes("0.000 s"));
    play(500.0);
    quit();
}

// Another format, rate and channel count, through the program's own
// playback and units block: FLAC at 48 kHz in stereo.
TEST_F(FilesTest, AFlacFileAt48kHzInStereoShowsItsToneInTheUnitsBlock) {
    TempFolder files;
    const std::string path = files.file("tone.flac");
    ASSERT_EQ(test_support::write_tone_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2,
                                            TONE_HZ, 0.5, 1.5, true),
              "");
    ASSERT_TRUE(start({path}));
    play(TONE_HZ);
    program->key("p");
    program->key("u");
    const screen units = wait_for("the units block at the peak", [](const screen& s) {
        return s.units[4] == "magnitude x 500        heights";
    });
    double peak_hz = 0, peak_dbfs = 0;
    ASSERT_EQ(
        std::sscanf(units.units[3].c_str(), "%lf Hz  %lf dBFS        peak", &peak_hz, &peak_dbfs),
        2)
        << describe(units);
    EXPECT_NEAR(peak_hz, TONE_HZ, 0.1 * BIN_HZ) << describe(units);
    EXPECT_NEAR(peak_dbfs, TONE_DBFS, 0.2) << describe(units);
    quit();
}

}  // namespace
