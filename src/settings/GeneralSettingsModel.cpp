/*
 * Backs the General settings pane for QML. The API key is read from the keyring at construction,
 * and each edit is written back and restarts a 3-second single-shot timer; its timeout fetches the
 * server's model list, which is cached, filtered against a fixed exclusion list and stored. The
 * pick is kept in Defaults under externalModel, while the model prompts go to is DataService's
 * active model; setSelectedExternalModel bridges the two through selectServerModel, which also
 * resets the attached conversation. Changes to those Defaults keys come back through its changed
 * signal as property notifications.
 */
#include "settings/GeneralSettingsModel.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>

#include "conversation/ConversationViewModel.h"
#include "conversation/DataService.h"
#include "conversation/NetworkService.h"
#include "conversation/PostStream.h"
#include "conversation/ZorbelSession.h"
#include "local/ModelManager.h"
#include "platform/Defaults.h"
#include "platform/Diagnostics.h"
#include "platform/LoginItem.h"
#include "settings/ApiKeyStorage.h"

Q_LOGGING_CATEGORY(lcLoginSwitch, "chatnivolt.settings.login")

namespace {
const QString kExternalModel = QStringLiteral("externalModel");
const QString kHideDock = QStringLiteral("hideDock");
const QString kChatClearInterval = QStringLiteral("chatClearInterval");
const QString kChatClearIntervalDefault = QStringLiteral("never");

struct ClearInterval {
  const char* text;
  const char* value;
};
// This order is the order the picker lists and the one clearIntervalIndex counts in: a stored
// "1hour" gives index 1. value is what is stored, text is what is shown.
constexpr ClearInterval kClearIntervals[] = {
    {"15 minutes", "15min"}, {"1 hour", "1hour"}, {"1 day", "1day"}, {"Never", "never"}};

}  // namespace

GeneralSettingsModel::GeneralSettingsModel(QObject* parent) : QObject(parent) {
  m_debounce.setSingleShot(true);
  m_debounce.setInterval(fetchDelayMs);
  // Only the timeout fetches, so a burst of edits less than 3000 ms apart ends in one fetch.
  connect(&m_debounce, &QTimer::timeout, this, &GeneralSettingsModel::fetchServerModels);

  connect(
      &Defaults::standard(), &Defaults::changed, this,
      [this](const QString& key) {
        if (key == kExternalModel) emit selectedExternalModelChanged();
        if (key == kHideDock) emit hideDockChanged();
        if (key == kChatClearInterval) emit chatClearIntervalChanged();
      },
      Qt::QueuedConnection);

  ApiKeyStorage::read(this, [this](const QString& key, const QString& problem) {
    // An edit made before the stored key arrived wins.
    if (m_keyEdited) return;
    setKeyProblem(problem.isEmpty()
                      ? QString()
                      : QStringLiteral("The key could not be read from the keyring: ") + problem);
    // An equal key emits nothing, so bindings do not re-run.
    if (key == m_apiKey) return;
    m_apiKey = key;
    emit apiKeyChanged();
  });
}

void GeneralSettingsModel::setConversationModel(ConversationViewModel* model) {
  if (m_conversationModel == model) return;
  m_conversationModel = model;
  emit conversationModelChanged();
}

void GeneralSettingsModel::setModelManager(ModelManager* manager) {
  if (m_modelManager == manager) return;
  m_modelManager = manager;
  emit modelManagerChanged();
}

void GeneralSettingsModel::applyAPIKey(const QString& key) {
  m_keyEdited = true;
  if (key != m_apiKey) {
    m_apiKey = key;
    emit apiKeyChanged();
  }
  // The callback reports only the keyring's outcome; a successful store clears an earlier read or
  // write problem.
  ApiKeyStorage::write(key, this, [this](bool stored, const QString& problem) {
    setKeyProblem(stored ? QString()
                         : QStringLiteral("The key could not be stored in the keyring: ") + problem);
  });
  // One fetch once the typing pauses, not one per partial key.
  m_debounce.start();
}

void GeneralSettingsModel::setKeyProblem(const QString& problem) {
  if (problem == m_keyProblem) return;
  m_keyProblem = problem;
  emit keyProblemChanged();
}

