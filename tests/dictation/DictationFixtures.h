#pragma once

#include "dictation/SpeechTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtMessageHandler>
#include <vector>

class AudioModelManager;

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

// Segments, words and results made up for the cases where the arithmetic
// is the point.
SpeechSegment segment(float start, float end, const QString& text);
TimedWord word(const QString& text, float start, float end = -1, int token = 0);
SpeechResult resultOfWords(const QList<TimedWord>& words);

// Collects what the code under test writes to standard output.
class StdoutCapture {
public:
  StdoutCapture();
  ~StdoutCapture();
  QString text();  // everything so far
  QStringList lines() { return text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
  int m_saved = -1;
  QString m_path;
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
