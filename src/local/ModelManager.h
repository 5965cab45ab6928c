#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

#include "local/LlamaRunner.h"
#include "local/LlamaTypes.h"
#include "local/QueuedReceiver.h"

// What the local engine is doing.
class LocalModelState {
  Q_GADGET
  Q_PROPERTY(Kind kind READ kind)
  Q_PROPERTY(bool hasProgress READ hasProgress)
  Q_PROPERTY(double progress READ progress)
  Q_PROPERTY(QString message READ message)

 public:
  enum Kind { Ready, Generating, Failed, NoModel, Loading, Error };
  Q_ENUM(Kind)

  LocalModelState() = default;
  static LocalModelState ready(std::optional<double> progress = std::nullopt) {
    return {Ready, progress, {}};
  }
  static LocalModelState generating(double progress) { return {Generating, progress, {}}; }
  static LocalModelState failed(const QString& message) { return {Failed, std::nullopt, message}; }
  static LocalModelState noModel() { return {NoModel, std::nullopt, {}}; }
  static LocalModelState loading() { return {Loading, std::nullopt, {}}; }
  static LocalModelState error() { return {Error, std::nullopt, {}}; }

  Kind kind() const { return m_kind; }
  bool hasProgress() const { return m_progress.has_value(); }
  double progress() const { return m_progress.value_or(0.0); }
  QString message() const { return m_message; }

  bool operator==(const LocalModelState& o) const {
    return m_kind == o.m_kind && m_progress == o.m_progress && m_message == o.m_message;
  }
  bool operator!=(const LocalModelState& o) const { return !(*this == o); }

 private:
  LocalModelState(Kind kind, std::optional<double> progress, const QString& message)
      : m_kind(kind), m_progress(progress), m_message(message) {}
  Kind m_kind = NoModel;
  std::optional<double> m_progress;
  QString m_message;
};

// One local model file.
struct LocalModel {
  Q_GADGET
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(QVariant lastUsed READ lastUsedValue)
  Q_PROPERTY(QVariant sizeInfo READ sizeInfoValue)
  Q_PROPERTY(QVariant fennickURL READ fennickURLValue)
  Q_PROPERTY(QUrl localURL READ localURLValue)
  Q_PROPERTY(QString icon MEMBER icon)

 public:
  QString id;
  QString name;
  std::optional<QString> lastUsed;
  std::optional<QString> sizeInfo;
  std::optional<QString> fennickURL;
  std::optional<QUrl> localURL;
  QString icon;

  bool operator==(const LocalModel& o) const {
    return id == o.id && name == o.name && lastUsed == o.lastUsed && sizeInfo == o.sizeInfo &&
           fennickURL == o.fennickURL && localURL == o.localURL && icon == o.icon;
  }
  bool operator!=(const LocalModel& o) const { return !(*this == o); }

 private:
  QVariant lastUsedValue() const { return lastUsed ? QVariant(*lastUsed) : QVariant(); }
  QVariant sizeInfoValue() const { return sizeInfo ? QVariant(*sizeInfo) : QVariant(); }
  QVariant fennickURLValue() const { return fennickURL ? QVariant(*fennickURL) : QVariant(); }
  QUrl localURLValue() const { return localURL.value_or(QUrl()); }
};

size_t qHash(const LocalModel& model, size_t seed = 0);

// Copies a picked file into Documents under its own name; an existing file of
// that name is kept and the error printed. Documents is made when missing.
void copyModelToDocuments(const QUrl& from);

