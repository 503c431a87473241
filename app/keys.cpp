// The window's keyboard callback: s records, Space plays back, Esc quits;
// u, p and d switch on the units block, walk the peaks and switch the
// heights to decibels, each redrawing the surface view.
#include "app/keys.h"

#include <cstdlib>

#include "display/history.h"
#include "display/peak_walk.h"
#include "display/surface_view.h"
#include "sound/sound.h"

namespace {

constexpr unsigned char KEY_ESC = 27;  // has no character literal of its own
constexpr unsigned char KEY_SPACE = ' ';
constexpr unsigned char KEY_RECORD = 's';  // lower-case only, as the three below
constexpr unsigned char KEY_UNITS = 'u';
constexpr unsigned char KEY_PEAK = 'p';
constexpr unsigned char KEY_DECIBELS = 'd';

}  // namespace

void on_key(unsigned char key, int, int) {
    switch (key) {
        case KEY_ESC:
            // Not closing the library: the process ends here anyway.
            std::exit(0);
        case KEY_SPACE:
            // A playback's rows must start at depth 0, and none is possible
            // once the library has been shut down.
            if (depth_offset == 0 && !sound_shut_down) play_sample();
            break;
        case KEY_RECORD:
            if (sound_shut_down) break;
            live_view_enabled = 0;
            record_sample();
            break;
        case KEY_UNITS:
            units_enabled = !units_enabled;
            draw_surface();
            break;
        case KEY_PEAK:
            move_to_next_peak();
            break;
        case KEY_DECIBELS:
            decibel_heights_enabled = !decibel_heights_enabled;
            draw_surface();
            break;
        default:
            break;
    }
}
