// The chatnivolt-audio module: the only code that touches Qt Multimedia.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

#include "dictation/AudioInput.h"

namespace {
// Hashes the backend's device id into 32 bits, so a device can be picked again by the number that
// devices() handed out.
quint32 stableId(const QAudioDevice& device) { return quint32(qHash(device.id())); }
}  // namespace

extern "C" {

// Appends one entry per input device to `out`, in the order Qt Multimedia lists them, and leaves
// entries already in `out` in place.
Q_DECL_EXPORT void cn_audio_devices(QList<AudioInputDevice>* out) {
  for (const QAudioDevice& d : QMediaDevices::audioInputs()) out->append({stableId(d), d.description()});
}

// Called through AudioInput::start(); on failure it returns null and sets `error`, and it sets
// `io` to null only when start() was reached.
Q_DECL_EXPORT QObject* cn_audio_start(quint32 deviceId, bool useDefault, int sampleRate, QObject* parent,
                                      AudioInput::StreamFormat* streamFormat, QIODevice** io,
                                      QString* error) {
  QAudioDevice device = QMediaDevices::defaultAudioInput();
  // A chosen id is searched for among the current inputs; if several hash to it the last one wins,
  // and if none does the device stays null.
  if (!useDefault) {
    device = QAudioDevice();
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
      if (stableId(d) == deviceId) device = d;
  }
  if (device.isNull()) {
    *error = QStringLiteral("No available microphone to record or stream");
    return nullptr;
  }
  QAudioFormat format;
  format.setSampleRate(sampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Float);
  // When the device cannot give mono float at `sampleRate`, its preferred format is used whole, so
  // callers must read `streamFormat` rather than assume what they asked for.
  if (!device.isFormatSupported(format)) format = device.preferredFormat();
  streamFormat->sampleRate = format.sampleRate();
  streamFormat->channels = qMax(1, format.channelCount());
  streamFormat->sampleFormat = int(format.sampleFormat());

  auto* source = new QAudioSource(device, format, parent);
  // bytesForDuration takes microseconds: at 16000 Hz mono float this is 16000 × 0.1 × 4 = 6400
  // bytes.
  source->setBufferSize(format.bytesForDuration(100000));
  *io = source->start();
  if (!*io || source->error() != QAudio::NoError) {
    *error = QStringLiteral("Recording could not start");
    delete source;
    *io = nullptr;
    return nullptr;
  }
  return source;
}

Q_DECL_EXPORT void cn_audio_stop(QObject* source) {
  // Only stops capture: anything other than a QAudioSource is ignored, and the object is left for
  // the caller to delete.
  if (auto* audio = qobject_cast<QAudioSource*>(source)) audio->stop();
}
}
