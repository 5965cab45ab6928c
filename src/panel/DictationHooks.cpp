/*
 * Starts and stops dictation around the transcription window. startRecording checks the stored
 * model and input choices, the model state and the window before recording. stopRecording ends the
 * recording, copies the transcript to the clipboard unless it is streamed, and hides the window.
 */
#include "panel/DictationHooks.h"

#include <QClipboard>
#include <QWindow>

#include "dictation/AudioModelManager.h"
#include "platform/Defaults.h"

namespace {
const QString kNone = QStringLiteral("None");
}

DictationHooks::DictationHooks(AudioModelManager& audioModelManager, Defaults& defaults,
                               QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_audioModelManager(audioModelManager), m_defaults(defaults), m_clipboard(clipboard) {}

void DictationHooks::startRecording() {
  if (m_defaults.string(QStringLiteral("selectedAudioModel"), kNone) == kNone) return;
  if (m_defaults.string(QStringLiteral("selectedAudioInput"), kNone) == kNone) return;
  if (m_audioModelManager.modelState() != SpeechModelState::loaded) return;
  if (!m_transcriptionPanel) return;
  m_transcriptionPanel->show();
  m_transcriptionPanel->raise();
  // show may not map the window. The check comes after show and raise, so recording never begins
  // without the panel on screen.
  if (!m_transcriptionPanel->isVisible()) return;
  // The transcript is reset before recording, so stopRecording copies only this session's text.
  m_audioModelManager.resetTranscriptionState();
  m_audioModelManager.beginRecording(true);
}

void DictationHooks::stopRecording() {
  // The recording ends first, so transcriptText holds the finished text when it is read.
  m_audioModelManager.endRecording(true);
  if (!m_defaults.flag(QStringLiteral("streamTranscript"), false) && m_clipboard) {
    m_clipboard->clear();
    m_clipboard->setText(m_audioModelManager.transcriptText());
  }
  if (m_transcriptionPanel) m_transcriptionPanel->hide();
}
