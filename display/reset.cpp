// Every piece of the display's state put back to its start value.
#include "display/reset.h"

#include "display/camera.h"
#include "display/capture.h"
#include "display/columns.h"
#include "display/frame.h"
#include "display/history.h"
#include "display/peak_walk.h"
#include "display/pointer.h"
#include "display/view_settings.h"
#include "display/window_services.h"

void reset_display_state() {
    reset_history();
    reset_capture();
    forget_columns();
    camera_home();
    pointer_row = -1;
    reset_view_settings();
    reset_peak_walk();
    clear_status_line();
    display_scale = 1;
}
