// Definitions of the view's settings, with their start values.
#include "display/view_settings.h"

#include "analysis/analysis.h"

// Defines the one process-wide copy of the view's settings, starting on the low bins with the
// linear axis's whole range.
int frequency_axis = AXIS_BINS;
double shown_low_hz = LINEAR_LOW_HZ;
double shown_high_hz = MIX_RATE / 2.0;
int analysis_size = SPECTRUM_SIZE;
int units_enabled = 0;
int decibel_heights_enabled = 0;
int shown_view = NOTHING_SHOWN;

// Repeats the initialisers above, so the two must change together.
void reset_view_settings() {
    frequency_axis = AXIS_BINS;
    shown_low_hz = LINEAR_LOW_HZ;
    shown_high_hz = MIX_RATE / 2.0;
    analysis_size = SPECTRUM_SIZE;
    units_enabled = 0;
    decibel_heights_enabled = 0;
    shown_view = NOTHING_SHOWN;
}
