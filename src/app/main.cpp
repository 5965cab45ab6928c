#include "platform/Bundle.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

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
}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const Bundle& bundle = Bundle::main();
  QApplication::setApplicationName(bundle.bundleName());
  QApplication::setApplicationVersion(bundle.shortVersion());
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/chatnivolt/logo.svg")));
  installQuitOnSignal(&app);

  QMenu menu;
  QAction* quit = menu.addAction(QStringLiteral("Quit"));
  QObject::connect(quit, &QAction::triggered, &app, &QCoreApplication::quit);

  QSystemTrayIcon tray(QIcon(QStringLiteral(":/chatnivolt/logo_mini.svg")));
  tray.setToolTip(bundle.bundleName());
  tray.setContextMenu(&menu);
  tray.show();

  return app.exec();
}
