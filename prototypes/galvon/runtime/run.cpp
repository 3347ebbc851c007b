#include "run.hpp"
#include <QApplication>
#include <QThreadPool>
#include <array>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <vistrel/imaging/cores.hpp>

#include "children.hpp"
#include "input.hpp"
#include "platform.hpp"
#include "step_memory.hpp"
#include "viewer.hpp"
#include "window.hpp"

namespace galvon {

namespace {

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

std::expected<int, std::string> run_viewer(int argc, char** argv) {
  auto platform = choose_platform(current_display_setting());
  if (!platform) return std::unexpected(std::move(platform.error()));
  qInstallMessageHandler(on_qt_message);

  int status = 0;
  {
    // Command-line arguments are ignored: Qt sees only the program name and the platform chosen above,
    // so no option of the user's (-platform, -display, ...) can change what the viewer does.
    std::string program = argc > 0 ? std::string(argv[0]) : std::string("galvon");
    std::string platform_option = "-platform";
    std::array<char*, 4> qt_argv{program.data(), platform_option.data(), platform->data(), nullptr};
    int qt_argc = platform->empty() ? 1 : 3;
    const QApplication app(qt_argc, qt_argv.data());
    QApplication::setQuitOnLastWindowClosed(true);
    // Qt scales large pictures on its global pool; its idle threads then wait without a timeout instead
    // of waking to expire.
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    // Sized by the one count that every parallel pass of the viewer uses.
    QThreadPool::globalInstance()->setMaxThreadCount(static_cast<int>(vistrel::imaging::usable_cores()));
    keep_step_memory();
    prepare_input();
    AppWindow window(initial_viewer());
    window.show();
    status = QApplication::exec();
    // A dialog still open or a read still blocked must not hold the process: their results would never
    // be applied anyway, and destroying the pool would wait for them. Qt's Wayland back-end can hang
    // while it tears its connection down (its display waits for an event thread that blocks in a read
    // for good), so on Wayland the process ends here too: nothing is saved at exit.
    const bool on_wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (jobs_in_flight() > 0 || on_wayland) {
      end_child_processes();
      static_cast<void>(std::fflush(nullptr));
      ::_exit(status);
    }
  }
  return status;
}

}  // namespace galvon
