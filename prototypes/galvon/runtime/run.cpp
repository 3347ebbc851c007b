#include "run.hpp"
#include <QApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "children.hpp"
#include "viewer.hpp"
#include "window.hpp"
#include "x11.hpp"

namespace galvon {

namespace {

// Read before QApplication exists, while the process has one thread.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return value ? std::string_view(value) : std::string_view();
}

bool wayland_display_reachable() {
  std::string path(env("WAYLAND_DISPLAY"));
  if (path.empty()) return false;
  if (path.front() != '/') {
    if (env("XDG_RUNTIME_DIR").empty()) return false;
    path = std::string(env("XDG_RUNTIME_DIR")) + "/" + path;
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

// Qt ends with abort() (and a core dump) when its platform cannot start; report it as a start-up error.
// The viewer keeps no log, so Qt's other messages (warnings about the environment) go nowhere.
void on_qt_message(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
  if (type != QtFatalMsg) return;
  const QByteArray text = message.toLocal8Bit();
  static_cast<void>(std::fprintf(stderr, "Error: %s\n", text.constData()));
  static_cast<void>(std::fflush(stderr));
  ::_exit(1);
}

}  // namespace

std::optional<std::string> display_problem() {
  const std::string_view platform = env("QT_QPA_PLATFORM");
  if (!platform.empty()) {
    if (platform.starts_with("xcb"))
      return x11::display_reachable() ? std::nullopt
                                      : std::optional<std::string>("cannot connect to the X display \"" +
                                                                   std::string(env("DISPLAY")) + "\"");
    return std::nullopt;  // another platform: Qt reports its own failures
  }
  if (x11::display_reachable() || wayland_display_reachable()) return std::nullopt;
  if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty())
    return "no display server: neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "cannot connect to a display server (DISPLAY \"" + std::string(env("DISPLAY")) +
         "\", WAYLAND_DISPLAY \"" + std::string(env("WAYLAND_DISPLAY")) + "\")";
}

std::expected<int, std::string> run_viewer(int argc, char** argv) {
  if (auto problem = display_problem()) return std::unexpected(std::move(*problem));
  qInstallMessageHandler(on_qt_message);

  int status = 0;
  {
    // Command-line arguments are ignored: Qt sees only the program name, so no option of its own
    // (-platform, -display, ...) can change what the viewer does.
    int qt_argc = argc > 0 ? 1 : 0;
    const QApplication app(qt_argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    // Qt scales large pictures on its global pool; its idle threads then wait without a timeout instead
    // of waking to expire.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    AppWindow window(initial_viewer());
    window.show();
    status = QApplication::exec();
    // A dialog still open or a read still blocked must not hold the process: their results would never
    // be applied anyway, and destroying the pool would wait for them.
    if (jobs_in_flight() > 0) {
      end_child_processes();
      static_cast<void>(std::fflush(nullptr));
      ::_exit(status);
    }
  }
  return status;
}

}  // namespace galvon
