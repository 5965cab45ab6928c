/*
 * Captures one input device on a thread of its own, turns each device read into 16 kHz mono float,
 * and keeps the whole recording. startRecordingLive and stopRecording hand their work to the
 * worker object on that thread and block until it is done. readAvailable downmixes and resamples
 * the device's data, then processBuffer appends it and cuts it into 1600-sample buffers, each
 * given an energy value and passed to the callback. m_mutex guards the samples, the pending tail,
 * the energies, the callback and the recording flag, which other threads read. The device handles
 * and the resampling state are touched on the capture thread.
 */
#include "dictation/AudioRecorder.h"

#include <QAudioFormat>
#include <QIODevice>
#include <QMutexLocker>
#include <QtGlobal>
#include <cmath>

#include "dictation/AudioInput.h"

// The worker is moved to the capture thread so that start, stop and readyRead all run there; it is
// deleted through deleteLater when the thread finishes.
AudioRecorder::AudioRecorder() {
  m_thread.setObjectName(QStringLiteral("AudioRecorder"));
  m_worker = new QObject;
  m_worker->moveToThread(&m_thread);
  connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
  m_thread.start();
}

AudioRecorder::~AudioRecorder() {
  // Stopping must come before quit, because stopRecording blocks on the worker, and a thread that
  // has quit would never run that call.
  stopRecording();
  m_thread.quit();
  m_thread.wait();
}

QList<AudioInputDevice> AudioRecorder::inputDevices() { return AudioInput::devices(); }

bool AudioRecorder::requestRecordPermission() { return !AudioInput::devices().isEmpty(); }

