#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>

#include "app/ChatNivoltApp.h"
#include "app/SingleInstance.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "rendering/ResponseParsingTask.h"

namespace {
int signalPipe[2];

// A terminate request from the session ends the event loop like "Quit" does.
void installQuitOnSignal(QObject* parent) {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    char c;
    (void)::read(signalPipe[1], &c, 1);
    QCoreApplication::quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = [](int) { (void)::write(signalPipe[0], "q", 1); };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

// Global hot keys, stay-on-top and placing the panel need X11; on a Wayland
// session the program runs on XWayland unless the user chose a platform.
void preferX11() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}
}  // namespace

int main(int argc, char* argv[]) {
  preferX11();
  QApplication qtApp(argc, argv);
  const Bundle& bundle = Bundle::main();
  QApplication::setApplicationName(bundle.bundleName());
  QApplication::setApplicationVersion(bundle.shortVersion());
  QApplication::setQuitOnLastWindowClosed(false);
  // Named rather than set through QQuickStyle: linking Qt Quick Controls
  // would load it at start, and the panel needs none of it until its menu opens.
  qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
  // Where the desktop's icon theme lacks one (or a bare X session names none), Adwaita serves.
  QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  installQuitOnSignal(&qtApp);

  // A second start shows the running instance's panel and ends before it
  // touches the store or the hot keys. This is also how a desktop shortcut
  // bound to the program's command opens the panel where no hot key works.
  SingleInstance instance(Defaults::standardFileName(),
                          QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
  switch (instance.claim(SingleInstance::launchTimestamp())) {
    case SingleInstance::Role::handedOver:
      return 0;
    case SingleInstance::Role::failed:
      return 1;
    case SingleInstance::Role::first:
      break;
  }

  ChatNivoltApp app;
  QObject::connect(&instance, &SingleInstance::showRequested, &app,
                   [&app](quint32 timestamp) { app.delegate().panel()->showAndFocus(timestamp); });
  app.launch();
  // After the tray icon: the tray's own window would render the vector icon first.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/chatnivolt/logo.svg")));
  const int status = QApplication::exec();
  // A render that did not stop in time still uses fonts and the application's
  // objects: end here rather than tear them down under it.
  if (ResponseParsingTask::renderingLeftRunning()) std::_Exit(status);
  return status;
}
