// The fixed camera: where both views look at the grid from.
#include "display/camera.h"

#include <GL/gl.h>

bool project_to_window(double x, double y, double z, double* window_x, double* window_y) {
    GLfloat model[16], projection[16];
    GLint viewport[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, model);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // GL keeps matrices column by column.
    const double point[4] = {x, y, z, 1.0};
    double eye[4], clip[4];
    for (int k = 0; k < 4; ++k) {
        eye[k] = 0.0;
        for (int c = 0; c < 4; ++c) eye[k] += double(model[4 * c + k]) * point[c];
    }
    for (int k = 0; k < 4; ++k) {
        clip[k] = 0.0;
        for (int c = 0; c < 4; ++c) clip[k] += double(projection[4 * c + k]) * eye[c];
    }
    if (clip[3] <= 0.0) return false;
    *window_x = viewport[0] + (clip[0] / clip[3] + 1.0) * 0.5 * viewport[2];
    *window_y = viewport[1] + (clip[1] / clip[3] + 1.0) * 0.5 * viewport[3];
    return true;
}

void apply_view_transform() {
    glRotatef(35.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(-25.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(-50.0f, -400.0f, -700.0f);
}
