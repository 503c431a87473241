// Definitions of the view's settings, with their start values.
#include "display/view_settings.h"

int units_enabled = 0;
int decibel_heights_enabled = 0;
int shown_view = NOTHING_SHOWN;

void reset_view_settings() {
    units_enabled = 0;
    decibel_heights_enabled = 0;
    shown_view = NOTHING_SHOWN;
}
