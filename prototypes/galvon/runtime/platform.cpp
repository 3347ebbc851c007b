#include "platform.hpp"
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "x11.hpp"

namespace galvon {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread at this point
  return value ? std::string(value) : std::string();
}

// The compositor's socket as libwayland-client finds it: WAYLAND_DISPLAY, absolute or inside
// XDG_RUNTIME_DIR.
bool wayland_socket_reachable(const std::string& name) {
  if (name.empty()) return false;
  std::string path = name;
  if (path.front() != '/') {
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (runtime.empty()) return false;
    path = runtime + "/" + path;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::expected<std::string, std::string> choose_platform(const DisplaySetting& s) {
  const std::string_view asked = s.qt_platform;
  if (!asked.empty()) {
    if (asked.starts_with("xcb") && !s.x11_reachable)
      return std::unexpected("cannot connect to the X display " + quoted(s.display));
    if (asked.starts_with("wayland") && !s.wayland_reachable)
      return std::unexpected("cannot connect to the Wayland compositor " + quoted(s.wayland_display));
    return std::string();  // another platform: Qt reports its own failures
  }
  if (s.wayland_reachable) return std::string(s.x11_reachable ? "wayland;xcb" : "wayland");
  if (s.x11_reachable) return std::string("xcb");
  if (s.display.empty() && s.wayland_display.empty())
    return std::unexpected(std::string("no display server: neither DISPLAY nor WAYLAND_DISPLAY is set"));
  return std::unexpected("cannot connect to a display server (DISPLAY " + quoted(s.display) +
                         ", WAYLAND_DISPLAY " + quoted(s.wayland_display) + ")");
}

DisplaySetting current_display_setting() {
  DisplaySetting s{env("QT_QPA_PLATFORM"), env("DISPLAY"), env("WAYLAND_DISPLAY")};
  s.x11_reachable = x11::display_reachable();
  // libwayland-client falls back to "wayland-0" without WAYLAND_DISPLAY, but a session that does not
  // set it has no compositor for this program: a stray socket must not count.
  s.wayland_reachable = wayland_socket_reachable(s.wayland_display);
  return s;
}

}  // namespace galvon
