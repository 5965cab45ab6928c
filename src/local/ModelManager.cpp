#include "local/ModelManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "local/LlamaActor.h"
#include "platform/Diagnostics.h"
#include "platform/FileInfoText.h"

namespace {

QString documentsFolder() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

}  // namespace

size_t qHash(const LocalModel& m, size_t seed) {
  return qHashMulti(seed, m.id, m.name, m.lastUsed.value_or(QString()), m.lastUsed.has_value(),
                    m.sizeInfo.value_or(QString()), m.sizeInfo.has_value(), m.fennickURL.value_or(QString()),
                    m.fennickURL.has_value(), m.localURL.value_or(QUrl()), m.localURL.has_value(), m.icon);
}

namespace {

constexpr qint64 kCopyBlock = 4 * 1024 * 1024;

// Copies one picked file into Documents under its own name, through a part
// file that only takes the name once it is whole, so a scan never lists half
// a model. `copied` hears of every block; a raised `cancelled` stops the copy
// and removes the part. Prints why a file was not copied.
bool copyIntoDocuments(const QString& source, const std::function<void(qint64)>& copied,
                       const std::atomic<bool>& cancelled) {
  const QString documents = documentsFolder();
  if (documents.isEmpty()) return false;
  const QString name = QFileInfo(source).fileName();
  const QDir folder(documents);
  const QString target = folder.filePath(name);
  if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
    printLine(
        QStringLiteral("“%1” couldn’t be copied to “%2” because an item with the same name already exists.")
            .arg(name, folder.dirName()));
    return false;
  }
  const auto fail = [&](const QString& why) {
    printLine(QStringLiteral("“%1” couldn’t be copied: %2").arg(name, why));
    return false;
  };
  // The folder may not exist yet on a new machine.
  if (!QDir().mkpath(documents))
    return fail(QStringLiteral("The folder “%1” couldn’t be created.").arg(folder.dirName()));
  const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  struct CloseAtExit {
    int fd;
    ~CloseAtExit() { ::close(fd); }
  } closeIn{in};
  const QString partName = folder.filePath(QLatin1Char('.') + name + QStringLiteral(".part"));
  QFile out(partName);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(out.errorString());
  QByteArray block(kCopyBlock, Qt::Uninitialized);
  for (;;) {
    if (cancelled) {
      out.remove();
      return false;
    }
    const ssize_t n = ::read(in, block.data(), size_t(block.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const QString why = QString::fromLocal8Bit(std::strerror(errno));
      out.remove();
      return fail(why);
    }
    if (cancelled) {  // seen after a read that waited
      out.remove();
      return false;
    }
    if (n == 0) break;
    if (out.write(block.constData(), n) != n) {
      const QString why = out.errorString();
      out.remove();
      return fail(why);
    }
    if (copied) copied(n);
  }
  if (!out.flush()) {
    const QString why = out.errorString();
    out.remove();
    return fail(why);
  }
  out.close();
  // rename() keeps a file that took the name meanwhile.
  if (!QFile::rename(partName, target)) {
    QFile::remove(partName);
    printLine(
        QStringLiteral("“%1” couldn’t be copied to “%2” because an item with the same name already exists.")
            .arg(name, folder.dirName()));
    return false;
  }
  return true;
}

}  // namespace

void copyModelToDocuments(const QUrl& from) {
  const std::atomic<bool> never{false};
  copyIntoDocuments(from.toLocalFile(), {}, never);
}

struct ModelManager::Import {
  std::atomic<bool> cancelled{false};
  std::thread worker;
  ~Import() {
    cancelled = true;
    if (worker.joinable()) worker.join();
  }
};

ModelManager::ModelManager(QObject* parent) : QObject(parent), m_receiver(QueuedReceiver::create(this)) {
  fetchLocalModels();
  // Quitting stops a copy under way and removes the part written.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      if (!m_import) return;
      m_import.reset();
      m_importQueue.clear();
      emit importingChanged();
    });
}

ModelManager::~ModelManager() {
  m_receiver->detach();
  m_import.reset();  // a copy under way stops and leaves no part behind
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
  // A new machine may have no Documents folder yet: nothing imported, nothing
  // to say. It is made when a model is first copied there.
  if (!folder.exists()) return;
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
  m_changedModelPath.clear();
  startLoad(model.localURL->toLocalFile(), std::nullopt);
}

