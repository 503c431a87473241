// Window-wide graphics state, the projection and the fixed camera.
#pragma once

// One-time graphics state, called once after the window exists.
void init_scene();
// Reshape callback: viewport and perspective for the new client size.
void on_reshape(int width, int height);
// Multiplies the fixed camera onto the current model-view matrix.
void apply_view_transform();
