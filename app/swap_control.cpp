// Swap interval 1 through GLX_EXT_swap_control, GLX_MESA_swap_control or
// GLX_SGI_swap_control, looked up at run time since drivers differ.
#include "app/swap_control.h"

#include <GL/glx.h>

#include <cstring>

namespace {

// True when `name` is one whole entry of the blank-separated list.
bool has_extension(const char* list, const char* name) {
    const size_t length = std::strlen(name);
    // A hit inside a longer name is passed over: in "GLX_EXT_swap_control_tear" the character
    // after the match is '_', so the search resumes there.
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        // Testing p == list first keeps p[-1] from reading before the string.
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends) return true;
    }
    return false;
}

// A non-null result does not prove support, so callers check the extension list first.
__GLXextFuncPtr lookup(const char* name) {
    return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
}

}  // namespace

void request_swap_interval() {
    Display* display = glXGetCurrentDisplay();
    if (display == nullptr) return;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (extensions == nullptr) return;

    if (has_extension(extensions, "GLX_EXT_swap_control")) {
        using swap_interval_ext = void (*)(Display*, GLXDrawable, int);
        // This variant sets the interval per drawable; without a drawable or an entry point,
        // control falls through to MESA.
        const GLXDrawable drawable = glXGetCurrentDrawable();
        if (auto set = reinterpret_cast<swap_interval_ext>(lookup("glXSwapIntervalEXT"));
            set != nullptr && drawable != 0) {
            set(display, drawable, 1);
            return;
        }
    }
    if (has_extension(extensions, "GLX_MESA_swap_control")) {
        using swap_interval_mesa = int (*)(unsigned int);
        if (auto set = reinterpret_cast<swap_interval_mesa>(lookup("glXSwapIntervalMESA"))) {
            // Zero means success; an error code moves on to SGI.
            if (set(1) == 0) return;
        }
    }
    if (has_extension(extensions, "GLX_SGI_swap_control")) {
        using swap_interval_sgi = int (*)(int);
        // Last resort: the result is dropped, so a refusal leaves the interval as it was.
        if (auto set = reinterpret_cast<swap_interval_sgi>(lookup("glXSwapIntervalSGI"))) set(1);
    }
}
