// The end of every frame both views draw: text over the 3D picture, the w
// key's status line, the copy of a picture a save takes, and the present.
// It calls no view: a view draws, then presents through here.
#pragma once

// Writes `text` with its lower left at (x, y) window pixels (origin lower
// left) with a one-pixel black shadow; a line break starts the next line
// LINE_STEP pixels lower. At a display_scale above 1
// (display/window_services.h) the font is that many times LINE_STEP pixels,
// and the shadow's offset and the line step that many pixels. Leaves the
// model-view matrix selected, the colour white and depth testing on.
void draw_text(int x, int y, const char* text);

// One line of news over the picture (what w saved, or why it could not; after
// a playback, that its strongest sound lies outside the picture), shown
// until the next key: "" for none (the start value). Set by the w key
// (app/saving.cpp) and the Space key (app/view_keys.cpp); read by
// present_frame, which draws it over every frame it presents while it is
// set.
constexpr int STATUS_LINE_SIZE = 512;
extern char status_line[STATUS_LINE_SIZE];
// Where it is drawn, in window pixels: below the readout's lowest line.
constexpr int STATUS_X = 15;
constexpr int STATUS_Y = 20;

// Clears status_line; returns whether it was set, i.e. whether the picture
// must be drawn again without it (for the next key after w).
bool clear_status_line();

// Asks for the next presented frame's picture, as drawn before the status
// line: present_frame reads its `width` x `height` RGB pixels (3 bytes
// each, rows from the bottom up) into `rgb`, then forgets the request.
void copy_next_picture(unsigned char* rgb, int width, int height);

// Finishes the frame drawn (takes the copy asked for, then draws
// status_line over it when set) and presents it (swap_frame).
void present_frame();
