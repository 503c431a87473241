// The camera both views apply, right after loading the identity into the
// model-view matrix: the fixed one the program starts with, turned and
// moved by the mouse after a playback. The projection it looks through is
// the window's (app/scene.cpp, set on every reshape).
#pragma once

// How far the camera has been turned and moved from the fixed one: the
// surface turned by camera_yaw degrees about the upright line through its
// centre and tilted by camera_pitch degrees about the line across it, the
// camera camera_closer world units nearer to it. All 0 at the start and
// after camera_home(); within the limits below, which keep the surface in
// view. Set by the mouse's handlers (app/mouse.cpp); read here.
extern float camera_yaw;
extern float camera_pitch;
extern float camera_closer;
constexpr float MOST_YAW = 80.0f;
constexpr float LEAST_PITCH = -30.0f;
constexpr float MOST_PITCH = 40.0f;
constexpr float LEAST_CLOSER = -600.0f;
constexpr float MOST_CLOSER = 450.0f;

// Turns, tilts and moves the camera by the given amounts, each kept within
// its limits.
void move_camera(float yaw, float pitch, float closer);
// Back to the fixed camera; whether it had been moved.
bool camera_home();

// Multiplies the camera onto the current model-view matrix: exactly the
// fixed camera's calls while it is at home.
void apply_view_transform();

// The current model-view and projection matrices and viewport, read once
// for projecting many points.
struct window_projection {
    double to_clip[4][4];  // projection times model-view, row by row
    double viewport[4];
};
window_projection current_projection();
// Where the world point (x, y, z) lands in the window through `through`, in
// pixels from its lower left corner; false for a point behind the eye.
bool project_point(const window_projection& through, double x, double y, double z, double* window_x,
                   double* window_y);
// The same through the current matrices.
bool project_to_window(double x, double y, double z, double* window_x, double* window_y);