std::optional<SpeechError> AudioRecorder::startRecordingLive(
    std::optional<quint32> deviceId, std::function<void(const std::vector<float>&)> callback) {
  {
    QMutexLocker lock(&m_mutex);
    // The callback is replaced under the lock because processBuffer copies it on the capture
    // thread.
    m_callback = std::move(callback);
  }
  // Audio from an earlier recording is dropped, so audioSamples holds this recording only.
  purgeAudioSamples();
  std::optional<SpeechError> result;
  // The lambda writes result by reference, so the call must block until it has run. A blocking
  // queued call from the capture thread itself would deadlock, so that case calls directly.
  QMetaObject::invokeMethod(
      m_worker, [&] { startOnThread(deviceId.value_or(0), !deviceId.has_value(), &result); },
      QThread::currentThread() == &m_thread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
  return result;
}

void AudioRecorder::startOnThread(quint32 deviceId, bool useDefault, std::optional<SpeechError>* result) {
  // A running source is stopped first, so starting again replaces the capture rather than opening
  // a second one.
  stopOnThread();
  AudioInput::StreamFormat format;
  QString error;
  m_source = AudioInput::start(deviceId, useDefault, sampleRate, m_worker, &format, &m_io, &error);
  if (!m_source) {
    *result = SpeechError::microphoneUnavailable(error);
    return;
  }
  m_inRate = format.sampleRate;
  m_inChannels = format.channels;
  m_inFormat = format.sampleFormat;
  // The carried frames and the read position belong to the old stream, so they are reset.
  m_resamplePos = 0;
  m_carry.clear();
  connect(m_io, &QIODevice::readyRead, m_worker, [this] { readAvailable(); });
  QMutexLocker lock(&m_mutex);
  m_recording = true;
}

void AudioRecorder::readAvailable() {
  if (!m_io) return;
  const QByteArray bytes = m_io->readAll();
  if (bytes.isEmpty()) return;
  const auto fmt = QAudioFormat::SampleFormat(m_inFormat);
  // UInt8 takes 1 byte, Int16 takes 2, and every other format is read as 4 bytes: Int32, or float
  // in the default case.
  const int bytesPerSample = fmt == QAudioFormat::UInt8 ? 1 : fmt == QAudioFormat::Int16 ? 2 : 4;
  const int frameBytes = bytesPerSample * m_inChannels;
  // Frames are counted by integer division. For example, 1002 bytes of stereo Int16 at 4 bytes per
  // frame give 250 frames.
  const int frames = int(bytes.size() / frameBytes);
  std::vector<float> mono(size_t(frames), 0.0f);
  const char* p = bytes.constData();
  for (int f = 0; f < frames; ++f) {
    float sum = 0;
    for (int c = 0; c < m_inChannels; ++c, p += bytesPerSample) {
      switch (fmt) {
        case QAudioFormat::UInt8:
          sum += (float(*reinterpret_cast<const quint8*>(p)) - 128.0f) / 128.0f;
          break;
        case QAudioFormat::Int16: {
          qint16 v;
          memcpy(&v, p, 2);
          sum += float(v) / 32768.0f;
          break;
        }
        case QAudioFormat::Int32: {
          qint32 v;
          memcpy(&v, p, 4);
          sum += float(double(v) / 2147483648.0);
          break;
        }
        default: {
          float v;
          memcpy(&v, p, 4);
          sum += v;
          break;
        }
      }
    }
    // The channels are averaged into one value per frame.
    mono[size_t(f)] = sum / float(m_inChannels);
  }
  if (m_inRate == sampleRate) {
    processBuffer(mono);
    return;
  }
  // Linear resampling; the fractional read position carries over buffers.
  std::vector<float>& carry = m_carry;
  carry.insert(carry.end(), mono.begin(), mono.end());
  // Step is the number of device frames per output sample. At 48000 Hz it is 3.0. At 44100 Hz it
  // is 2.75625, and each output sample blends the two neighbouring frames.
  const double step = double(m_inRate) / sampleRate;
  std::vector<float> out;
  // Each output needs carry[i + 1], so the loop stops one frame short. The frames left over wait
  // for the next read.
  while (m_resamplePos + 1 < double(carry.size())) {
    const size_t i = size_t(m_resamplePos);
    const float frac = float(m_resamplePos - double(i));
    out.push_back(carry[i] * (1 - frac) + carry[i + 1] * frac);
    m_resamplePos += step;
  }
  // Frames before the whole part of the position are no longer needed. With 10 carried frames and
  // a step of 3, the loop emits at positions 0, 3 and 6 and stops at 9. Nine frames are erased,
  // the position becomes 0, and one frame stays.
  const size_t used = qMin(size_t(m_resamplePos), carry.size());
  carry.erase(carry.begin(), carry.begin() + long(used));
  m_resamplePos -= double(used);
  processBuffer(out);
}

void AudioRecorder::processBuffer(const std::vector<float>& samples) {
  std::function<void(const std::vector<float>&)> callback;
  std::vector<std::vector<float>> whole;
  {
    QMutexLocker lock(&m_mutex);
    // m_samples keeps everything, while m_pending holds only what has not yet been cut into whole
    // buffers.
    m_samples.insert(m_samples.end(), samples.begin(), samples.end());
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    size_t at = 0;
    // With 3500 pending samples, two 0.1 s buffers are cut and 300 samples stay pending.
    while (m_pending.size() - at >= size_t(bufferSamples)) {
      m_energy.append(relativeEnergyOf(m_pending.data() + at, size_t(bufferSamples)));
      whole.emplace_back(m_pending.begin() + long(at), m_pending.begin() + long(at + bufferSamples));
      at += size_t(bufferSamples);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + long(at));
    // The callback is copied so that it runs after the lock is released. A callback that calls
    // sampleCount or audioSamples would otherwise block on this non-recursive mutex.
    callback = m_callback;
  }
  if (callback)
    for (const auto& buffer : whole) callback(buffer);
}

void AudioRecorder::stopRecording() {
  QMetaObject::invokeMethod(
      m_worker, [this] { stopOnThread(); },
      QThread::currentThread() == &m_thread ? Qt::DirectConnection : Qt::BlockingQueuedConnection);
}

void AudioRecorder::stopOnThread() {
  if (m_source) {
    // Audio still waiting in the device is read first, so the last moments reach m_samples.
    if (m_io) readAvailable();
    AudioInput::stop(m_source);
    delete m_source;
    m_source = nullptr;
    // Clearing m_io makes any later readAvailable return at once.
    m_io = nullptr;
  }
  QMutexLocker lock(&m_mutex);
  m_recording = false;
}

bool AudioRecorder::isRecording() const {
  QMutexLocker lock(&m_mutex);
  return m_recording;
}

std::vector<float> AudioRecorder::audioSamples() const {
  QMutexLocker lock(&m_mutex);
  return m_samples;
}

qint64 AudioRecorder::sampleCount() const {
  QMutexLocker lock(&m_mutex);
  return qint64(m_samples.size());
}

QVector<float> AudioRecorder::relativeEnergy() const {
  QMutexLocker lock(&m_mutex);
  return m_energy;
}

void AudioRecorder::purgeAudioSamples() {
  QMutexLocker lock(&m_mutex);
  m_samples.clear();
  m_pending.clear();
  m_energy.clear();
}

float AudioRecorder::relativeEnergyOf(const float* samples, size_t count) {
  // Silence returns 0 before log10 would give minus infinity.
  if (count == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / double(count));
  if (rms <= 0) return 0;
  const double db = 20.0 * std::log10(rms);
  // The RMS level is mapped linearly from -60 dBFS (0) to 0 dBFS (1). For example, an RMS of 0.1
  // is -20 dB, which gives 40/60, about 0.667.
  return float(qBound(0.0, (db + 60.0) / 60.0, 1.0));
}
