// What the window shows when the window system asks for it again.
#pragma once

// The window's display callback: outside a playback (a resize, an expose, the
// window mapped) it draws again the picture the program drew last
// (shown_view): the surface view with its cross-hair and readout, the
// waterfall of the last playback as it stood at its end, or, before either,
// the blue background. Changes no spectrogram state: no row is stored, and
// the live view and the Space key's depth test are left as they were.
void redisplay();