// The observable front of the local engine: lists the model files in
// Documents, loads one in the background, answers prompts piece by piece.
// Observed properties change only on the GUI thread.
class ModelManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList availableModels READ availableModelsList NOTIFY availableModelsChanged)
  Q_PROPERTY(LocalModelState status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString generatedText READ generatedText NOTIFY generatedTextChanged)
  Q_PROPERTY(bool llamaRunner READ hasLlamaRunner NOTIFY llamaRunnerChanged)
  Q_PROPERTY(bool usingStream READ usingStream CONSTANT)
  Q_PROPERTY(QVariant local_error READ localErrorValue NOTIFY local_errorChanged)
  // An import under way and how far it is, 0 to 1.
  Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)
  Q_PROPERTY(double importProgress READ importProgress NOTIFY importProgressChanged)

 public:
  explicit ModelManager(QObject* parent = nullptr);
  ~ModelManager() override;

  const QList<LocalModel>& availableModels() const { return m_availableModels; }
  LocalModelState status() const { return m_status; }
  QString generatedText() const { return m_generatedText; }
  std::shared_ptr<LlamaRunner> llamaRunner() const { return m_llamaRunner; }
  bool hasLlamaRunner() const { return bool(m_llamaRunner); }
  bool usingStream() const { return m_usingStream; }
  std::optional<LlamaError> local_error() const { return m_localError; }

  Q_INVOKABLE void fetchLocalModels();
  void loadModel(const LocalModel& model);
  Q_INVOKABLE void loadModel(const QVariant& model);
  // Loads the listed model of that name; without one, a prompt says which
  // file is missing and where it was looked for.
  void loadModelNamed(const QString& name);
  Q_INVOKABLE void generate(const QString& prompt);
  void handleError(const GenerationFailure& failure);
  Q_INVOKABLE void copyModelToDocuments(const QUrl& from);
  // Copies the files into Documents on a worker, one after the other, then
  // rescans; a multi-gigabyte model must not hold up the GUI. Files asked for
  // while an import runs join it. Destroying the manager cancels the copy
  // and removes the part written.
  void importModels(const QList<QUrl>& urls);
  bool importing() const { return bool(m_import); }
  double importProgress() const { return m_importProgress; }
  // The chat view's clear and the input view's new conversation.
  Q_INVOKABLE void clearGeneratedText();
  Q_INVOKABLE void resetConversation();

  // Declared for the publisher path, which nothing selects outside tests.
  void setUsingStream(bool on) { m_usingStream = on; }

 signals:
  void availableModelsChanged();
  void statusChanged();
  void generatedTextChanged();
  void llamaRunnerChanged();
  void local_errorChanged();
  void importingChanged();
  void importProgressChanged();
  // An import ended (copied, refused or cancelled) and the list was rescanned.
  void importFinished();

 private:
  struct Import;
  void startLoad(const QString& path, const std::optional<QString>& promptAfter);
  void reloadAndAnswer(const QString& prompt);
  void startImport();
  QVariantList availableModelsList() const;
  QVariant localErrorValue() const;
  void setStatus(const LocalModelState& status);
  void setLocalError(const LlamaError& error);
  void appendText(const QString& piece);
  void finishAnswer();
  void dropCurrentAnswer();

  QList<LocalModel> m_availableModels;
  LocalModelState m_status = LocalModelState::noModel();
  QString m_generatedText;
  std::shared_ptr<LlamaRunner> m_llamaRunner;
  bool m_usingStream = true;
  std::vector<std::shared_ptr<LlamaSubject::Subscription>> m_cancellable;
  std::optional<LlamaError> m_localError;

  std::unique_ptr<LlamaStream> m_stream;           // the answer being read; older ones are dropped
  std::shared_ptr<LlamaRunner> m_answeringRunner;  // the runner of the answer under way
  quint64 m_loadsAsked = 0;
  std::shared_ptr<QueuedReceiver> m_receiver;
  // Why the last load failed, for the prompt that then finds no runner.
  std::optional<LlamaError> m_loadFailure;
  // The file of the loaded model, and of one let go because it changed on
  // disk (the next prompt loads it again).
  QString m_modelPath;
  QString m_changedModelPath;

  std::shared_ptr<Import> m_import;
  QList<QUrl> m_importQueue;
  double m_importProgress = 0;
};

// Declared for model downloads; nothing changes its values.
class ModelDownloader : public QObject {
  Q_OBJECT
  Q_PROPERTY(float progress READ progress NOTIFY progressChanged)
  Q_PROPERTY(float totalSize READ totalSize NOTIFY totalSizeChanged)
  Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged)

 public:
  using QObject::QObject;
  float progress() const { return m_progress; }
  float totalSize() const { return m_totalSize; }
  bool isDownloading() const { return m_isDownloading; }

 signals:
  void progressChanged();
  void totalSizeChanged();
  void isDownloadingChanged();

 private:
  float m_progress = 0;
  float m_totalSize = 0;
  bool m_isDownloading = false;
};

// Declared for model loading; holds nothing.
class ModelLoader : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
};

Q_DECLARE_METATYPE(LocalModelState)
Q_DECLARE_METATYPE(LocalModel)
