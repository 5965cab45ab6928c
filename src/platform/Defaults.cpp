#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cstdio>

namespace {
QString standardFile() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return dir + QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}
}  // namespace

Defaults& Defaults::standard() {
  static Defaults* instance = new Defaults(standardFile());
  return *instance;
}

Defaults::Defaults(const QString& fileName, QObject* parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {
  // The delayed writes run on the GUI thread, whichever thread made the store first.
  if (QCoreApplication* app = QCoreApplication::instance(); app && !parent) {
    moveToThread(app->thread());
    m_settings->moveToThread(app->thread());
  }
  m_settings->installEventFilter(this);
}

bool Defaults::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_settings.get() || event->type() != QEvent::UpdateRequest) return false;
  sync();
  return true;
}

QString Defaults::describeWriteFailure(const QString& fileName) {
  const QFileInfo file(fileName);
  const QFileInfo folder(file.absolutePath());
  QString why;
  if (file.isDir())
    why = QStringLiteral("a folder of that name is in the way");
  else if (!folder.exists())
    why = QStringLiteral("its folder “%1” could not be made").arg(folder.absoluteFilePath());
  else if (!folder.isDir())
    why = QStringLiteral("“%1” is not a folder").arg(folder.absoluteFilePath());
  else if (!folder.isWritable())
    why = QStringLiteral("its folder “%1” is read-only").arg(folder.absoluteFilePath());
  else if (file.exists() && !file.isWritable())
    why = QStringLiteral("the file is read-only");
  else if (QStorageInfo(folder.absoluteFilePath()).bytesAvailable() == 0)
    why = QStringLiteral("the disk is full");
  else
    why = QStringLiteral("the file could not be written");
  return QStringLiteral(
             "Settings could not be saved to “%1”: %2. What you change now is lost at the next start.")
      .arg(file.absoluteFilePath(), why);
}

std::optional<QString> Defaults::writeError() const {
  QMutexLocker lock(&m_mutex);
  return m_writeError;
}

void Defaults::scheduleWrite() {
  {
    QMutexLocker lock(&m_mutex);
    if (m_writeQueued) return;
    m_writeQueued = true;
  }
  QMetaObject::invokeMethod(this, &Defaults::sync, Qt::QueuedConnection);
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
  scheduleWrite();
}

void Defaults::remove(const QString& key) {
  {
    QMutexLocker lock(&m_mutex);
    m_settings->remove(key);
  }
  emit changed(key);
  scheduleWrite();
}

void Defaults::sync() {
  QString failure;
  {
    QMutexLocker lock(&m_mutex);
    m_writeQueued = false;
    m_settings->sync();
    // The status keeps the first error; it is told once.
    if (m_settings->status() == QSettings::NoError || m_writeError) return;
    failure = describeWriteFailure(m_settings->fileName());
    m_writeError = failure;
  }
  std::fprintf(stderr, "%s\n", qPrintable(failure));
  std::fflush(stderr);
  emit writeFailed(failure);
}

QString Defaults::fileName() const {
  QMutexLocker lock(&m_mutex);
  return m_settings->fileName();
}
