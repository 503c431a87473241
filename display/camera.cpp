// The camera: where both views look at the grid from, and where a point of
// the grid lands in the window.
#include "display/camera.h"

#include <GL/gl.h>

#include <algorithm>

#include "display/history.h"

// Keeps the mouse's camera offsets, multiplies them with the fixed camera onto the model-view
// matrix, and projects world points into the window. Projection reads the matrices back from GL,
// so it matches the drawing only after apply_view_transform has run and while those matrices
// stand.
float camera_yaw = 0.0f;
float camera_pitch = 0.0f;
float camera_closer = 0.0f;

// Excess is dropped, not stored: yaw 70 plus 20 gives 80, and a following -5 gives 75 at once.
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

window_projection current_projection() {
    GLfloat model[16], projection[16];
    GLint viewport[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, model);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    // GL keeps matrices column by column.
    window_projection through{};
    // Row k, column c sums projection[4 * j + k] times model[4 * c + j], because an element's
    // column counts in fours.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < 4; ++j)
                through.to_clip[k][c] += double(projection[4 * j + k]) * model[4 * c + j];
    for (int i = 0; i < 4; ++i) through.viewport[i] = viewport[i];
    return through;
}

bool project_point(const window_projection& through, double x, double y, double z, double* window_x,
                   double* window_y) {
    double clip[4];
    for (int k = 0; k < 4; ++k) {
        const double* row = through.to_clip[k];
        clip[k] = row[0] * x + row[1] * y + row[2] * z + row[3];
    }
    // Also keeps the division from meeting zero; the outputs stay unwritten. In an 800 pixel wide
    // viewport starting at 0, a quotient of 0.5 lands at x = 600.
    if (clip[3] <= 0.0) return false;
    *window_x = through.viewport[0] + (clip[0] / clip[3] + 1.0) * 0.5 * through.viewport[2];
    *window_y = through.viewport[1] + (clip[1] / clip[3] + 1.0) * 0.5 * through.viewport[3];
    return true;
}

// Queries GL on every call; for many points, take current_projection once and use project_point.
bool project_to_window(double x, double y, double z, double* window_x, double* window_y) {
    return project_point(current_projection(), x, y, z, window_x, window_y);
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
    // With fewer than two rows, row 1 stands in as the far edge.
    const float z = (cell_z(0) + cell_z(last_row > 1 ? last_row - 1 : 1)) / 2.0f;
    // GL applies the last call to a vertex first: centre to the origin, yaw, pitch, then back.
    glTranslatef(x, 0.0f, z);
    glRotatef(camera_pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(camera_yaw, 0.0f, 1.0f, 0.0f);
    glTranslatef(-x, 0.0f, -z);
}
