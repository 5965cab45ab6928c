#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QVector>
#include <functional>
#include <optional>
#include <vector>

#include "dictation/SpeechTypes.h"

class QIODevice;

// Records one input device at 16 kHz mono float, keeping every sample since
// the recording started and one relative energy per 0.1 s buffer. Capture
// runs on a thread of its own so that the GUI thread's load never drops audio.
class AudioRecorder : public QObject {
  Q_OBJECT
 public:
  static constexpr int sampleRate = 16000;
  static constexpr int bufferSamples = 1600;

  AudioRecorder();
  ~AudioRecorder() override;

  // The system's input devices with ids that stay the same while the device does.
  static QList<AudioInputDevice> inputDevices();
  // Granted when there is an input device to record from.
  static bool requestRecordPermission();

  // Starts capture from the device with `deviceId` (the default device when
  // absent). `callback` runs on the capture thread after each buffer.
  std::optional<SpeechError> startRecordingLive(std::optional<quint32> deviceId,
                                                std::function<void(const std::vector<float>&)> callback = {});
  void stopRecording();
  bool isRecording() const;

  // Appends captured audio (16 kHz mono) as the capture does; whole buffers
  // get an energy each and run the callback.
  void processBuffer(const std::vector<float>& samples);

  std::vector<float> audioSamples() const;
  qint64 sampleCount() const;
  QVector<float> relativeEnergy() const;
  void purgeAudioSamples();

  // Energy of a buffer relative to a fixed floor of -60 dBFS, from 0 to 1.
  static float relativeEnergyOf(const float* samples, size_t count);

 private:
  void startOnThread(quint32 deviceId, bool useDefault, std::optional<SpeechError>* result);
  void stopOnThread();
  void readAvailable();

  QThread m_thread;
  QObject* m_worker = nullptr;  // lives on m_thread; parent of the source
  QObject* m_source = nullptr;  // the audio module's source
  QIODevice* m_io = nullptr;
  // How the device delivers audio; converted to 16 kHz mono float.
  int m_inRate = sampleRate;
  int m_inChannels = 1;
  int m_inFormat = 0;  // QAudioFormat::SampleFormat
  double m_resamplePos = 0;
  std::vector<float> m_carry;  // device frames not yet resampled

  mutable QMutex m_mutex;
  std::vector<float> m_samples;
  std::vector<float> m_pending;  // tail shorter than a buffer
  QVector<float> m_energy;
  std::function<void(const std::vector<float>&)> m_callback;
  bool m_recording = false;
};
