// The command line's sound file as the take, and the w key's three files.
#include "app/files.h"

#include <GL/glut.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/window.h"
#include "console/console.h"
#include "display/history.h"
#include "display/redisplay.h"
#include "display/status_line.h"
#include "display/units.h"
#include "media/media.h"

// Brings a sound file in as the take and writes the take, the picture and the grid out again. The
// file's second travels in two steps: read_command_line decodes it into file_frames before the
// sound set-up, so that an unreadable file ends the program early, and use_take_file puts it into
// the sample once the sound library is up. save_files later reads the take back from the sample,
// whichever way it got there, and uses take_source to tell a real take from the silence of the
// start. Its outcome is gathered in report for the terminal and the notification, and in a shorter
// line for the window.
int take_source = NO_TAKE;

namespace {

constexpr const char* NOTICE_SUMMARY = "Waterfall";
constexpr int EXIT_USAGE = 2;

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
    "  --help          print this and exit\n"
    "\n"
    "Keys in the window: s record, Space play back, arrows move the cross-hair,\n"
    "u units, p peaks, d decibels, w save the take (WAV), the picture (PNG) and\n"
    "the grid (CSV), Esc quit.\n"
    "Other options go to the GLUT window toolkit, e.g. -display DISPLAY.\n";

// The command line's choices.
const char* take_file = nullptr;
double take_offset = 0.0;
// Null unless --save-dir was given. It points into argv, as take_file does.
const char* save_dir = nullptr;

// The file's second, read before the sound set-up.
short file_frames[SAMPLE_FRAMES];
// Filled along with file_frames; its frame count tells use_take_file whether the second was
// padded.
media_sound file_found{0, 0.0};

// Does not return, which the callers rely on: none of them has a path of its own for going on
// after an error.
[[noreturn]] void usage_error(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    console_notify(NOTICE_SUMMARY, line);
    std::exit(EXIT_USAGE);
}

// The value of option `name` at argv[*i]: "--name=VALUE" or "--name VALUE"
// (then *i moves on to it). Null when argv[*i] is not that option.
const char* option_value(const char* name, int argc, char** argv, int* i) {
    // The name's length decides the form: "--at=5" has '=' at index 4 and yields "5", "--at" has
    // the terminator there and takes the next argument, and "--attic" has neither and is not a
    // match.
    const std::size_t length = std::strlen(name);
    const char* arg = argv[*i];
    if (arg == nullptr || std::strncmp(arg, name, length) != 0) return nullptr;
    if (arg[length] == '=') return arg + length + 1;
    if (arg[length] != '\0') return nullptr;
    char line[256];
    if (*i + 1 >= argc) {
        std::snprintf(line, sizeof line, "waterfall: %s needs a value (waterfall --help)", name);
        usage_error(line);
    }
    return argv[++*i];
}

// The GLUT options that take a value of their own.
bool toolkit_option_with_value(const char* arg) {
    // Their values do not begin with a dash as a rule, so without this ":0" after -display would
    // be taken for the sound file.
    return std::strcmp(arg, "-display") == 0 || std::strcmp(arg, "-geometry") == 0;
}

void set_file(const char* path) {
    if (take_file != nullptr) {
        char line[512];
        std::snprintf(line, sizeof line, "waterfall: one sound file at a time, not also %.400s",
                      path);
        usage_error(line);
    }
    take_file = path;
}

}  // namespace

void read_command_line(int* argc, char** argv) {
    bool offset_given = false;
    int kept = 1;
    // Toolkit arguments are packed down to slot kept, which never passes i, so no unread argument
    // is overwritten.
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
            // end == value catches a value with no number in it, *end catches trailing text as in
            // "5s", and isfinite catches the "inf" and "nan" that strtod accepts.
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
            if (i + 1 < *argc) set_file(argv[++i]);
        } else if (std::strncmp(arg, "--", 2) == 0) {
            // The program's own options have been tried by now, so two dashes here mean an unknown
            // option; only single-dash arguments are left for the toolkit.
            std::snprintf(line, sizeof line,
                          "waterfall: unknown option %.400s (waterfall --help lists them)", arg);
            usage_error(line);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // The window toolkit's, with its value.
            argv[kept++] = argv[i];
            // With no argument left after it, the option is passed on alone.
            if (toolkit_option_with_value(arg) && i + 1 < *argc) argv[kept++] = argv[++i];
        } else {
            set_file(arg);
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    // Waits for the end of the loop, since FILE may come after --at.
    if (offset_given && take_file == nullptr)
        usage_error("waterfall: --at needs a sound file to look into");
    if (take_file == nullptr) return;

    char reason[MEDIA_REASON_SIZE];
    // Reads into file_frames only: the sample does not exist until the sound set-up.
    if (!media_read_sound(take_file, take_offset, SAMPLE_FRAMES, file_frames, SAMPLE_FRAMES,
                          &file_found, reason, sizeof reason)) {
        char line[512 + MEDIA_REASON_SIZE];
        std::snprintf(line, sizeof line, "waterfall: %.400s: %s", take_file, reason);
        usage_error(line);
    }
}

