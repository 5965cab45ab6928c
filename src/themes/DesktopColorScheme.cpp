/*
 * Tracks whether the desktop prefers dark by combining the portal's color-scheme value with the
 * application palette. Construction subscribes to SettingChanged and starts an asynchronous
 * ReadOne, which falls back to Read on older portals. Replies and change signals both store
 * m_portal and call update. Palette change events reach update through the application event
 * filter. update recomputes m_dark and signals only on a real change.
 */
#include "themes/DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Read wraps the value in one more variant than ReadOne; unwrap them all.
std::optional<uint> schemeValue(QVariant v) {
  // Loops because Read nests the value in an extra QDBusVariant layer: a uint 1 wrapped twice is
  // unwrapped twice before toUInt.
  while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
    v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const uint value = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}
}  // namespace

DesktopColorScheme::DesktopColorScheme(QObject* parent)
    : DesktopColorScheme(QDBusConnection::sessionBus(), kPortalService, parent) {}

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, const QString& service, QObject* parent)
    : QObject(parent), m_bus(bus), m_service(service), m_dark(paletteDark()) {
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  if (!m_bus.isConnected()) {
    // Queued, so a caller that connects to portalAnswered after construction still hears that no
    // portal will answer.
    QMetaObject::invokeMethod(this, &DesktopColorScheme::portalAnswered, Qt::QueuedConnection);
    return;
  }
  // Subscribes before the first read, so a change made while the read is still pending still
  // arrives.
  m_bus.connect(m_service, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  read(true);
}

DesktopColorScheme* DesktopColorScheme::shared() {
  static DesktopColorScheme* const instance = new DesktopColorScheme;
  return instance;
}

void DesktopColorScheme::read(bool readOne) {
  QDBusMessage msg =
      QDBusMessage::createMethodCall(m_service, kPortalPath, kSettingsInterface,
                                     readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
  msg << kNamespace << kKey;
  auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, readOne](QDBusPendingCallWatcher* call) { onReply(call, readOne); });
}

void DesktopColorScheme::onReply(QDBusPendingCallWatcher* call, bool readOne) {
  // deleteLater rather than delete, because the watcher is still emitting finished when this runs.
  call->deleteLater();
  const QDBusPendingReply<QDBusVariant> reply = *call;
  if (reply.isError()) {
    // Portals before version 2 only have Read.
    if (readOne && reply.error().type() == QDBusError::UnknownMethod) {
      read(false);
      return;
    }
    emit portalAnswered();
    return;
  }
  // A change signal may have come first; it is newer than this answer.
  if (!m_portal) m_portal = schemeValue(reply.value().variant());
  update();
  emit portalAnswered();
}

void DesktopColorScheme::onSettingChanged(const QString& nameSpace, const QString& key,
                                          const QDBusVariant& value) {
  if (nameSpace != kNamespace || key != kKey) return;
  m_portal = schemeValue(value.variant());
  update();
}

bool DesktopColorScheme::eventFilter(QObject* watched, QEvent* event) {
  if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) update();
  return QObject::eventFilter(watched, event);
}

void DesktopColorScheme::update() {
  bool dark = paletteDark();
  // A portal value of 1 or 2 overrides the palette; an empty value or any other number, such as 0,
  // leaves the palette's verdict.
  if (m_portal == 1u) dark = true;
  if (m_portal == 2u) dark = false;
  if (dark == m_dark) return;
  m_dark = dark;
  emit prefersDarkChanged();
}

bool DesktopColorScheme::paletteDark() {
  // Without a GUI application there is no palette to read, so this reports light.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QPalette palette = QGuiApplication::palette();
  // Dark when the window background is darker than its text, for example lightness 40 behind text
  // of lightness 220.
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}
