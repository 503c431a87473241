// The window's keyboard callback: s records, Space plays back, Esc quits;
// u, p and d switch on the units block, walk the peaks and switch the
// heights to decibels, each redrawing the surface view; w saves the take,
// the picture and the grid. Every key takes the line w left in the window
// away first.
#include "app/keys.h"

#include <GL/glut.h>

#include <cstdlib>

#include "app/saving.h"
#include "app/take_file.h"
#include "app/title.h"
#include "app/view_keys.h"
#include "display/history.h"
#include "sound/sound.h"

namespace {

constexpr unsigned char KEY_ESC = 27;  // has no character literal of its own
constexpr unsigned char KEY_SPACE = ' ';
constexpr unsigned char KEY_RECORD = 's';  // lower-case only, as the three below
constexpr unsigned char KEY_UNITS = 'u';
constexpr unsigned char KEY_PEAK = 'p';
constexpr unsigned char KEY_DECIBELS = 'd';
constexpr unsigned char KEY_SAVE = 'w';
constexpr unsigned char KEY_AXIS = 'f';
constexpr unsigned char KEY_ZOOM_IN = '+';
constexpr unsigned char KEY_ZOOM_IN_UNSHIFTED = '=';  // + without the shift key
constexpr unsigned char KEY_ZOOM_OUT = '-';
constexpr unsigned char KEY_ANALYSIS_SIZE = 'r';

}  // namespace

void on_special_key(int key, int, int) {
    switch (key) {
        case GLUT_KEY_PAGE_DOWN:
        case GLUT_KEY_PAGE_UP:
            // A second on or back in the file, named in the title: Space plays
            // it. Without a file, nothing.
            start_key();
            step_take_file(key == GLUT_KEY_PAGE_DOWN ? 1 : -1);
            break;
        default:
            view_special_key(key);
            break;
    }
}

void on_key(unsigned char key, int, int) {
    start_key();
    switch (key) {
        case KEY_ESC:
            // Not closing the library: the process ends here anyway.
            std::exit(0);
        case KEY_SPACE:
            // A playback's rows must start at depth 0, and none is possible
            // once the library has been shut down.
            if (depth_offset == 0 && !sound_shut_down) {
                play_sample();
                tell_of_sound_outside();
            }
            break;
        case KEY_RECORD:
            if (sound_shut_down) break;
            live_view_enabled = 0;
            record_sample();
            if (take_source == FILE_TAKE) set_title_note(nullptr);
            take_source = RECORDED_TAKE;
            break;
        case KEY_UNITS:
            toggle_units();
            break;
        case KEY_PEAK:
            move_to_next_peak();
            break;
        case KEY_DECIBELS:
            toggle_decibel_heights();
            break;
        case KEY_SAVE:
            save_files();
            break;
        case KEY_AXIS:
            next_frequency_axis();
            break;
        case KEY_ZOOM_IN:
        case KEY_ZOOM_IN_UNSHIFTED:
            zoom_in();
            break;
        case KEY_ZOOM_OUT:
            zoom_out();
            break;
        case KEY_ANALYSIS_SIZE:
            next_analysis_size();
            break;
        default:
            break;
    }
}
