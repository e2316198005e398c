// Whether the monitor runs in the user's graphical session, and where its runtime folder is.
// The monitor belongs to a desktop session: it starts jobs that show windows there. A login on
// the console or over ssh (a job started by hand there starts the monitor too) must not leave
// one running for good, so outside a graphical session it does not start; in one, it ends
// when the session's display goes away or the runtime folder is removed (the last logout).
#pragma once

#include <functional>
#include <string>

namespace ostrada::monitor {

struct Session {
    bool graphical = false;
    // The display's socket, looked at while the monitor runs ("" when there is none to watch).
    std::string displaySocket;
    std::string why; // what made it graphical or not, for the log
};

// From the environment `get` gives (getenv in the monitor): graphical when WAYLAND_DISPLAY
// names a socket (relative names lie in XDG_RUNTIME_DIR), when DISPLAY names a local X display
// (":N" or "unix:N", its socket /tmp/.X11-unix/XN), or when XDG_SESSION_TYPE is x11, wayland
// or mir (a desktop session whose display the monitor cannot see). A remote DISPLAY
// ("host:10.0", ssh's forwarding) alone is not a graphical session of this machine.
Session FindSession(const std::function<const char*(const char*)>& get);

// Whether a socket file is still there.
bool SocketExists(const std::string& path);

} // namespace ostrada::monitor
