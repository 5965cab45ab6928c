#pragma once
// The test desktop's real keyring (scripts/with-desktop): its "login"
// collection, unlocked with the password "chatnivolt", and the unlock prompt
// it shows on the desktop's display, answered as a user would.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QTest>

#include "platform/Bundle.h"

namespace KeyringDesktop {

inline QString xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  tool.waitForFinished(30000);
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

inline QDBusMessage callSecrets(const QString& method, const QVariantList& arguments) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
      QStringLiteral("org.freedesktop.Secret.Service"), method);
  call.setArguments(arguments);
  return QDBusConnection::sessionBus().call(call);
}

inline QDBusObjectPath login() {
  return QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"));
}

// Stores the program's key item as another client would, in the login collection.
inline bool leaveItem(const QString& key) {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"),
             {QStringLiteral("store"), QStringLiteral("--label=ChatNivolt"), QStringLiteral("server"),
              Bundle::main().bundleIdentifier(), QStringLiteral("user"), QStringLiteral("apiKey"),
              QStringLiteral("type"), QStringLiteral("plaintext")});
  tool.waitForStarted();
  tool.write(key.toUtf8());
  tool.closeWriteChannel();
  return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

inline bool lockLogin() {
  return callSecrets(QStringLiteral("Lock"), {QVariant::fromValue(QList{login()})}).type() ==
         QDBusMessage::ReplyMessage;
}

// The unlock prompt's window, once it shows (empty when none comes up in time).
inline QString promptWindow(bool wait = true) {
  return xdotool(wait ? QStringList{"search", "--sync", "--onlyvisible", "--class", "gcr-prompter"}
                      : QStringList{"search", "--onlyvisible", "--class", "gcr-prompter"})
      .section('\n', 0, 0);
}

// The user types the password, or dismisses the prompt with Escape.
inline void answerPrompt(const QString& window, bool unlock) {
  xdotool({"windowfocus", "--sync", window});
  if (unlock) {
    xdotool({"type", "chatnivolt"});
    xdotool({"key", "Return"});
  } else {
    xdotool({"key", "Escape"});
  }
}

// Leaves the login collection unlocked for what follows.
inline bool unlockLogin() {
  const QDBusMessage unlock = callSecrets(QStringLiteral("Unlock"), {QVariant::fromValue(QList{login()})});
  const QString prompt = qdbus_cast<QDBusObjectPath>(unlock.arguments().value(1)).path();
  if (prompt.isEmpty() || prompt == QLatin1String("/")) return unlock.type() == QDBusMessage::ReplyMessage;
  QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), prompt,
                                     QStringLiteral("org.freedesktop.Secret.Prompt"),
                                     QStringLiteral("Prompt"))
          << QString(),
      QDBus::NoBlock);
  const QString window = promptWindow();
  if (window.isEmpty()) return false;
  answerPrompt(window, true);
  return QTest::qWaitFor([] { return promptWindow(false).isEmpty(); }, 20000);
}

}  // namespace KeyringDesktop
