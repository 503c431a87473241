// The program's own arguments: a sound file to look into, the offset of its
// second, and the folder the w key saves to. The window toolkit's own options
// stay for it; any other argument that begins with - is an unknown option.
#pragma once

// Exit status of a wrong argument or a file that cannot be read.
constexpr int EXIT_USAGE = 2;

// The command line's choices: the sound file (null for none), where in it
// the take's second begins, and the save folder (null: the default). Set by
// read_command_line; read by the take from a file (app/take_file.cpp) and
// the w key (app/saving.cpp).
extern const char* take_file;
extern double take_offset;
extern const char* save_dir;

// Takes the program's own arguments out of `argv`: FILE, --at SECONDS,
// --save-dir DIR, and -- (the next argument is FILE whatever it begins
// with). The options of the window toolkit (freeglut's: -display DISPLAY,
// -geometry GEOMETRY, -direct, -indirect, -iconic, -gldebug, -sync) stay for
// it. --help prints the usage and exits with status 0; a wrong argument (an
// unknown option among them) prints one line naming it and the reason and
// exits with status EXIT_USAGE.
void read_command_line(int* argc, char** argv);

// Prints `line` on standard error (and as a desktop notification for a user
// without a terminal) and exits with status EXIT_USAGE.
[[noreturn]] void usage_error(const char* line);
