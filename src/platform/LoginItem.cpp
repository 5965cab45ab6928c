/*
 * Writes and removes the program's autostart desktop entry. registerItem removes any existing
 * entry first and then writes the new text through QSaveFile, so the entry is replaced only once
 * the whole file is written.
 */
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/Bundle.h"

LoginItem LoginItem::mainApp() {
  const Bundle& bundle = Bundle::main();
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
  return LoginItem(folder + QLatin1Char('/') + bundle.bundleIdentifier() + QStringLiteral(".desktop"),
                   QCoreApplication::applicationFilePath(), bundle.bundleName());
}

LoginItem::LoginItem(QString entryPath, QString programPath, QString name)
    : m_entryPath(std::move(entryPath)), m_programPath(std::move(programPath)), m_name(std::move(name)) {}

bool LoginItem::isEnabled() const {
  const QFileInfo info(m_entryPath);
  // exists() follows links, so a dangling symlink also counts as present and is removed by
  // unregisterItem.
  return info.exists() || info.isSymLink();
}

std::optional<QString> LoginItem::registerItem() const {
  // A relative path would be resolved against whatever directory the session starts in, so only an
  // absolute one is written.
  if (m_programPath.isEmpty() || !QDir::isAbsolutePath(m_programPath))
    return QStringLiteral("the program's own path is unknown");
  if (const auto failure = unregisterItem()) return failure;
  const QString folder = QFileInfo(m_entryPath).absolutePath();
  if (!QDir().mkpath(folder)) return QStringLiteral("cannot create the folder %1").arg(folder);
  QSaveFile file(m_entryPath);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  file.write(desktopEntry(m_name, m_programPath));
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

std::optional<QString> LoginItem::unregisterItem() const {
  if (!isEnabled()) return std::nullopt;
  QFile file(m_entryPath);
  if (!file.remove()) return file.errorString();
  return std::nullopt;
}

QString LoginItem::execValue(const QString& program) {
  // The desktop-entry format's Exec key: an argument with a reserved
  // character is double-quoted, and inside the quotes ", `, $ and \ take a
  // backslash. A literal % is written %%.
  static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = false;
  // For example, "/opt/My App/run" contains a space, so the whole value is quoted: "\"/opt/My
  // App/run\"".
  for (const QChar c : program) quote = quote || reserved.contains(c);
  QString arg;
  for (const QChar c : program) {
    if (quote &&
        (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
      arg += QLatin1Char('\\');
    arg += c;
    // Every % is doubled whether or not the value is quoted, since Exec treats % as a field code.
    if (c == QLatin1Char('%')) arg += QLatin1Char('%');
  }
  if (quote) arg = QLatin1Char('"') + arg + QLatin1Char('"');
  // The value is then a string value: backslash and control characters escaped.
  QString value;
  // Second pass: the path /a\b is first quoted with its backslash doubled, giving "/a\\b". This
  // pass doubles each backslash again, giving "/a\\\\b".
  for (const QChar c : arg) {
    if (c == QLatin1Char('\\'))
      value += QStringLiteral("\\\\");
    else if (c == QLatin1Char('\n'))
      value += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      value += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      value += QStringLiteral("\\r");
    else
      value += c;
  }
  return value;
}

QByteArray LoginItem::desktopEntry(const QString& name, const QString& programPath) {
  QString text;
  text += QStringLiteral("[Desktop Entry]\n");
  text += QStringLiteral("Type=Application\n");
  text += QStringLiteral("Name=") + name + QLatin1Char('\n');
  text += QStringLiteral("Exec=") + execValue(programPath) + QLatin1Char('\n');
  text += QStringLiteral("Terminal=false\n");
  text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}
