/*
 * Decides from the environment whether there is a local graphical session and which socket stands
 * for its display. The lookups run in order and the first match returns: Wayland, then a local X
 * display, then the session type, which leaves displaySocket empty. Unset and empty variables
 * count the same. SocketExists tells whether such a path names a socket at the moment.
 */
#include "Session.h"

#include <sys/stat.h>

namespace ostrada::monitor {

namespace {

bool AllDigits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

Session FindSession(const std::function<const char*(const char*)>& get) {
    auto value = [&](const char* name) {
        const char* v = get(name);
        return std::string(v ? v : "");
    };
    Session s;
    if (const std::string wayland = value("WAYLAND_DISPLAY"); !wayland.empty()) {
        const std::string runtime = value("XDG_RUNTIME_DIR");
        s.graphical = true;
        s.displaySocket = wayland[0] == '/' ? wayland
                          : runtime.empty() ? std::string()
                                            : runtime + "/" + wayland;
        s.why = "Wayland display " + wayland;
        return s;
    }
    if (std::string display = value("DISPLAY"); !display.empty()) {
        if (display.compare(0, 5, "unix:") == 0)
            display.erase(0, 4);
        if (display[0] == ':') {
            // For ":12.0" the dot is at 3, so two characters, "12", are taken. Without a dot, npos
            // - 1 is still a huge count and substr stops at the end of the string: ":0" gives "0".
            const std::string number = display.substr(1, display.find('.') - 1);
            if (AllDigits(number)) {
                s.graphical = true;
                s.displaySocket = "/tmp/.X11-unix/X" + number;
                s.why = "X display " + value("DISPLAY");
                return s;
            }
        }
    }
    const std::string type = value("XDG_SESSION_TYPE");
    if (type == "x11" || type == "wayland" || type == "mir") {
        s.graphical = true;
        s.why = "session type " + type;
        return s;
    }
    s.why = value("DISPLAY").empty()
                ? "no display (DISPLAY and WAYLAND_DISPLAY are not set)"
                : "the display " + value("DISPLAY") + " is not on this machine";
    return s;
}

bool SocketExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

} // namespace ostrada::monitor
