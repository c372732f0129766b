#include "zelk_studio_lib/display.hpp"

#include <QGuiApplication>

#include <cstdlib>
#include <string>

namespace zelk_studio_lib::display {
namespace {

bool platform_chosen_here = false;
bool offscreen_fallback = false;

bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

void choose_platform() {
  if (is_set("QT_QPA_PLATFORM")) return;
  platform_chosen_here = true;
  const char* platforms = "offscreen";
  // Qt tries each platform of the list in turn.
  if (is_set("WAYLAND_DISPLAY")) platforms = "wayland;xcb;offscreen";
  else if (is_set("DISPLAY")) platforms = "xcb;offscreen";
  ::setenv("QT_QPA_PLATFORM", platforms, 1);
}

void platform_started() {
  if (!platform_chosen_here) return;
  offscreen_fallback = QGuiApplication::platformName() == QStringLiteral("offscreen");
  ::unsetenv("QT_QPA_PLATFORM");
}

bool can_show_windows() { return !offscreen_fallback; }

std::string no_display_in_running_instance_message(int pid) {
  return "No display to show the window on: the running zelk-studio (process " + std::to_string(pid) +
         ") was started without DISPLAY or WAYLAND_DISPLAY; end it (zelk-studio server stop) and start it again "
         "with one of them set";
}

}  // namespace zelk_studio_lib::display
