// The fixed camera both views apply, right after loading the identity into
// the model-view matrix. The projection it looks through is the window's
// (app/scene.cpp, set on every reshape).
#pragma once

// Multiplies the fixed camera onto the current model-view matrix.
void apply_view_transform();

// Where the world point (x, y, z) lands in the window, in pixels from its
// lower left corner, through the current model-view and projection
// matrices and viewport; false for a point behind the eye.
bool project_to_window(double x, double y, double z, double* window_x, double* window_y);
