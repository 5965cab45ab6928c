/*
 * Loads the audio module on first use and looks up its three entry points. Every AudioInput
 * function goes through module() and returns nothing or an empty list while loading has failed;
 * the module's error says why.
 */
#include "dictation/AudioInput.h"

#include <QCoreApplication>
#include <QDir>

#include "platform/LazyLibrary.h"

namespace {

struct Module {
  Module() {
    // When the library cannot be opened, open() has filled error and all three pointers stay null.
    if (!library.open(&error)) return;
    devices = reinterpret_cast<decltype(devices)>(library.symbol("cn_audio_devices"));
    start = reinterpret_cast<decltype(start)>(library.symbol("cn_audio_start"));
    stop = reinterpret_cast<decltype(stop)>(library.symbol("cn_audio_stop"));
    // devices is the one pointer that available() checks, so clearing it also keeps start and stop
    // from ever being called.
    if (!devices || !start || !stop) {
      error = library.path() + QStringLiteral(" is not this program's audio module");
      devices = nullptr;
    }
  }

  // Where an installed program keeps it, else where the build put it.
  LazyLibrary library{CN_AUDIO_MODULE, [] {
                        // Folders are searched in order: the program folder, the module folder
                        // beside it, then the build folder. Without a QCoreApplication the program
                        // folder is unknown, so only the build folder is searched.
                        QStringList folders;
                        if (QCoreApplication::instance())
                          folders = AudioInput::moduleFolders(QCoreApplication::applicationDirPath());
                        return folders << QStringLiteral(CN_AUDIO_MODULE_BUILD_DIR);
                      }};
  QString error;
  void (*devices)(QList<AudioInputDevice>*) = nullptr;
  QObject* (*start)(quint32, bool, int, QObject*, AudioInput::StreamFormat*, QIODevice**, QString*) = nullptr;
  void (*stop)(QObject*) = nullptr;
};

Module& module() {
  // A function-local static is built once on the first call, and C++ makes that first build
  // thread-safe.
  static Module m;
  return m;
}

}  // namespace

namespace AudioInput {

QStringList moduleFolders(const QString& programFolder) {
  return {programFolder, QDir(programFolder).filePath(QStringLiteral(CN_MODULE_DIR_FROM_PROGRAM))};
}

bool available(QString* error) {
  const Module& m = module();
  // error is written only on failure, and only when a pointer is given.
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
  // A null source is ignored.
  if (source && available()) module().stop(source);
}

}  // namespace AudioInput
