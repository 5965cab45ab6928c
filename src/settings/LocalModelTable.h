#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <optional>

#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"

// The Components pane's table of local model files: the recommended model,
// then one row per file the local model manager lists. Rows are selected by
// id, several at once.
class LocalModelTable : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ModelManager* modelManager READ modelManager WRITE setModelManager NOTIFY modelManagerChanged)
  Q_PROPERTY(AudioModelManager* audioModelManager READ audioModelManager WRITE setAudioModelManager NOTIFY
                 audioModelManagerChanged)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  // Where the file picker opens: the Downloads folder, else home.
  Q_PROPERTY(QUrl pickerFolder READ pickerFolder CONSTANT)

 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    NameRole,
    IconNameRole,      // a freedesktop icon name
    SectionRole,       // "Recommended" or "Imported"
    SectionStartRole,  // the first row of its section
    InfoKindRole,
    InfoTextRole,
    LinkRole,
    ProgressTextRole,
    ProgressRole,
    SelectedRole,
  };
  // What the Info cell holds.
  enum InfoKind { OnDisk, Link, Progress, Get, SizeOnly };
  Q_ENUM(InfoKind)

  explicit LocalModelTable(QObject* parent = nullptr);

  static LocalModel recommendedModel();
  static QUrl pickerFolder();
  // The model hub page of a repository.
  static QUrl hubPage(const QString& repository);

  ModelManager* modelManager() const { return m_modelManager; }
  void setModelManager(ModelManager* manager);
  AudioModelManager* audioModelManager() const { return m_audioModelManager; }
  void setAudioModelManager(AudioModelManager* manager);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  LocalModel modelAt(int row) const;

  const QSet<QString>& selectedModels() const { return m_selectedModels; }
  bool hasSelection() const { return !m_selectedModels.isEmpty(); }
  // A click on a row: alone it selects the row, with Ctrl it toggles the
  // row, with Shift it selects the rows from the last clicked one.
  Q_INVOKABLE void select(int row, int modifiers = Qt::NoModifier);
  void setSelectedModels(const QSet<QString>& ids);

  // What the file picker hands over: the picked file, or an error when the
  // pick is not a GGUF file that can be read.
  Q_INVOKABLE void importPicked(const QList<QUrl>& urls);
  void importModels(const QList<QUrl>& urls);
  void importFailed(const QString& description);
  Q_INVOKABLE void deleteSelectedModels();
  Q_INVOKABLE void downloadSpeechModel(const QString& name);
  // Runs each time the pane is shown.
  Q_INVOKABLE void refreshSpeechModels();

 signals:
  void modelManagerChanged();
  void audioModelManagerChanged();
  void selectionChanged();

 private:
  void reset();
  void refreshInfo();
  InfoKind infoKind(const LocalModel& model) const;
  static QString iconName(const QString& symbol);

  QPointer<ModelManager> m_modelManager;
  QPointer<AudioModelManager> m_audioModelManager;
  QList<LocalModel> m_rows;
  QSet<QString> m_selectedModels;
  std::optional<int> m_anchor;
};
