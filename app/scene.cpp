// One-time graphics state and the perspective set on every reshape.
#include "app/scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

void init_scene() {
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glDrawBuffer(GL_BACK);
}

void on_reshape(int width, int height) {
    // A minimised or collapsed window reports height 0; keep the aspect finite.
    if (height == 0) height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(70.0, static_cast<double>(width) / static_cast<double>(height), 3.0, 1400.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
