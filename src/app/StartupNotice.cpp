/*
 * Builds and prints one start-up line that says how the chat panel can be opened. startupNotice
 * chooses between three cases: the panel's keys work but only over X11 windows, the keys work
 * everywhere, or no keys are set or they fail. Each case starts with the tray sentence, except
 * when both the tray and the keys work. announcePanelAccess fills a PanelAccess from
 * HotKeyService. It prints at once if the panel hot key has settled, and otherwise prints once, on
 * that key's settled signal.
 */
#include "app/StartupNotice.h"

#include <QCoreApplication>
#include <memory>

#include "platform/Diagnostics.h"
#include "platform/HotKeyService.h"

QString startupNotice(const PanelAccess& a) {
  const QString first = a.tray
                            ? QStringLiteral("The tray icon opens the chat panel")
                            : QStringLiteral("No system tray is running, so ChatNivolt shows no tray icon");
  const QString bindIt = QStringLiteral("bind that command to a shortcut in the desktop's settings");
  // Keys count as working only when some are set and no problem is reported.
  if (!a.keys.isEmpty() && a.problem.isEmpty()) {
    if (a.onlyX11Windows)
      return first + QStringLiteral(
                         "; %1 opens the chat panel only while a window of an X11 program has the focus, and "
                         "running “%2” again opens it from anywhere: %3")
                         .arg(a.keys, a.command, bindIt);
    // With a tray and working keys, both are named in one sentence and `first` goes unused.
    if (a.tray) return QStringLiteral("%1 or the tray icon opens the chat panel").arg(a.keys);
    return first + QStringLiteral("; %1 opens the chat panel").arg(a.keys);
  }
  const QString why = a.keys.isEmpty() ? QStringLiteral("No hot key is set.")
                                       : QStringLiteral("The hot key does not work: ") + a.problem;
  return first +
         QStringLiteral(". %1 Running “%2” again opens the chat panel: %3.").arg(why, a.command, bindIt);
}

void announcePanelAccess(HotKeyService& hotKeys, bool tray, QObject* context) {
  const QString name = HotKeyNames::showFloatingPanel;
  // Reads the service only when called, so the line reflects the state at the time the key
  // settled.
  const auto say = [&hotKeys, tray, name] {
    PanelAccess access;
    access.tray = tray;
    access.keys = hotKeys.keysText(name);
    access.problem = hotKeys.problemText(name);
    access.onlyX11Windows = hotKeys.backend()->seesOnlyX11Windows();
    access.command = QCoreApplication::applicationFilePath();
    printLine(startupNotice(access));
  };
  if (hotKeys.isSettled(name)) {
    say();
    return;
  }
  // Shared so that the lambda holds its own connection handle and can disconnect itself after the
  // first matching signal.
  auto once = std::make_shared<QMetaObject::Connection>();
  *once =
      QObject::connect(&hotKeys, &HotKeyService::settled, context, [once, say, name](const QString& settled) {
        // Other hot keys settling leave the connection in place.
        if (settled != name) return;
        QObject::disconnect(*once);
        say();
      });
}
