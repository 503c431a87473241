// What the program reads and writes besides its window and its sound: the
// command line's sound file as the take, and the w key's files.
#pragma once

#include "sound/sound.h"

// Where the take in the sample came from: the silent sample of the start
// (nothing to save), a recording, or the sound file of the command line.
constexpr int NO_TAKE = 0;
constexpr int RECORDED_TAKE = 1;
constexpr int FILE_TAKE = 2;
// Set by use_take_file at start-up and by the s key; read by save_files.
extern int take_source;

// Takes the program's own arguments out of `argv` (the rest, -display and
// the other options of the window toolkit, stay for it): FILE, --at
// SECONDS and --save-dir DIR. --help prints the usage and exits with status
// 0; a wrong argument, or a FILE that cannot be read from that offset,
// prints one line naming it and the reason and exits with status 2. A
// readable FILE is read here, before the sound set-up.
void read_command_line(int* argc, char** argv);
// After the sound set-up: puts the FILE's second into the sample as the take
// and names it in the window's title, saying so when the file had less than a
// second from its offset. Does nothing without a FILE.
void use_take_file();

// The w key: saves the take as WAV, the window's picture as PNG and the
// captured grid as CSV, under one name carrying the date and time, in the
// save folder; prints each file's path (and sends them as a desktop
// notification without a terminal) and shows one line of it in the window.
// Before any playback only the take; before any take or playback, nothing.
void save_files();
