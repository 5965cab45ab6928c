#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QVariant>
#include <atomic>
#include <optional>

// The user's defaults store: one INI file under $XDG_CONFIG_HOME.
// Every call is safe from any thread; `changed` is emitted on the writer's thread.
// The values live in the store, read from the file when it is made. Changes
// reach the file on a writer thread of the store's own, in the order they
// were made, and at the latest when the application quits; the file is
// written whole, by one writer at a time.
class Defaults : public QObject {
  Q_OBJECT
 public:
  static Defaults& standard();
  // The standard store's file, known without opening the store.
  static QString standardFileName();

  // A store over an explicit file, for tests and tools.
  explicit Defaults(const QString& fileName, QObject* parent = nullptr);
  ~Defaults() override;

  bool contains(const QString& key) const;
  std::optional<QString> string(const QString& key) const;
  std::optional<bool> flag(const QString& key) const;
  std::optional<qint64> integer(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;
  QVariant value(const QString& key) const;

  // Reads with the default the caller declares for an absent key.
  QString string(const QString& key, const QString& fallback) const { return string(key).value_or(fallback); }
  bool flag(const QString& key, bool fallback) const { return flag(key).value_or(fallback); }
  qint64 integer(const QString& key, qint64 fallback) const { return integer(key).value_or(fallback); }

  void setString(const QString& key, const QString& value) { setValue(key, value); }
  void setFlag(const QString& key, bool value) { setValue(key, value); }
  void setInteger(const QString& key, qint64 value) { setValue(key, value); }
  void setData(const QString& key, const QByteArray& value) { setValue(key, value); }
  // A long value handed over in shared pieces, which cost nothing to copy: they
  // are put together when the value is first read, or on the writer thread.
  void setData(const QString& key, const QByteArrayList& pieces);
  // Whether the key's value is still the one set from exactly these pieces.
  bool holds(const QString& key, const QByteArrayList& pieces) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);

  // Takes in changes made by other processes (but to keys changed here since
  // the file was last read) and writes the values to disk.
  // A write that fails is reported once (writeFailed); the changes stay
  // pending and go out with a later write that succeeds.
  void sync();
  // Writes the values on the writer thread, after the writes asked for
  // before; every change asks for one.
  void syncInBackground();
  // Waits for the writer thread, then writes the values on this one.
  void flush();
  QString fileName() const;

  // Why the store could not be written, once that happened; else nothing.
  std::optional<QString> writeError() const;
  // The text for a store at `fileName` that could not be written.
  static QString describeWriteFailure(const QString& fileName);

 signals:
  void changed(const QString& key);
  // The first failed write: also printed on standard error. Emitted on the
  // writer's thread.
  void writeFailed(const QString& message);

 private:
  static QHash<QString, QVariant> readFile(const QString& fileName);

  const QString m_fileName;
  mutable QMutex m_mutex;
  QHash<QString, QVariant> m_values;  // under m_mutex, but for the keys set in pieces
  QSet<QString> m_touched;            // under m_mutex: keys changed since the file was last read
  // Values set in pieces (under m_mutex); they stand in for the settings' own.
  struct Pieces {
    QByteArrayList pieces;
    QByteArray joined;  // once put together
  };
  mutable QHash<QString, Pieces> m_pieces;
  // The value set from these pieces, put together outside the lock.
  QByteArray joinedPieces(const QString& key) const;
  // Writes the values, after taking in the file's first when asked.
  void writeBack(bool takeInFirst = false);
  // Writes `values` as the file, under the writer lock; false when that failed.
  bool writeFile(const QList<std::pair<QString, QVariant>>& values);
  // Records the first failed write, says it once on standard error, tells listeners.
  void reportWriteFailure(const QString& fileName);

  QMutex m_writeMutex;  // one write of the file at a time
  std::atomic<bool> m_writeQueued{false};
  std::atomic<bool> m_earlierLeftoversGone{false};
  std::optional<QString> m_writeError;  // under m_mutex
  QThreadPool m_writer;
};
