// The command line's sound file as the take: its second read before the
// sound set-up, and put into the sample after it.
#pragma once

// Where the take in the sample came from: the silent sample of the start
// (nothing to save), a recording, or the sound file of the command line.
constexpr int NO_TAKE = 0;
constexpr int RECORDED_TAKE = 1;
constexpr int FILE_TAKE = 2;
// Set by use_take_file at start-up and by the s key; read by the w key.
extern int take_source;

// Reads the second of the command line's FILE (app/command_line.h) from its
// offset; a FILE that cannot be read from there ends the program with one
// line naming it and the reason (usage_error). Does nothing without a FILE.
void read_take_file();
// After the sound set-up: puts the FILE's second into the sample as the take
// and names it in the window's title, saying so when the file had less than a
// second from its offset, and when samples of it were not numbers. Does
// nothing without a FILE.
void use_take_file();
// Page Down and Page Up: the FILE's second `seconds` seconds on (or back)
// from the offset, within the file (an offset of 0 or more, before its end),
// read and put into the sample as use_take_file does. False, changing
// nothing, without a FILE, where the offset would not move, or where the
// library refuses access to the sample; a read that fails now (the file
// changed or went away) says why in one line and keeps the take.
bool step_take_file(int seconds);
