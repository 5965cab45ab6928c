#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QStandardPaths>

namespace {
QString standardFile() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return dir + QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
}  // namespace

Defaults& Defaults::standard() {
  static Defaults* instance = [] {
    auto* defaults = new Defaults(standardFile());
    // The shared store lives on, so nothing destroys it at exit: what the
    // writer has not written yet is written when the application quits.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, defaults, &Defaults::flush, Qt::DirectConnection);
    return defaults;
  }();
  return *instance;
}

Defaults::Defaults(const QString& fileName, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {
  m_writer.setMaxThreadCount(1);
  m_writer.setExpiryTimeout(-1);
  // QSettings writes its changes back from the event loop of its thread, which
  // is the GUI thread: a large value (the chat history) would stall it there.
  m_settings->installEventFilter(this);
}

Defaults::~Defaults() { m_writer.waitForDone(); }

bool Defaults::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_settings.get() && event->type() == QEvent::UpdateRequest) {
    syncInBackground();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool Defaults::contains(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_settings->contains(key);
}

QVariant Defaults::value(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_settings->value(key);
}

std::optional<QString> Defaults::string(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid() || v.typeId() == QMetaType::QByteArray) return std::nullopt;
  return v.toString();
}

std::optional<bool> Defaults::flag(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  const QString s = v.toString().trimmed().toLower();
  if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
  if (s == QLatin1String("false") || s == QLatin1String("0")) return false;
  return std::nullopt;
}

std::optional<qint64> Defaults::integer(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  bool ok = false;
  const qint64 n = v.toString().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return n;
}

std::optional<QByteArray> Defaults::data(const QString& key) const {
  const QVariant v = value(key);
  if (!v.isValid()) return std::nullopt;
  return v.toByteArray();
}

void Defaults::setValue(const QString& key, const QVariant& value) {
  {
    QMutexLocker lock(&m_mutex);
    m_settings->setValue(key, value);
  }
  emit changed(key);
}

void Defaults::remove(const QString& key) {
  {
    QMutexLocker lock(&m_mutex);
    m_settings->remove(key);
  }
  emit changed(key);
}

void Defaults::sync() {
  QMutexLocker lock(&m_mutex);
  m_settings->sync();
}

void Defaults::syncInBackground() {
  // One queued write covers every change made before it starts.
  if (m_syncQueued.exchange(true)) return;
  m_writer.start([this] {
    m_syncQueued = false;
    sync();
  });
}

void Defaults::flush() {
  m_writer.waitForDone();
  sync();
}

QString Defaults::fileName() const {
  QMutexLocker lock(&m_mutex);
  return m_settings->fileName();
}
