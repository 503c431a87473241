// The surface view drawn one batch per segment, the plainest form of the
// picture: what the program's batched drawing is compared and timed against.
#pragma once

void draw_surface_reference();