void ModelManager::loadModelNamed(const QString& name) {
  for (const LocalModel& model : std::as_const(m_availableModels))
    if (model.name == name) {
      loadModel(model);
      return;
    }
  m_loadFailure =
      LlamaError::others(QStringLiteral("Model could not be loaded: no model file named “%1” in %2")
                             .arg(name, QDir::toNativeSeparators(documentsFolder())));
}

void ModelManager::startLoad(const QString& path, const std::optional<QString>& promptAfter) {
  // Only the load asked for last may set the runner, whichever ends first.
  const quint64 load = ++m_loadsAsked;
  QThreadPool::globalInstance()->start([receiver = m_receiver, this, path, load, promptAfter] {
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
    receiver->post([this, runner, failure, load, path, promptAfter] {
      if (load != m_loadsAsked) return;  // a newer load was asked for
      if (failure) {
        m_loadFailure =
            LlamaError::others(QStringLiteral("Model could not be loaded: ") + failure->description());
        if (promptAfter) {
          // The prompt that found its model file changed fails with the
          // reason; the next one tries the file again.
          setLocalError(LlamaError::others(
              QStringLiteral("The model file changed on disk and could not be loaded again: ") +
              failure->description()));
          setStatus(LocalModelState::error());
          return;
        }
        setLocalError(*m_loadFailure);
        setStatus(LocalModelState::noModel());
        return;
      }
      m_loadFailure.reset();
      m_changedModelPath.clear();
      // An answer under way finishes on the runner that started it, which
      // lives on until then; the next prompt goes to the new one.
      m_llamaRunner = runner;
      m_modelPath = path;
      emit llamaRunnerChanged();
      if (promptAfter)
        generate(*promptAfter);
      else
        setStatus(LocalModelState::ready());
    });
  });
}

void ModelManager::reloadAndAnswer(const QString& prompt) {
  // The file changed since it was loaded (a new model copied over it, say):
  // answer from the file as it is now.
  const QString path = m_llamaRunner ? m_modelPath : m_changedModelPath;
  m_generatedText.clear();
  emit generatedTextChanged();
  dropCurrentAnswer();
  if (m_answeringRunner) m_answeringRunner->stop();
  m_answeringRunner.reset();
  if (m_llamaRunner) {
    m_llamaRunner->stop();
    m_llamaRunner.reset();
    emit llamaRunnerChanged();
  }
  m_changedModelPath = path;
  startLoad(path, prompt);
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
  if ((m_llamaRunner && m_llamaRunner->modelFileChanged()) ||
      (!m_llamaRunner && !m_changedModelPath.isEmpty())) {
    reloadAndAnswer(prompt);
    return;
  }
  if (!m_llamaRunner) {
    // A load that failed says why; "not initialized" would hide it.
    setLocalError(
        m_loadFailure.value_or(LlamaError::others(QStringLiteral("LlamaRunner is not initialized"))));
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

void ModelManager::importModels(const QList<QUrl>& urls) {
  m_importQueue += urls;
  if (!m_import) startImport();
}

void ModelManager::startImport() {
  QStringList sources;
  qint64 total = 0;
  for (const QUrl& url : std::as_const(m_importQueue)) {
    sources << url.toLocalFile();
    total += QFileInfo(url.toLocalFile()).size();
  }
  m_importQueue.clear();
  m_importProgress = 0;
  emit importProgressChanged();
  auto import = std::make_shared<Import>();
  m_import = import;
  emit importingChanged();
  // The worker holds the flag, never the manager: the manager's destructor
  // raises it and waits for the worker.
  const std::atomic<bool>* cancelled = &import->cancelled;
  import->worker = std::thread([receiver = m_receiver, this, sources, total, cancelled] {
    qint64 done = 0;
  int shown = -1;
  for (const QString& source : sources) {
    copyIntoDocuments(
        source,
        [&](qint64 bytes) {
          done += bytes;
          const int permille = total > 0 ? int(done * 1000 / total) : 1000;
          if (permille == shown) return;
          shown = permille;
          receiver->post([this, permille] {
            m_importProgress = permille / 1000.0;
            emit importProgressChanged();
          });
        },
        *cancelled);
    if (*cancelled) return;
  }
  receiver->post([this] {
    m_import.reset();  // the worker has ended or is about to
    fetchLocalModels();
    if (!m_importQueue.isEmpty()) {
      startImport();
      return;
    }
    emit importingChanged();
    emit importFinished();
  });
});
}

void ModelManager::clearGeneratedText() {
  m_generatedText.clear();
  emit generatedTextChanged();
}

void ModelManager::resetConversation() {
  if (m_llamaRunner) m_llamaRunner->resetConversation();
}
