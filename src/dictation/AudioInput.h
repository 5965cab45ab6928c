#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "dictation/SpeechTypes.h"

class QIODevice;
class QObject;

// The microphone through Qt Multimedia, which lives in a module of its own
// (chatnivolt-audio) opened on first use: Qt Multimedia and the codec and
// sound-server libraries it brings would otherwise load at every start.
namespace AudioInput {

// How a started source delivers its audio.
struct StreamFormat {
  int sampleRate = 0;
  int channels = 1;
  int sampleFormat = 0;  // QAudioFormat::SampleFormat
};

// The folders an installed program looks in for the module, besides the
// build's own; `programFolder` is the one the program runs from.
QStringList moduleFolders(const QString& programFolder);
// Whether the module could be opened; the reason when not.
bool available(QString* error = nullptr);
// The system's input devices with ids that stay the same while the device does.
QList<AudioInputDevice> devices();
// Starts capturing from a device (the default one when `useDefault`), asking
// for `sampleRate` mono float and taking what the device prefers otherwise,
// with buffers of 0.1 s. The source is a child of `parent` and lives on its
// thread; null with `error` set when recording could not start.
QObject* start(quint32 deviceId, bool useDefault, int sampleRate, QObject* parent, StreamFormat* format,
               QIODevice** io, QString* error);
// Stops a source that start() gave; the caller deletes it.
void stop(QObject* source);

}  // namespace AudioInput
