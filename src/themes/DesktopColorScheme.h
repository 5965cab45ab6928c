#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <optional>

class QDBusPendingCallWatcher;
class QDBusVariant;

// Whether the desktop prefers a dark scheme. Asks the desktop portal's
// "color-scheme" setting (1 = prefer dark, 2 = prefer light) and follows its
// changes; without a portal, or with no preference there, the application
// palette's lightness decides. Windows that force a scheme should set their
// own palette, not the application's, or this would read back our own choice.
class DesktopColorScheme : public QObject {
  Q_OBJECT
 public:
  // The real portal on the session bus.
  explicit DesktopColorScheme(QObject* parent = nullptr);
  // Another service that offers the portal's Settings interface.
  DesktopColorScheme(const QDBusConnection& bus, const QString& service, QObject* parent = nullptr);

  static DesktopColorScheme* shared();

  bool prefersDark() const { return m_dark; }
  // The portal's last answer; empty while none came.
  std::optional<uint> portalValue() const { return m_portal; }

 signals:
  void prefersDarkChanged();
  // The first answer (or failure) of the portal arrived.
  void portalAnswered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  void read(bool readOne);
  void onReply(QDBusPendingCallWatcher* call, bool readOne);
  void update();
  static bool paletteDark();

  QDBusConnection m_bus;
  QString m_service;
  std::optional<uint> m_portal;
  bool m_dark = false;
};
