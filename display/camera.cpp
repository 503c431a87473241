// The fixed camera: where both views look at the grid from.
#include "display/camera.h"

#include <GL/gl.h>

void apply_view_transform() {
    glRotatef(35.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(-25.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(-50.0f, -400.0f, -700.0f);
}
