// Removes DISPLAY and WAYLAND_DISPLAY from the environment for its lifetime.
#pragma once

#include <cstdlib>
#include <string>

// Saves the values and presence of DISPLAY and WAYLAND_DISPLAY, then unsets both; the destructor
// sets back only those that existed, so an unset variable stays unset.
struct NoDisplay {
    std::string display, wayland;
    bool bHadDisplay, bHadWayland;
    NoDisplay() {
        const char* p = getenv("DISPLAY");
        const char* w = getenv("WAYLAND_DISPLAY");
        // Presence is kept apart from the strings because a variable set to an empty value must
        // still be restored.
        bHadDisplay = p != nullptr, bHadWayland = w != nullptr;
        // Copied before unsetenv, which may invalidate the pointer getenv returned.
        if (p) display = p;
        if (w) wayland = w;
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    ~NoDisplay() {
        if (bHadDisplay) setenv("DISPLAY", display.c_str(), 1);
        if (bHadWayland) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    }
};
