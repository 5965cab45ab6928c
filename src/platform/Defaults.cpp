#include "platform/Defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStorageInfo>
#include <cerrno>
#include <cstdio>

namespace {
// One writer of a store's file at a time, of this process or another: a lock
// on the file's folder, which the system lets go of however the writer ends.
class WriterLock {
 public:
  explicit WriterLock(const QString& folder)
      : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Where the folder cannot be locked the write goes ahead all the same.
    if (m_fd >= 0)
      while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~WriterLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  int m_fd;
};

// What a writer killed half-way leaves beside the file at `path`, taken away
// under the writer lock, where no live writer can be using it: QSettings' own
// locks (which, left empty, it would wait half a minute for) and the copy
// being written.
void removeLeftovers(const QString& path) {
  for (const QString& name :
       {path + QStringLiteral(".lock"), path + QStringLiteral(".new"), path + QStringLiteral(".new.lock")}) {
    QFile::remove(name);
    QFile::remove(name + QStringLiteral(".rmlock"));
  }
}

// Earlier versions wrote through "<file>.<address>.new", with a lock of its
// own beside it that no later write took over.
void removeEarlierLeftovers(const QString& path) {
  const QFileInfo file(path);
  QDir dir = file.absoluteDir();
  for (const QString& name : dir.entryList(
           {file.fileName() + QStringLiteral(".*.new"), file.fileName() + QStringLiteral(".*.new.lock")},
           QDir::Files))
    dir.remove(name);
}
}  // namespace

QString Defaults::standardFileName() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  return dir + QStringLiteral("/ChatNivolt/ChatNivolt.conf");
}

Defaults& Defaults::standard() {
  static Defaults* instance = [] {
    auto* defaults = new Defaults(standardFileName());
    // The shared store lives on, so nothing destroys it at exit: what the
    // writer has not written yet is written when the application quits.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QCoreApplication::aboutToQuit, defaults, &Defaults::flush, Qt::DirectConnection);
    return defaults;
  }();
  return *instance;
}

Defaults::Defaults(const QString& fileName, QObject* parent)
    : QObject(parent), m_fileName(QFileInfo(fileName).absoluteFilePath()), m_values(readFile(m_fileName)) {
  m_writer.setMaxThreadCount(1);
  m_writer.setExpiryTimeout(-1);
}

Defaults::~Defaults() { m_writer.waitForDone(); }

QHash<QString, QVariant> Defaults::readFile(const QString& fileName) {
  // Read only: a QSettings with nothing of its own to write never writes.
  const QSettings file(fileName, QSettings::IniFormat);
  QHash<QString, QVariant> values;
  for (const QString& key : file.allKeys()) values.insert(key, file.value(key));
  return values;
}

void Defaults::writeBack(bool takeInFirst) {
  // The values are taken under the lock (shared copies, no encoding) and
  // written without it, one writer of the file at a time.
  QMutexLocker writing(&m_writeMutex);
  // On the first start the store's folder does not exist yet.
  QDir().mkpath(QFileInfo(m_fileName).absolutePath());
  const WriterLock writer(QFileInfo(m_fileName).absolutePath());
  if (takeInFirst) {
    // What other processes changed comes in, but for the keys changed here
    // since the file was last read.
    const QHash<QString, QVariant> onDisk = readFile(m_fileName);
    QMutexLocker lock(&m_mutex);
    for (auto it = m_values.begin(); it != m_values.end();)
      it = !m_touched.contains(it.key()) && !onDisk.contains(it.key()) ? m_values.erase(it) : std::next(it);
    for (auto it = onDisk.cbegin(); it != onDisk.cend(); ++it)
      if (!m_touched.contains(it.key()) && !m_pieces.contains(it.key()))
        m_values.insert(it.key(), it.value());
    m_touched.clear();
  }
  QList<std::pair<QString, QVariant>> values;
  {
    QMutexLocker lock(&m_mutex);
    values.reserve(m_values.size() + m_pieces.size());
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) values.append({it.key(), it.value()});
    for (auto it = m_pieces.cbegin(); it != m_pieces.cend(); ++it) values.append({it.key(), QVariant()});
  }
  // Values set in pieces are put together here, on the writer thread.
  for (auto& [key, value] : values)
    if (!value.isValid()) value = joinedPieces(key);
  const bool written = writeFile(values);
  writing.unlock();
  if (!written) reportWriteFailure(m_fileName);
}

