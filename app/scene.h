// Window-wide graphics state and the projection; the fixed camera both
// views apply through it is display/camera.h.
#pragma once

// One-time graphics state, called once after the window exists.
void init_scene();
// Reshape callback: viewport and perspective for the new client size.
void on_reshape(int width, int height);
