#include "local/ModelManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <cstdio>

#include "local/LlamaActor.h"
#include "platform/FileInfoText.h"

namespace {

void printLine(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

}  // namespace

size_t qHash(const LocalModel& m, size_t seed) {
  return qHashMulti(seed, m.id, m.name, m.lastUsed.value_or(QString()), m.lastUsed.has_value(),
                    m.sizeInfo.value_or(QString()), m.sizeInfo.has_value(), m.fennickURL.value_or(QString()),
                    m.fennickURL.has_value(), m.localURL.value_or(QUrl()), m.localURL.has_value(), m.icon);
}

void copyModelToDocuments(const QUrl& from) {
  const QString documents = documentsFolder();
  if (documents.isEmpty()) return;
  const QString source = from.toLocalFile();
  const QString name = QFileInfo(source).fileName();
  const QString target = QDir(documents).filePath(name);
  if (QFileInfo::exists(target)) {
    printLine(
        QStringLiteral("“%1” couldn’t be copied to “%2” because an item with the same name already exists.")
            .arg(name, QDir(documents).dirName()));
    return;
  }
  QFile file(source);
  if (!file.copy(target))
    printLine(QStringLiteral("“%1” couldn’t be copied: %2").arg(name, file.errorString()));
}

ModelManager::ModelManager(QObject* parent) : QObject(parent), m_receiver(QueuedReceiver::create(this)) {
  fetchLocalModels();
}

ModelManager::~ModelManager() {
  m_receiver->detach();
  if (m_llamaRunner || m_answeringRunner) {
    // Let a running generation see the stop and leave the actor, so the model
    // is released here and not under llama.cpp's feet at exit. The stop
    // reaches a decode under way, so this waits milliseconds, not a prompt.
    if (m_answeringRunner) m_answeringRunner->stop();
    if (m_llamaRunner) m_llamaRunner->stop();
    LlamaActor::shared().sync([] {});
  }
}

QVariantList ModelManager::availableModelsList() const {
  QVariantList list;
  for (const LocalModel& m : m_availableModels) list.append(QVariant::fromValue(m));
  return list;
}

QVariant ModelManager::localErrorValue() const {
  return m_localError ? QVariant::fromValue(*m_localError) : QVariant();
}

void ModelManager::setStatus(const LocalModelState& status) {
  m_status = status;
  emit statusChanged();
}

void ModelManager::setLocalError(const LlamaError& error) {
  m_localError = error;
  emit local_errorChanged();
}

void ModelManager::fetchLocalModels() {
  m_availableModels.clear();
  emit availableModelsChanged();

  const QString documents = documentsFolder();
  if (documents.isEmpty()) return;
  const QDir folder(documents);
  if (!folder.exists()) {
    printLine(
        QStringLiteral("Error fetching local models: The folder “%1” doesn’t exist.").arg(folder.dirName()));
    return;
  }
  // QDir lists an unreadable folder as empty; say why instead.
  const QFileInfo access(documents);
  if (!access.isReadable() || !access.isExecutable()) {
    printLine(
        QStringLiteral("Error fetching local models: The file “%1” couldn’t be opened because you don’t "
                       "have permission to view it.")
            .arg(folder.dirName()));
    return;
  }
  const QFileInfoList entries =
      folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  static const QStringList kinds{QStringLiteral("mlpackage"), QStringLiteral("mlmodelc"),
                                 QStringLiteral("gguf")};
  for (const QFileInfo& entry : entries) {
    if (!kinds.contains(entry.suffix().toLower())) continue;
    const QString path = QDir::cleanPath(entry.absoluteFilePath());
    LocalModel model;
    model.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    model.name = entry.completeBaseName();
    model.lastUsed = FileInfoText::creationDate(path);
    model.sizeInfo = entry.isDir() ? FileInfoText::folderSizeOf(path) : FileInfoText::fileSizeOf(path);
    model.localURL = QUrl::fromLocalFile(path);
    model.icon = QStringLiteral("laptopcomputer");
    m_availableModels.append(model);
    emit availableModelsChanged();
  }
}

void ModelManager::loadModel(const QVariant& model) {
  if (model.canConvert<LocalModel>()) loadModel(model.value<LocalModel>());
}

void ModelManager::loadModel(const LocalModel& model) {
  if (!model.localURL || QFileInfo(model.localURL->path()).suffix().toLower() != QLatin1String("gguf"))
    return;
  setStatus(LocalModelState::loading());
  const QString path = model.localURL->toLocalFile();
  // Only the load asked for last may set the runner, whichever ends first.
  const quint64 load = ++m_loadsAsked;
  QThreadPool::globalInstance()->start([receiver = m_receiver, this, path, load] {
    std::shared_ptr<LlamaRunner> runner;
    std::optional<LlamaError> failure;
    try {
      LlamaConfiguration::historySize = 5;
      const LlamaConfiguration configuration(1234, 40, 0.9f, 0, 0.2f, 1024, 2048, 1, 512, 5);
      runner = LlamaRunner::create(path, configuration);
    } catch (const LlamaError& error) {
      failure = error;
    }
    // `this` is only touched on the GUI thread, and only while the manager lives.
    receiver->post([this, runner, failure, load] {
      if (load != m_loadsAsked) return;  // a newer load was asked for
      if (failure) {
        setLocalError(
            LlamaError::others(QStringLiteral("Model could not be loaded: ") + failure->description()));
        setStatus(LocalModelState::noModel());
        return;
      }
      // An answer under way finishes on the runner that started it, which
      // lives on until then; the next prompt goes to the new one.
      m_llamaRunner = runner;
      emit llamaRunnerChanged();
      setStatus(LocalModelState::ready());
    });
  });
}

void ModelManager::dropCurrentAnswer() {
  // A replaced answer must not write into the new one or change the state.
  m_stream.reset();
  for (const auto& subscription : m_cancellable) subscription->cancel();
  m_cancellable.clear();
}

void ModelManager::generate(const QString& rawPrompt) {
  setStatus(LocalModelState::generating(0.0));
  const QString prompt = rawPrompt.trimmed();
  if (!m_llamaRunner) {
    setLocalError(LlamaError::others(QStringLiteral("LlamaRunner is not initialized")));
    setStatus(LocalModelState::error());
    return;
  }
  m_generatedText.clear();
  emit generatedTextChanged();
  dropCurrentAnswer();
  // The runner of an answer still under way may be an older one, replaced by a load.
  if (m_answeringRunner && m_answeringRunner != m_llamaRunner) m_answeringRunner->stop();
  m_llamaRunner->stop();
  m_answeringRunner = m_llamaRunner;

  if (m_usingStream) {
    m_stream = m_llamaRunner->start(prompt);
    connect(m_stream.get(), &LlamaStream::piece, this, &ModelManager::appendText);
    connect(m_stream.get(), &LlamaStream::finished, this, &ModelManager::finishAnswer);
    connect(m_stream.get(), &LlamaStream::failed, this, &ModelManager::handleError);
    return;
  }

  QPointer<ModelManager> self(this);
  m_cancellable.push_back(m_llamaRunner->resultSubject()->subscribe(
      this,
      [self](const QString& piece) {
        if (self) self->appendText(piece);
      },
      [self](const std::optional<GenerationFailure>& failure) {
        if (!self) return;
        if (failure) {
          self->setLocalError(LlamaError::others(failure->localizedDescription()));
          self->setStatus(LocalModelState::error());
        } else {
          self->finishAnswer();
        }
      }));
  m_llamaRunner->startPublisher(prompt);
}

void ModelManager::appendText(const QString& piece) {
  m_generatedText += piece;
  emit generatedTextChanged();
}

void ModelManager::finishAnswer() {
  m_stream.reset();
  if (m_answeringRunner) m_answeringRunner->appendAnswer(m_generatedText);
  m_answeringRunner.reset();
  setStatus(LocalModelState::ready(0.0));
}

void ModelManager::handleError(const GenerationFailure& failure) {
  m_stream.reset();
  m_answeringRunner.reset();
  if (!failure.cancelled) {
    setLocalError(failure.error);
    printLine(QStringLiteral("LlamaError: ") + failure.error.description());
  } else {
    setLocalError(LlamaError::others(failure.localizedDescription()));
    printLine(QStringLiteral("Other error: ") + failure.localizedDescription());
  }
  setStatus(LocalModelState::error());
}

void ModelManager::copyModelToDocuments(const QUrl& from) { ::copyModelToDocuments(from); }

void ModelManager::clearGeneratedText() {
  m_generatedText.clear();
  emit generatedTextChanged();
}

void ModelManager::resetConversation() {
  if (m_llamaRunner) m_llamaRunner->resetConversation();
}
