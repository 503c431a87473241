// The fixed camera both views apply, right after loading the identity into
// the model-view matrix. The projection it looks through is the window's
// (app/scene.cpp, set on every reshape).
#pragma once

// Multiplies the fixed camera onto the current model-view matrix.
void apply_view_transform();
