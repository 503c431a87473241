// The whole display back to how the program starts.
#pragma once

// Puts the spectrogram state (display/history.h), the view's settings
// (display/view_settings.h) and the window's scale back to their start
// values, forgets the peak key's walk and clears the status line, as the
// program starts: for tests, which begin each case from start-up.
void reset_display_state();
