#pragma once

#include <expected>
#include <string>

namespace galvon {

// What the process finds about its display servers before Qt starts.
struct DisplaySetting {
  std::string qt_platform{};       // QT_QPA_PLATFORM as the user set it; empty when unset
  std::string display{};           // DISPLAY
  std::string wayland_display{};   // WAYLAND_DISPLAY
  bool x11_reachable = false;      // the X display accepts a connection
  bool wayland_reachable = false;  // the Wayland compositor's socket accepts a connection
};

// The Qt platform to start: empty when the user's QT_QPA_PLATFORM decides (Qt reads it itself);
// otherwise "wayland" when a compositor is reachable (with "xcb" after it when an X display is reachable
// too, should the Wayland plugin fail), else "xcb" when an X display is. The error says why no window can
// be opened: the platform the user asked for, or every display server, is out of reach.
std::expected<std::string, std::string> choose_platform(const DisplaySetting& setting);

// The setting of this process: its environment, and one connection attempt to each display server.
// Read before QApplication exists, while the process has one thread.
DisplaySetting current_display_setting();

}  // namespace galvon
