// The window's title: the key help, and after it what the take is.
#pragma once

// The title the window is created with, and shows from then on.
const char* window_title();
// Adds `note` to the window's title, after the key help (null: the key help
// alone again); before the window exists, the title it is created with.
void set_title_note(const char* note);
// The window exists: from now on a new note retitles it.
void title_window_made();
