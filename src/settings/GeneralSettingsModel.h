#pragma once

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <memory>
#include <vector>

#include "conversation/ConversationViewModel.h"
#include "conversation/NivoltRecords.h"
#include "conversation/Request.h"
#include "local/ModelManager.h"

// The General pane: the API key, the server model picker over the fetched
// Nivolt model list, the dock and login switches and the clear interval.
class GeneralSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ConversationViewModel* conversationModel READ conversationModel WRITE setConversationModel NOTIFY
                 conversationModelChanged)
  Q_PROPERTY(ModelManager* modelManager READ modelManager WRITE setModelManager NOTIFY modelManagerChanged)
  // The key field's text; each write is an edit of the field.
  Q_PROPERTY(QString apiKey READ apiKey WRITE applyAPIKey NOTIFY apiKeyChanged)
  // Why the key could not be read from or stored in the keyring; empty
  // while the keyring takes it.
  Q_PROPERTY(QString keyProblem READ keyProblem NOTIFY keyProblemChanged)
  Q_PROPERTY(QStringList serverModelIds READ serverModelIds NOTIFY externalNivoltModelsChanged)
  Q_PROPERTY(QString selectedExternalModel READ selectedExternalModel WRITE setSelectedExternalModel NOTIFY
                 selectedExternalModelChanged)
  // The model prompts go to, which the picker shows whether or not the
  // server's list offers it.
  Q_PROPERTY(QString serverModel READ serverModel NOTIFY selectedExternalModelChanged)
  // Where that model stands in the picker's list; -1 while the list lacks it.
  Q_PROPERTY(int selectedServerModelIndex READ selectedServerModelIndex NOTIFY selectedExternalModelChanged)
  Q_PROPERTY(bool hideDock READ hideDock WRITE setHideDock NOTIFY hideDockChanged)
  Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY openAtLoginChanged)
  Q_PROPERTY(QVariantList clearIntervalOptions READ clearIntervalOptions CONSTANT)
  Q_PROPERTY(int clearIntervalIndex READ clearIntervalIndex NOTIFY chatClearIntervalChanged)

 public:
  explicit GeneralSettingsModel(QObject* parent = nullptr);

  // Key edits fetch the model list once, this long after the last edit.
  static constexpr int fetchDelayMs = 3000;

  ConversationViewModel* conversationModel() const { return m_conversationModel; }
  void setConversationModel(ConversationViewModel* model);
  ModelManager* modelManager() const { return m_modelManager; }
  void setModelManager(ModelManager* manager);

  QString apiKey() const { return m_apiKey; }
  // Change handler of the key field: stores the text, then fetches the
  // model list once the edits pause.
  void applyAPIKey(const QString& key);
  QString keyProblem() const { return m_keyProblem; }

  const QList<std::shared_ptr<NivoltModel>>& externalNivoltModels() const { return m_externalNivoltModels; }
  QStringList serverModelIds() const;
  QString selectedExternalModel() const;
  // A pick of the picker: stores the id and, unless prompts already go to
  // that model, selects it.
  void setSelectedExternalModel(const QString& id);
  // The stored active model, else the one a request names without a choice.
  static QString serverModel();
  int selectedServerModelIndex() const;

  bool hideDock() const;
  void setHideDock(bool hide);
  bool openAtLogin() const;
  void setOpenAtLogin(bool open);

  static QVariantList clearIntervalOptions();
  int clearIntervalIndex() const;
  Q_INVOKABLE void chooseClearInterval(int index);

  // Runs each time the pane is shown.
  Q_INVOKABLE void refreshOnAppear();
  // Starts one fetch of the model list now (a pending one is dropped).
  void fetchServerModels();
  bool fetchPending() const { return m_debounce.isActive(); }
  // The models whose id is none of the excluded ids, in the order received.
  static QList<std::shared_ptr<NivoltModel>> filterExcludedServerModels(
      const QList<std::shared_ptr<NivoltModel>>& models);
  static const QStringList& excludedServerModelIds();
  Q_INVOKABLE void selectServerModel(const QString& id);

 signals:
  void conversationModelChanged();
  void modelManagerChanged();
  void apiKeyChanged();
  void keyProblemChanged();
  void externalNivoltModelsChanged();
  void selectedExternalModelChanged();
  void hideDockChanged();
  void openAtLoginChanged();
  void chatClearIntervalChanged();

 private:
  void setExternalNivoltModels(QList<std::shared_ptr<NivoltModel>> models);
  void setKeyProblem(const QString& problem);

  QPointer<ConversationViewModel> m_conversationModel;
  QPointer<ModelManager> m_modelManager;
  QString m_apiKey;
  bool m_keyEdited = false;
  QString m_keyProblem;
  QList<std::shared_ptr<NivoltModel>> m_externalNivoltModels;
  std::vector<Cancellable> m_cancellables;
  QTimer m_debounce;
};
