// What the w key adds to the frames presented: one line of news over the
// picture (what it saved, or why it could not), shown until the next key;
// and a copy of the next picture, taken before the line goes on it.
#pragma once

constexpr int STATUS_LINE_SIZE = 512;
// Where it is drawn, in window pixels: below the readout's lowest line.
constexpr int STATUS_X = 15;
constexpr int STATUS_Y = 20;

// The line shown, "" for none (the start value). Set by the w key
// (app/files.cpp) and cleared by the next key (app/keys.cpp); read by
// present_frame (display/window_services.cpp), which draws it over every
// frame it presents while it is set.
extern char status_line[STATUS_LINE_SIZE];

// Clears status_line; while it was set, draws the picture again without it
// (the window's redisplay). For the next key after w.
void clear_status_line();

// Asks for the next presented frame's picture, as drawn before the status
// line: present_frame reads its `width` x `height` RGB pixels (3 bytes
// each, rows from the bottom up) into `rgb`, then forgets the request.
void copy_next_picture(unsigned char* rgb, int width, int height);

// For present_frame, before it presents: takes the copy asked for, then
// draws status_line, when set, with the text routine at (STATUS_X,
// STATUS_Y).
void finish_frame();
