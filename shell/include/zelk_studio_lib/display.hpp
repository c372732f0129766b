#pragma once

// Which display the process shows its windows on. Commands that open no
// window (help, version, the servers) must also run on a machine without one.

#include <string>
#include <string_view>

namespace zelk_studio_lib::display {

inline constexpr std::string_view no_display_message =
    "No display to show the window on: set DISPLAY or WAYLAND_DISPLAY";
// The same, told to a command that reached the running instance `pid`.
std::string no_display_in_running_instance_message(int pid);

// Before the QApplication is made. A platform the caller chose is kept;
// otherwise a process with no display variable uses the offscreen platform,
// and one whose display cannot be reached falls back to it.
void choose_platform();

// Right after the QApplication is made: takes back what choose_platform set,
// so that child processes see the environment the program was started with.
void platform_started();

// False when the process fell back to the offscreen platform it was not
// asked for, so no window would be seen.
bool can_show_windows();

}  // namespace zelk_studio_lib::display