QStringList GeneralSettingsModel::serverModelIds() const {
  QStringList ids;
  // Ids in fetched order, after exclusions; selectedServerModelIndex searches this list.
  for (const auto& model : m_externalNivoltModels) ids << model->id;
  return ids;
}

QString GeneralSettingsModel::selectedExternalModel() const {
  return Defaults::standard().string(kExternalModel, NivoltPromptRequest::defaultModel);
}

void GeneralSettingsModel::setSelectedExternalModel(const QString& id) {
  if (id != selectedExternalModel()) {
    Defaults::standard().setString(kExternalModel, id);
    emit selectedExternalModelChanged();
  }
  // The stored pick and the model prompts go to can differ (a pick the list
  // did not offer, an active model that no longer reads): what counts is
  // the latter.
  if (id != serverModel()) selectServerModel(id);
}

QString GeneralSettingsModel::serverModel() {
  const std::shared_ptr<ActiveNivoltModel> active = DataService::loadActiveNivoltModel();
  // With no saved active model the request's default model is reported, so the picker always has a
  // value to show.
  return active ? active->id : NivoltPromptRequest::defaultModel;
}

int GeneralSettingsModel::selectedServerModelIndex() const {
  // -1 when the active model is not in the fetched list, for example before the first fetch has
  // finished.
  return int(serverModelIds().indexOf(serverModel()));
}

bool GeneralSettingsModel::hideDock() const { return Defaults::standard().flag(kHideDock, false); }

void GeneralSettingsModel::setHideDock(bool hide) {
  if (hide == hideDock()) return;
  // The delegate follows the key: off shows the windows in the taskbar at
  // once, on waits for the next launch.
  Defaults::standard().setFlag(kHideDock, hide);
  emit hideDockChanged();
}

bool GeneralSettingsModel::openAtLogin() const { return LoginItem::mainApp().isEnabled(); }

void GeneralSettingsModel::setOpenAtLogin(bool open) {
  const LoginItem item = LoginItem::mainApp();
  // A failure value means the change did not happen and it is logged; no value means success.
  if (const auto failure = open ? item.registerItem() : item.unregisterItem())
    qCWarning(lcLoginSwitch).noquote()
        << (open ? "Could not add the login item:" : "Could not remove the login item:") << *failure;
  // Whatever happened, the switch shows the entry as it is now.
  emit openAtLoginChanged();
}

QVariantList GeneralSettingsModel::clearIntervalOptions() {
  QVariantList options;
  for (const auto& option : kClearIntervals)
    options << QVariantMap{{QStringLiteral("text"), QString::fromLatin1(option.text)},
                           {QStringLiteral("value"), QString::fromLatin1(option.value)}};
  return options;
}

int GeneralSettingsModel::clearIntervalIndex() const {
  const QString stored = Defaults::standard().string(kChatClearInterval, kChatClearIntervalDefault);
  const auto* it = std::find_if(std::begin(kClearIntervals), std::end(kClearIntervals),
                                [&](const ClearInterval& o) { return stored == QLatin1String(o.value); });
  // A stored value outside the table gives -1, so no option shows as chosen.
  return it == std::end(kClearIntervals) ? -1 : int(it - std::begin(kClearIntervals));
}

void GeneralSettingsModel::chooseClearInterval(int index) {
  // Out-of-range indexes, such as -1, are ignored and nothing is stored.
  if (index < 0 || index >= int(std::size(kClearIntervals))) return;
  Defaults::standard().setString(kChatClearInterval, QString::fromLatin1(kClearIntervals[index].value));
  emit chatClearIntervalChanged();
}

void GeneralSettingsModel::refreshOnAppear() {
  // User info, the server list, then local models when a manager is attached; each is only started
  // here.
  ZorbelSession::shared().getUserInfo();
  fetchServerModels();
  if (m_modelManager) m_modelManager->fetchLocalModels();
}

