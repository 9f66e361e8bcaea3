#pragma once
// Whether the setup programs can show a window: a display, or a Qt platform named outright (offscreen in tests).
#include <cstdlib>

namespace setup {

inline bool HasDisplay()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace setup
