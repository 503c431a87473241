// The peak key's walk over the captured grid: first to its highest cell,
// then on each press to the next highest local maximum that lies apart from
// every one visited, and round again.
#pragma once

// Sets (*time, *bin) to the walk's next cell and returns true; returns
// false, setting nothing, before any playback has ended. The walk begins
// anew at the highest cell (the first in row order, then bin order, on ties)
// when a playback has ended since it began, and once no local maximum is
// left to visit. A local maximum is a cell of a height above 0 that none of
// its up to eight neighbours in rows 0 .. last_row exceeds; the walk visits
// them highest first (again the first on ties), leaving out every cell on or
// next to (also diagonally) one visited before in the same round.
bool next_peak(int* time, int* bin);
// The peak key: moves the cross-hair to next_peak() and redraws the surface
// view; before any playback it only redraws.
void move_to_next_peak();
// Forgets the walk, as at start-up.
void reset_peak_walk();