bool Defaults::writeFile(const QList<std::pair<QString, QVariant>>& values) {
  // The file is written whole beside it, then replaces it in one step.
  removeLeftovers(m_fileName);
  if (!m_earlierLeftoversGone.exchange(true)) removeEarlierLeftovers(m_fileName);
  const QString next = m_fileName + QStringLiteral(".new");
  {
    QSettings out(next, QSettings::IniFormat);
    out.clear();
    for (const auto& [key, value] : values) out.setValue(key, value);
    out.sync();
    // An empty store writes no file of its own: an empty file stands for it.
    if (values.isEmpty() && !QFile::exists(next)) QFile(next).open(QIODevice::WriteOnly);
    if (out.status() != QSettings::NoError) {
      QFile::remove(next);
      return false;
    }
  }
  if (std::rename(QFile::encodeName(next).constData(), QFile::encodeName(m_fileName).constData()) != 0) {
    QFile::remove(next);
    return false;
  }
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

bool Defaults::contains(const QString& key) const {
  QMutexLocker lock(&m_mutex);
  return m_pieces.contains(key) || m_values.contains(key);
}

QVariant Defaults::value(const QString& key) const {
  {
    QMutexLocker lock(&m_mutex);
    if (!m_pieces.contains(key)) return m_values.value(key);
  }
  return joinedPieces(key);
}

QByteArray Defaults::joinedPieces(const QString& key) const {
  QByteArrayList pieces;
  {
    QMutexLocker lock(&m_mutex);
    const auto it = m_pieces.constFind(key);
    if (it == m_pieces.cend()) return m_values.value(key).toByteArray();
    if (!it->joined.isNull()) return it->joined;
    pieces = it->pieces;
  }
  const QByteArray joined = pieces.join();
  QMutexLocker lock(&m_mutex);
  // Kept, unless the value changed meanwhile.
  const auto it = m_pieces.find(key);
  if (it != m_pieces.end() && it->pieces.constData() == pieces.constData() && it->joined.isNull())
    it->joined = joined;
  return joined;
}

void Defaults::setData(const QString& key, const QByteArrayList& pieces) {
  {
    QMutexLocker lock(&m_mutex);
    // The pieces stand in for the key: no older value of it is kept.
    m_pieces.insert(key, Pieces{pieces, QByteArray()});
    m_values.remove(key);
    m_touched.insert(key);
  }
  syncInBackground();
  emit changed(key);
}

bool Defaults::holds(const QString& key, const QByteArrayList& pieces) const {
  QMutexLocker lock(&m_mutex);
  const auto it = m_pieces.constFind(key);
  return it != m_pieces.cend() && !pieces.isEmpty() && it->pieces.constData() == pieces.constData() &&
         it->pieces.size() == pieces.size();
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
    m_pieces.remove(key);
    m_values.insert(key, value);
    m_touched.insert(key);
  }
  syncInBackground();
  emit changed(key);
}

void Defaults::remove(const QString& key) {
  {
    QMutexLocker lock(&m_mutex);
    m_pieces.remove(key);
    m_values.remove(key);
    m_touched.insert(key);
  }
  syncInBackground();
  emit changed(key);
}

void Defaults::sync() {
  // A write already queued must not land after this one; our own write reports a failure.
  m_writer.waitForDone();
  writeBack(true);
}

void Defaults::reportWriteFailure(const QString& fileName) {
  QString failure;
  {
    QMutexLocker lock(&m_mutex);
    // The first failure is told once; later writes that work carry the changes.
    if (m_writeError) return;
    failure = describeWriteFailure(fileName);
    m_writeError = failure;
  }
  std::fprintf(stderr, "%s\n", qPrintable(failure));
  std::fflush(stderr);
  emit writeFailed(failure);
}

void Defaults::syncInBackground() {
  // One queued write covers every change made before it starts.
  if (m_writeQueued.exchange(true)) return;
  m_writer.start([this] {
    m_writeQueued = false;
    writeBack();
  });
}

void Defaults::flush() {
  m_writer.waitForDone();
  writeBack();
}

QString Defaults::fileName() const { return m_fileName; }
