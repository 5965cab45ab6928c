#pragma once

#include <QClipboard>
#include <QObject>
#include <QPointer>
#include <QWindow>

class AudioModelManager;
class Defaults;

// Starting and stopping dictation from the application: recording goes on
// while the transcription panel shows, and the finished transcript lands on
// the clipboard. Nothing in the program calls these or creates the panel yet.
class DictationHooks : public QObject {
  Q_OBJECT
 public:
  DictationHooks(AudioModelManager& audioModelManager, Defaults& defaults, QClipboard* clipboard,
                 QObject* parent = nullptr);

  void setTranscriptionPanel(QWindow* panel) { m_transcriptionPanel = panel; }
  QWindow* transcriptionPanel() const { return m_transcriptionPanel; }

  // Needs a speech model and a microphone chosen, the model loaded and the
  // panel on screen; otherwise does nothing.
  Q_INVOKABLE void startRecording();
  // Ends the recording; unless "streamTranscript" is set, the clipboard then
  // holds exactly the transcript (possibly empty).
  Q_INVOKABLE void stopRecording();

 private:
  AudioModelManager& m_audioModelManager;
  Defaults& m_defaults;
  QPointer<QClipboard> m_clipboard;
  QPointer<QWindow> m_transcriptionPanel;
};
