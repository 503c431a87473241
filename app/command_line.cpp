// The command line: the program's options, its usage, and what it leaves
// for the window toolkit.
#include "app/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "sound/sound.h"

// Sorts the arguments into the program's own, which end up in the three variables here, and the
// window toolkit's, which are packed to the front of argv and left there. read_command_line walks
// the arguments once, and option_value and set_file take the ones it understands. Each complaint
// goes through usage_error, which does not return, so the code after such a call can count on a
// good argument. This has to run before the toolkit is given argc and argv. The strings kept are
// pointers into argv, not copies.
const char* take_file = nullptr;
double take_offset = 0.0;
const char* save_dir = nullptr;

namespace {

// The sizes and times in this text are written by hand and must follow analysis/analysis.h: at
// 44100 frames a second, 1024 frames last 23 ms and 8192 last 186 ms.
const char* const USAGE =
    "Usage: waterfall [FILE [--at SECONDS]] [--save-dir DIR] [toolkit-option ...]\n"
    "Records one second of sound, plays it back and piles its spectrum up into a\n"
    "3D waterfall.\n"
    "\n"
    "  FILE            look at one second of this sound file (WAV, FLAC, Ogg Vorbis\n"
    "                  and the other formats of libsndfile) in place of a recording\n"
    "  --at SECONDS    where in FILE that second begins (default 0)\n"
    "  --save-dir DIR  where the w key saves its files (default: the current folder\n"
    "                  in a terminal, the desktop's pictures folder without one)\n"
    "  --              the next argument is FILE, even where it begins with -\n"
    "  --help          print this and exit\n"
    "\n"
    "Keys in the window: s record, Space play back, arrows move the cross-hair,\n"
    "u units, p peaks, d decibels, w save the take (WAV), the picture (PNG) and\n"
    "the grid (CSV), f the next frequency axis (the lowest 75 bins, the whole\n"
    "band, a musical axis), + and - zoom in and out, r the next analysis size\n"
    "(1024 to 8192 frames: finer bins, each row 23 to 186 ms of sound), Home the\n"
    "camera back, Page Down and Page Up FILE's next and previous second, Esc\n"
    "quit. After a playback the mouse turns the surface (drag),\n"
    "moves closer (wheel), reads the cell under the pointer and puts the\n"
    "cross-hair there with a click.\n"
    "The GLUT window toolkit's options go to it: -display DISPLAY, -geometry\n"
    "WxH+X+Y, -direct, -indirect, -iconic, -gldebug, -sync. Any other argument\n"
    "that begins with - is an unknown option.\n";

// The value of option `name` at argv[*i]: "--name=VALUE" or "--name VALUE"
// (then *i moves on to it). Null when argv[*i] is not that option.
const char* option_value(const char* name, int argc, char** argv, int* i) {
    const std::size_t length = std::strlen(name);
    const char* arg = argv[*i];
    if (arg == nullptr || std::strncmp(arg, name, length) != 0) return nullptr;
    // For "--at=5" the length is 4, so this returns "5". "--at=" gives an empty string, not null,
    // and the caller has to judge it.
    if (arg[length] == '=') return arg + length + 1;
    // A longer word that merely begins with the name, such as "--attic" for "--at", is not this
    // option.
    if (arg[length] != '\0') return nullptr;
    char line[256];
    if (*i + 1 >= argc) {
        std::snprintf(line, sizeof line, "waterfall: %s needs a value (waterfall --help)", name);
        usage_error(line);
    }
    // The next argument is the value whatever it looks like, even one with dashes. Moving *i, the
    // caller's loop counter, keeps it from being read again as an argument.
    return argv[++*i];
}

// The options of the window toolkit (freeglut's glutInit): how many values
// each takes; -1 for an argument that is none of them.
int toolkit_values(const char* arg) {
    // Whole words are compared, so "-geometry=WxH" is none of these and gives -1.
    static const char* const WITH_VALUE[] = {"-display", "-geometry"};
    static const char* const FLAGS[] = {"-direct", "-indirect", "-iconic", "-gldebug", "-sync"};
    for (const char* option : WITH_VALUE)
        if (std::strcmp(arg, option) == 0) return 1;
    for (const char* option : FLAGS)
        if (std::strcmp(arg, option) == 0) return 0;
    return -1;
}

void set_file(const char* path) {
    // A second file is an error and does not replace the first.
    if (take_file != nullptr) {
        char line[512];
        std::snprintf(line, sizeof line, "waterfall: one sound file at a time, not also %.400s",
                      path);
        usage_error(line);
    }
    take_file = path;
}

}  // namespace

void usage_error(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    console_notify(NOTICE_SUMMARY, line);
    std::exit(EXIT_USAGE);
}

void read_command_line(int* argc, char** argv) {
    bool offset_given = false;
    int kept = 1;
    // kept is the next free slot for a toolkit argument. It never passes i, so packing overwrites
    // only arguments already read.
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        char line[512];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if ((value = option_value("--at", *argc, argv, &i)) != nullptr) {
            char* end = nullptr;
            take_offset = std::strtod(value, &end);
            // Refuses an empty value (strtod stops where it began), trailing text as in "5s", and
            // the "inf" and "nan" that strtod accepts.
            if (end == value || *end != '\0' || !std::isfinite(take_offset) || take_offset < 0.0) {
                std::snprintf(line, sizeof line,
                              "waterfall: --at needs a number of seconds, 0 or more, not %.400s",
                              value);
                usage_error(line);
            }
            offset_given = true;
        } else if ((value = option_value("--save-dir", *argc, argv, &i)) != nullptr) {
            if (value[0] == '\0') usage_error("waterfall: --save-dir needs a folder");
            save_dir = value;
        } else if (std::strcmp(arg, "--") == 0) {
            // Covers one argument only: options after that file are still read as options.
            if (i + 1 < *argc) set_file(argv[++i]);
        } else if (std::strncmp(arg, "--", 2) == 0) {
            std::snprintf(line, sizeof line,
                          "waterfall: unknown option %.400s (waterfall --help lists them)", arg);
            usage_error(line);
        } else if (const int values = toolkit_values(arg); values >= 0) {
            // The window toolkit's, with its value.
            if (values > 0 && i + 1 >= *argc) {
                std::snprintf(line, sizeof line, "waterfall: %s needs a value (waterfall --help)",
                              arg);
                usage_error(line);
            }
            // Copied before i moves on, so that option and value stay next to each other.
            argv[kept++] = argv[i];
            if (values > 0) argv[kept++] = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            std::snprintf(line, sizeof line,
                          "waterfall: unknown option %.200s (waterfall --help lists them; "
                          "-- %.200s for a file of that name)",
                          arg, arg);
            usage_error(line);
        } else {
            // A lone "-" also lands here, as a file name.
            set_file(arg);
        }
    }
    // From "waterfall -display :0 a.wav" kept ends at 3: slot 3 becomes the closing null and *argc
    // goes from 4 to 3.
    argv[kept] = nullptr;
    *argc = kept;
    // Checked after the loop because FILE may follow --at.
    if (offset_given && take_file == nullptr)
        usage_error("waterfall: --at needs a sound file to look into");
}