void use_take_file() {
    if (take_file == nullptr) return;
    // When the sample cannot be written, take_source and the title stay as they were, so the file
    // is not presented as the take.
    if (!write_take(file_frames)) return;
    take_source = FILE_TAKE;
    const char* base = std::strrchr(take_file, '/');
    // "music/a.wav" gives "a.wav". A path without a slash, or one ending in a slash, is shown
    // whole, so the name is never empty.
    base = base != nullptr && base[1] != '\0' ? base + 1 : take_file;
    char note[320];
    std::snprintf(note, sizeof note, "%.250s from %.3f s", base, take_offset);
    set_title_note(note);
    // With 22050 frames from the file this reports 0.500 s of sound.
    if (file_found.frames_from_file < SAMPLE_FRAMES) {
        char line[600];
        std::snprintf(line, sizeof line,
                      "waterfall: %.400s: %.3f s of sound from %.3f s, padded with silence to 1 s",
                      take_file, static_cast<double>(file_found.frames_from_file) / SAMPLE_FRAMES,
                      take_offset);
        std::printf("%s\n", line);
        std::fflush(stdout);
        console_notify(NOTICE_SUMMARY, line);
    }
}

namespace {

// --- The w key

// Appends to `buffer` as printf does; *used becomes -1 once it is full.
__attribute__((format(printf, 4, 5))) void append(char* buffer, int size, int* used,
                                                  const char* format, ...) {
    // The -1 sticks: later calls stop here, so a caller can append a whole line and test the
    // length once at its end.
    if (*used < 0 || *used >= size) {
        *used = -1;
        return;
    }
    va_list values;
    va_start(values, format);
    const int n =
        std::vsnprintf(buffer + *used, static_cast<std::size_t>(size - *used), format, values);
    va_end(values);
    *used = n < 0 || *used + n >= size ? -1 : *used + n;
}

// The grid's lines: the header, then rows 0 .. last_row, each with its time
// and its heights as stored (six decimals, as the readout's amp), or their
// levels in dBFS while the views show decibels.
int format_grid_line(int line, char* buffer, int size) {
    // Lines are made one at a time from the live grid and the scale now shown, so neither may
    // change while a file is being written.
    const char* unit = decibel_heights_enabled ? "dBFS" : "magnitude x 500";
    int used = 0;
    if (line == 0) {
        append(buffer, size, &used, "row,time (s)");
        for (int b = 0; b < ROW_BINS; ++b)
            append(buffer, size, &used, ",%.2f Hz (%s)", bin_frequency(b), unit);
        return used;
    }
    const int r = line - 1;
    // A row's time is its index times its own stored period: row 10 with a period of 0.02 s is at
    // 0.200000.
    append(buffer, size, &used, "%d,%.6f", r, r * row_period[r]);
    for (int b = 0; b < ROW_BINS; ++b) {
        const double height = history[r][b];
        const double level = level_dbfs(height);
        // An infinite level is written as fixed text because C leaves it to the library whether
        // printf spells it "inf" or "infinity".
        if (!decibel_heights_enabled)
            append(buffer, size, &used, ",%.6f", height);
        else if (std::isinf(level))
            append(buffer, size, &used, ",-inf");
        else
            append(buffer, size, &used, ",%.6f", level);
    }
    return used;
}

// What the w key reports: a line per file for the terminal and the
// notification, and one line for the window.
char report[4 * 600];
int report_used = 0;

void report_line(const char* text) {
    // snprintf returns the length the text would have had, so report_used can pass the buffer's
    // size once a line is cut. This test then keeps later lines from writing outside it; they
    // still reach the terminal.
    if (report_used < static_cast<int>(sizeof report))
        report_used += std::snprintf(report + report_used, sizeof report - report_used, "%s%s",
                                     report_used > 0 ? "\n" : "", text);
    std::printf("%s\n", text);
}

void show_status(const char* text) {
    // Cut to the line's room: the window shows no more of it anyway.
    const std::size_t length = std::min(std::strlen(text), sizeof status_line - 1);
    // status_line is shared with the drawing code, so it must be complete and terminated before
    // the redisplay below.
    std::memcpy(status_line, text, length);
    status_line[length] = '\0';
    // report_line leaves its output in the stream's buffer; it is pushed out here, once for the
    // whole save.
    std::fflush(stdout);
    // The notification carries the full report, not the shorter text given for the window.
    console_notify(NOTICE_SUMMARY, report);
    // The picture as it was, with the line over it.
    redisplay();
}

// The window's picture as presented last, drawn again (as when the window
// is uncovered) and copied before it is presented: into the media layer's
// buffer. Null when no buffer can be had.
const unsigned char* read_picture(int width, int height) {
    // Three bytes a pixel: 1920 x 1080 takes 6220800 bytes. The cast comes first so that the
    // product is not worked out in int.
    unsigned char* pixels = media_picture_buffer(static_cast<std::size_t>(width) * height * 3);
    if (pixels == nullptr) return nullptr;
    // The request has to precede the redisplay, because it is the next picture drawn that gets
    // copied.
    copy_next_picture(pixels, width, height);
    redisplay();
    return pixels;
}

// At file scope because a second of frames is large for the stack. Apart from file_frames, since
// the take may be a recording.
short take_frames[SAMPLE_FRAMES];

}  // namespace

