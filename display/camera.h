// The fixed camera both views apply, right after loading the identity into
// the model-view matrix. Declared here, where it is used, and implemented by
// the application (app/scene.cpp), which owns the scene's projection and
// camera: display/ never includes app/.
#pragma once

// Multiplies the fixed camera onto the current model-view matrix.
void apply_view_transform();
