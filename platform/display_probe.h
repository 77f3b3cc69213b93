// Whether a display server answers where the environment points, before the
// toolkit is started: with a stale DISPLAY (an ssh session whose forwarding
// has gone, a desktop session that has ended) the toolkit ends the process
// with an abort instead of an error a user can act on.
#pragma once

#include <string>

namespace platform {

// True when the X server named by DISPLAY or the Wayland compositor named by
// WAYLAND_DISPLAY accepts a connection. Otherwise `tried` says, for each of
// the two that is set, where nobody answered.
bool DisplayServerAnswers(std::string* tried);

// The X server of one DISPLAY value ("[host]:number[.screen]"): the local
// socket of that number (abstract, then in /tmp/.X11-unix) when the host is
// empty or "unix", else TCP port 6000 + number on the host.
bool XServerAnswers(const std::string& display, std::string* tried);

// The Wayland compositor of one WAYLAND_DISPLAY value: an absolute socket
// path, or a name in the runtime folder.
bool WaylandCompositorAnswers(const std::string& name, const std::string& runtimeDir,
                              std::string* tried);

}  // namespace platform
