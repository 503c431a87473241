// After a playback: a word when the take's strongest sound lies outside the
// range the picture shows.
#pragma once

#include <cstddef>

// How much louder than the strongest sound inside the range shown the
// strongest outside it must be for the word.
constexpr double OUTSIDE_MARGIN_DB = 10.0;

// Writes into `line` (of `size` bytes) what the window says when the
// strongest sound of the rows the last playback captured, at the analysis
// in force, lies outside the range shown and stands OUTSIDE_MARGIN_DB or
// more above the strongest inside it, e.g. "strongest sound 8.19 kHz -7.8
// dBFS, outside the picture: f shows the whole band", and returns true;
// otherwise returns false and leaves `line` as it was. Bins below
// LOWEST_PEAK_BIN (display/units.h) count on neither side: there a take's
// offset from 0, not a sound, stands highest.
bool sound_outside_shown(char* line, std::size_t size);
