#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtMessageHandler>
#include <functional>
#include <vector>

#include "StdoutCapture.h"
#include "dictation/SpeechTypes.h"

class AudioModelManager;
struct DictationOptions;

namespace DictationFixtures {

// Writes a tiny random Whisper model with make-tiny-whisper; empty on failure.
QString makeTinyWhisper(const QString& path, const QStringList& extraArgs = {});

// Puts a tiny model "openai_whisper-tiny" into the manager's model folder and
// loads it through the manager; false when that failed.
bool loadTinyModel(AudioModelManager& manager);

// espeak-ng speech of `text` as 16 kHz mono float samples (sox resamples).
std::vector<float> speak(const QString& text);
// The same speech as a 16 kHz mono 16-bit WAV file, for paplay.
QString speakToWav(const QString& text, const QString& path);

// Changes some of the manager's options, keeping the others.
void changeOptions(AudioModelManager& manager, const std::function<void(DictationOptions&)>& change);

// Segments, words and results made up for the cases where the arithmetic
// is the point.
SpeechSegment segment(float start, float end, const QString& text);
TimedWord word(const QString& text, float start, float end = -1, int token = 0);
SpeechResult resultOfWords(const QList<TimedWord>& words);

// Counts the manager's change signals that fire on a thread other than the
// one it lives on (the GUI thread): readers there rely on every property
// write happening there.
class OffThreadWrites : public QObject {
  Q_OBJECT
 public:
  explicit OffThreadWrites(AudioModelManager& manager);
  int count() const;

 public slots:
  void changed();

 private:
  QThread* m_home;
  mutable QMutex m_mutex;
  int m_count = 0;
};

// Collects the speech engine's log lines.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  QStringList lines(QtMsgType type) const;
  QStringList all() const;

 private:
  static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
  QtMessageHandler m_previous;
};

}  // namespace DictationFixtures