void save_files() {
    // Emptied at each press, or the notification would repeat the lines of earlier saves.
    report_used = 0;
    report[0] = '\0';
    // The sample is read only when there is a real take; a failed read counts as having none, and
    // the picture and grid can still be saved.
    const bool have_take = take_source != NO_TAKE && read_take(take_frames);
    const bool have_grid = playbacks_ended > 0;
    if (!have_take && !have_grid) {
        report_line("nothing to save: no take and no playback yet");
        show_status(report);
        return;
    }
    char folder[4096];
    if (!media_save_folder(save_dir, console_present(), folder, sizeof folder)) {
        report_line("could not save: the folder's name is too long");
        show_status(report);
        return;
    }
    char stem[64];
    // The name resolves to one second, so a second save within the same second meets the first
    // one's names and is refused below.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stem, sizeof stem, "waterfall-%Y-%m-%d-%H%M%S", &local);

    const char* const extensions[3] = {".wav", ".png", ".csv"};
    const bool wanted[3] = {have_take, have_grid, have_grid};
    char names[3][80];
    // Avoids a double slash in the printed path when the folder ends in one. The test for an empty
    // name comes first because strlen - 1 would otherwise wrap round.
    const char* slash = folder[0] != '\0' && folder[std::strlen(folder) - 1] == '/' ? "" : "/";
    char line[4096 + 200];
    // A pass of its own, finished before any file is written, so that a taken name cannot leave
    // part of a set behind.
    for (int k = 0; k < 3; ++k) {
        std::snprintf(names[k], sizeof names[k], "%s%s", stem, extensions[k]);
        // Nothing is written over a file, and none of the three is written
        // when one of their names is taken.
        if (wanted[k] && media_name_taken(folder, names[k])) {
            std::snprintf(line, sizeof line, "could not save %s%s%s: File exists", folder, slash,
                          names[k]);
            report_line(line);
            // The window's line leaves the folder out to save room; the report has the full path.
            std::snprintf(line, sizeof line, "could not save %s: File exists", names[k]);
            show_status(line);
            return;
        }
    }

    const int width = glutGet(GLUT_WINDOW_WIDTH), height = glutGet(GLUT_WINDOW_HEIGHT);
    // Taken before show_status puts this save's message over the picture.
    const unsigned char* picture = have_grid ? read_picture(width, height) : nullptr;
    char saved[STATUS_LINE_SIZE] = "";
    char failed[STATUS_LINE_SIZE] = "";
    for (int k = 0; k < 3; ++k) {
        // One file's failure does not stop the others: each gets its own line in the report.
        if (!wanted[k]) continue;
        char reason[MEDIA_REASON_SIZE] = "";
        bool ok = false;
        if (k == 0)
            ok = media_save_wav(folder, names[k], take_frames, SAMPLE_FRAMES,
                                static_cast<int>(MIX_RATE), reason, sizeof reason);
        else if (k == 1)
            ok = picture != nullptr &&
                 media_save_png(folder, names[k], picture, width, height, reason, sizeof reason);
        else
            ok = media_save_lines(folder, names[k], last_row + 2, format_grid_line, reason,
                                  sizeof reason);
        // With no picture, media_save_png was never called and left no reason, so one is given
        // here.
        if (k == 1 && picture == nullptr) std::snprintf(reason, sizeof reason, "out of memory");
        if (ok) {
            std::snprintf(line, sizeof line, "saved %s%s%s", folder, slash, names[k]);
            const std::size_t used = std::strlen(saved);
            // The first name is written in full and later ones as extensions, giving "saved
            // NAME.wav, .png, .csv".
            std::snprintf(saved + used, sizeof saved - used, "%s%s", used == 0 ? "saved " : ", ",
                          used == 0 ? names[k] : extensions[k]);
        } else {
            std::snprintf(line, sizeof line, "could not save %s%s%s: %s", folder, slash, names[k],
                          reason);
            // The window has room for the first failure only; the rest are in the report.
            if (failed[0] == '\0')
                std::snprintf(failed, sizeof failed, "could not save %s: %s", names[k], reason);
        }
        report_line(line);
    }
    char window_line[STATUS_LINE_SIZE];
    // At least one file was wanted, so saved and failed cannot both be empty here.
    if (saved[0] != '\0' && failed[0] != '\0')
        std::snprintf(window_line, sizeof window_line, "%s; %s", saved, failed);
    else if (saved[0] != '\0')
        std::snprintf(window_line, sizeof window_line, "%s in %s", saved, folder);
    else
        std::snprintf(window_line, sizeof window_line, "%s", failed);
    show_status(window_line);
}
