#include "dictation/AudioInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <mutex>

namespace {

struct Module {
  QLibrary library;
  QString error;
  void (*devices)(QList<AudioInputDevice>*) = nullptr;
  QObject* (*start)(quint32, bool, int, QObject*, AudioInput::StreamFormat*, QIODevice**, QString*) = nullptr;
  void (*stop)(QObject*) = nullptr;
};

// Next to the program, where an installed one keeps it, else where the build put it.
Module& module() {
  static Module m;
  static std::once_flag once;
  std::call_once(once, [] {
    const QString name = QStringLiteral(CN_AUDIO_MODULE);
    QStringList places;
    if (QCoreApplication::instance()) {
      const QDir here(QCoreApplication::applicationDirPath());
      places << here.filePath(name) << here.filePath(QStringLiteral("../lib/chatnivolt/") + name);
    }
    places << QStringLiteral(CN_AUDIO_MODULE_BUILD_DIR "/") + name;
    for (const QString& place : places) {
      if (!QFile::exists(place)) continue;
      m.library.setFileName(place);
      if (m.library.load()) break;
      m.error = m.library.errorString();
    }
    if (!m.library.isLoaded()) {
      if (m.error.isEmpty()) m.error = name + QStringLiteral(" was not found");
      return;
    }
    m.devices = reinterpret_cast<decltype(m.devices)>(m.library.resolve("cn_audio_devices"));
    m.start = reinterpret_cast<decltype(m.start)>(m.library.resolve("cn_audio_start"));
    m.stop = reinterpret_cast<decltype(m.stop)>(m.library.resolve("cn_audio_stop"));
    if (!m.devices || !m.start || !m.stop) {
      m.error = m.library.fileName() + QStringLiteral(" is not this program's audio module");
      m.devices = nullptr;
    }
  });
  return m;
}

}  // namespace

namespace AudioInput {

bool available(QString* error) {
  const Module& m = module();
  if (!m.devices && error) *error = m.error;
  return m.devices != nullptr;
}

QList<AudioInputDevice> devices() {
  QList<AudioInputDevice> list;
  if (available()) module().devices(&list);
  return list;
}

QObject* start(quint32 deviceId, bool useDefault, int sampleRate, QObject* parent, StreamFormat* format,
               QIODevice** io, QString* error) {
  *io = nullptr;
  if (!available(error)) return nullptr;
  return module().start(deviceId, useDefault, sampleRate, parent, format, io, error);
}

void stop(QObject* source) {
  if (source && available()) module().stop(source);
}

}  // namespace AudioInput