void GeneralSettingsModel::fetchServerModels() {
  // A direct fetch stops a pending debounced one, so the list is not fetched twice.
  m_debounce.stop();
  // The fetched list is cached as it arrives, before it reaches this thread.
  const auto request =
      NetworkService::getNivoltModels().map([](const QList<std::shared_ptr<NivoltModel>>& models) {
        return DataService::cacheNivoltModels(models);
      });
  // Finished requests are dropped before the new one is added, so the vector does not grow without
  // bound; live earlier requests are kept, so overlapping fetches each deliver and the last to
  // arrive sets the list.
  m_cancellables.erase(std::remove_if(m_cancellables.begin(), m_cancellables.end(),
                                      [](const Cancellable& c) { return !c.isActive(); }),
                       m_cancellables.end());
  m_cancellables.push_back(request.attach(
      this,
      [this](const QList<std::shared_ptr<NivoltModel>>& models) {
        printLine(QStringLiteral("getNivoltModels:") + QString::number(models.size()));
        setExternalNivoltModels(filterExcludedServerModels(models));
        printLine(QStringLiteral("Did finish fetching models"));
      },
      [this](const FennickError& error) {
        // The key is masked out of the error text before it is logged.
        printLine(QStringLiteral("Did fail fetching models:\n") + maskKey(error.description(), m_apiKey));
      }));
}

const QStringList& GeneralSettingsModel::excludedServerModelIds() {
  // Built once, on the first call. Matching is exact and case-sensitive, so each entry excludes
  // only the identical id.
  static const QStringList ids{
      QStringLiteral("dall-e-2"),
      QStringLiteral("dall-e-3"),
      QStringLiteral("tts-1"),
      QStringLiteral("tts-1-1106"),
      QStringLiteral("tts-1-hd"),
      QStringLiteral("tts-1-hd-1106"),
      QStringLiteral("gpt-4-gizmo-*"),
      QStringLiteral("text-embedding-3-large"),
      QStringLiteral("text-embedding-3-small"),
      QStringLiteral("text-embedding-ada-002"),
      QStringLiteral("Baichuan-Text-Embedding"),
      QStringLiteral("whisper-1"),
      QStringLiteral("generalv3.5"),
      QStringLiteral("4.0Ultra"),
      QStringLiteral("general"),
      QStringLiteral("whisper-large-v3"),
      QStringLiteral("BAAI/bge-large-zh-v1.5"),
      QStringLiteral("BAAI/bge-large-en-v1.5"),
      QStringLiteral("gpt-3.5-sonnet-cursor"),
      QStringLiteral("deepl"),
      QStringLiteral("gpt-4o-realtime-preview"),
      QStringLiteral("gpt-4o-realtime-preview-2024-10-01"),
      QStringLiteral("BAAI/bge-m3"),
      QStringLiteral("minimaxi_text2voice"),
      QStringLiteral("gpt-4o-audio-preview"),
      QStringLiteral("gpt-4o-audio-preview-2024-10-01"),
  };
  return ids;
}

QList<std::shared_ptr<NivoltModel>> GeneralSettingsModel::filterExcludedServerModels(
    const QList<std::shared_ptr<NivoltModel>>& models) {
  QList<std::shared_ptr<NivoltModel>> kept;
  for (const auto& model : models)
    if (!excludedServerModelIds().contains(model->id, Qt::CaseSensitive)) kept << model;
  return kept;
}

void GeneralSettingsModel::selectServerModel(const QString& id) {
  const auto it = std::find_if(m_externalNivoltModels.cbegin(), m_externalNivoltModels.cend(),
                               [&](const std::shared_ptr<NivoltModel>& m) { return m->id == id; });
  // Ids missing from the fetched list are ignored, so a pick can stay stored without becoming
  // active.
  if (it == m_externalNivoltModels.cend()) return;
  const ActiveNivoltModel active((*it)->id, false);
  // Both the shared in-memory active model and its saved copy are set.
  DataService::shared().activeNivoltModel = std::make_shared<ActiveNivoltModel>(active);
  DataService::saveActiveNivoltModel(active);
  emit selectedExternalModelChanged();
  // The conversation switches to the model, stops any reply being generated and starts afresh, in
  // that order; skipped when none is attached or the attached one has been destroyed, as the
  // QPointer is then null.
  if (m_conversationModel) {
    m_conversationModel->setModel(*it);
    m_conversationModel->stopGenerating();
    m_conversationModel->newConversation();
  }
}

void GeneralSettingsModel::setExternalNivoltModels(QList<std::shared_ptr<NivoltModel>> models) {
  m_externalNivoltModels = std::move(models);
  emit externalNivoltModelsChanged();
  emit selectedExternalModelChanged();  // its place in the list may have moved
}
