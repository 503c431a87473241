// The camera: where both views look at the grid from, and where a point of
// the grid lands in the window.
#include "display/camera.h"

#include <GL/gl.h>

#include <algorithm>

#include "display/history.h"

float camera_yaw = 0.0f;
float camera_pitch = 0.0f;
float camera_closer = 0.0f;

void move_camera(float yaw, float pitch, float closer) {
    camera_yaw = std::clamp(camera_yaw + yaw, -MOST_YAW, MOST_YAW);
    camera_pitch = std::clamp(camera_pitch + pitch, LEAST_PITCH, MOST_PITCH);
    camera_closer = std::clamp(camera_closer + closer, LEAST_CLOSER, MOST_CLOSER);
}

bool camera_home() {
    const bool moved = camera_yaw != 0.0f || camera_pitch != 0.0f || camera_closer != 0.0f;
    camera_yaw = camera_pitch = camera_closer = 0.0f;
    return moved;
}

bool project_to_window(double x, double y, double z, double* window_x, double* window_y,
                       double* depth) {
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
    if (depth != nullptr) *depth = -eye[2];
    *window_x = viewport[0] + (clip[0] / clip[3] + 1.0) * 0.5 * viewport[2];
    *window_y = viewport[1] + (clip[1] / clip[3] + 1.0) * 0.5 * viewport[3];
    return true;
}

void apply_view_transform() {
    const bool moved = camera_yaw != 0.0f || camera_pitch != 0.0f || camera_closer != 0.0f;
    // Nearer along the camera's own line of sight.
    if (moved) glTranslatef(0.0f, 0.0f, camera_closer);
    glRotatef(35.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(-25.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(-50.0f, -400.0f, -700.0f);
    if (!moved) return;
    // Turned and tilted about the middle of the grid captured.
    const float x = (cell_x(0) + cell_x(ROW_BINS - 1)) / 2.0f;
    const float z = (cell_z(0) + cell_z(last_row > 1 ? last_row - 1 : 1)) / 2.0f;
    glTranslatef(x, 0.0f, z);
    glRotatef(camera_pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(camera_yaw, 0.0f, 1.0f, 0.0f);
    glTranslatef(-x, 0.0f, -z);
}
