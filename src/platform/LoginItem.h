#pragma once

#include <QString>
#include <optional>

// The program's entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart/<app id>.desktop): while it is there, the
// session starts the installed program at login.
class LoginItem {
 public:
  // The entry of this program, starting the running executable by its
  // absolute path.
  static LoginItem mainApp();

  LoginItem(QString entryPath, QString programPath, QString name);

  const QString& entryPath() const { return m_entryPath; }

  // Whether the entry is there.
  bool isEnabled() const;
  // Writes the entry (an existing one is removed first). Returns the reason
  // on failure.
  std::optional<QString> registerItem() const;
  // Removes the entry; nothing to remove is no failure.
  std::optional<QString> unregisterItem() const;

  // The entry's text.
  static QByteArray desktopEntry(const QString& name, const QString& programPath);
  // `program` as the Exec key's value: quoted where needed, escaped for the
  // quoting and then for the key's string value.
  static QString execValue(const QString& program);

 private:
  QString m_entryPath;
  QString m_programPath;
  QString m_name;
};
