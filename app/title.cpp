// The window's title, kept here and given to the window toolkit once the
// window exists.
#include "app/title.h"

#include <GL/glut.h>

#include <cstdio>

namespace {

constexpr const char* KEY_HELP =
    "s = record,       space = play back,       arrows=move cross hairs          esc=quit program";

// The key help, and after it the note of set_title_note.
char title[512];
bool window_made = false;

}  // namespace

const char* window_title() {
    if (title[0] == '\0') set_title_note(nullptr);
    return title;
}

void set_title_note(const char* note) {
    if (note == nullptr)
        std::snprintf(title, sizeof title, "%s", KEY_HELP);
    else
        std::snprintf(title, sizeof title, "%s       %s", KEY_HELP, note);
    if (window_made) glutSetWindowTitle(title);
}

void title_window_made() { window_made = true; }
